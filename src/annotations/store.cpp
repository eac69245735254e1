/*
 * Keeps annotation records in one JSON object on disk, mapping each PDF's path text to an array.
 * Plain reads share a cached const parse, while a change loads the object afresh, edits one key's
 * array and writes everything back. load_store and save_store take no lock themselves, so a caller
 * must hold files_lock from load to save, or two interleaved rewrites would lose one set of
 * changes.
 */
#include <algorithm>
#include <mutex>

#include "annotations/annotations.h"
#include "annotations/store.h"
#include "state/state.h"

namespace annotations {

using json = nlohmann::json;

fs::path store_file(const fs::path& data_dir) { return data_dir / "annotations.json"; }

std::shared_ptr<const json> read_store_shared(state::AppState& app) {
    std::lock_guard lock(app.files_lock);
    return app.documents.read(store_file(app.data_dir));
}

const json* records_under(const json* store, const std::string& key) {
    if (!store || !store->is_object()) return nullptr;
    const auto it = store->find(key);
    return it != store->end() && it->is_array() ? &*it : nullptr;
}

json load_store(const fs::path& data_dir, state::DocumentRead mode) {
    return state::read_json_object(store_file(data_dir), mode);
}

common::Status save_store(const fs::path& data_dir, const json& store) {
    return state::write_json_atomic(store_file(data_dir), store);
}

fs::path screenshot_dir(const fs::path& data_dir) { return data_dir / "annotations"; }

json get_pdf_annotations(state::AppState& app, const fs::path& pdf) {
    // Held while the records are copied: another thread's read may replace
    // the one the cache keeps.
    const auto store = read_store_shared(app);
    const auto* records = records_under(store.get(), state::path_to_string(pdf));
    return records ? *records : json::array();
}

std::optional<fs::path> resolve_pdf_path(state::AppState& app, const json* path_arg) {
    // A refused argument ends here, so it can't silently fall through to the last opened PDF
    // below.
    if (state::path_arg_refused(path_arg)) return std::nullopt;
    if (auto p = state::resolve_path_arg(path_arg)) return p;
    std::lock_guard lock(app.files_lock);
    const auto s = state::load_state(app.data_dir);
    const auto it = s.find("last_pdf");
    if (it == s.end() || !it->is_string()) return std::nullopt;
    const fs::path last(it->get<std::string>());
    if (last.empty() || !state::path_exists(last)) return std::nullopt;
    return state::canonical_or_absolute(last);
}

common::Result<json> mark_sent(state::AppState& app, const fs::path& pdf, const std::vector<std::string>& ids) {
    const auto key = state::path_to_string(pdf);
    std::lock_guard lock(app.files_lock);
    auto store = load_store(app.data_dir, state::DocumentRead::ForRewrite);
    // A missing key or a value that is not an array counts as an empty list, and line by line
    // nothing is marked; the save then leaves an empty array under the key.
    json list = store.contains(key) && store[key].is_array() ? store[key] : json::array();
    const double now = state::now_secs();
    for (auto& record : list) {
        if (!record.is_object()) continue;
        // An empty ids list marks every object record. Otherwise a record without a text id
        // compares as empty text, so it is passed over unless ids holds an empty text.
        if (!ids.empty()) {
            const auto it = record.find("id");
            const std::string id = it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
        }
        record["status"] = "sent";
        record["sentAt"] = now;
    }
    store[key] = list;
    TRY_STATUS(save_store(app.data_dir, store));
    return list;
}

}  // namespace annotations
