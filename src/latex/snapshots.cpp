// Snapshots: saved versions of project files in "snapshots.json" with
// their texts in the data folder's "snapshots" folder, and the tools that
// list and restore them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxSnapshotsPerKey = 80;

fs::path store_file(const state::AppState& app) { return app.data_dir / "snapshots.json"; }

fs::path text_file(const state::AppState& app, std::string_view id) {
    return app.data_dir / "snapshots" / (std::string(id) + ".txt");
}

// A plain create-or-truncate write: the record that names the file is only
// added after it succeeded, so a torn text file is never referenced.
bool write_text_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = state::write_fd_all(fd, bytes).ok();
    return ::close(fd) == 0 && written;
}

const json* last_snapshot_of(const json& list, std::string_view rel_path) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto* rel = state::arg(*it, "relPath");
        if (rel && rel->is_string() && rel->get_ref<const std::string&>() == rel_path) return &*it;
    }
    return nullptr;
}

}  // namespace

std::optional<json> record_tex_snapshot(state::AppState& app, const fs::path& path, std::string_view rel_path,
                                        double min_interval_secs, std::string_view text, std::string_view reason,
                                        std::string_view author) {
    const std::string key = state::path_to_string(path);
    std::lock_guard lock(app.files_lock);
    json store = detail::load_store(store_file(app), detail::StoreRead::ForRewrite);
    json list = detail::store_list(store, key);

    const double now = std::max(0.0, state::now_secs());
    const std::string hash = state::content_digest_hex(text);
    if (const json* last = last_snapshot_of(list, rel_path)) {
        const auto* last_hash = state::arg(*last, "hash");
        if (last_hash && last_hash->is_string() && last_hash->get_ref<const std::string&>() == hash)
            return std::nullopt;
        if (min_interval_secs > 0 && min_interval_secs > now - detail::number_or_zero(state::arg(*last, "createdAt")))
            return std::nullopt;
    }

    const std::string id = detail::record_id("snap_", now);
    if (!write_text_file(text_file(app, id), text)) return std::nullopt;

    json record = {{"id", id},          {"relPath", rel_path}, {"hash", hash},   {"size", text.size()},
                   {"reason", reason}, {"author", author},    {"createdAt", now}};
    list.push_back(record);
    if (list.size() > kMaxSnapshotsPerKey) {
        const auto drop = list.size() - kMaxSnapshotsPerKey;
        for (std::size_t i = 0; i < drop; ++i) {
            const auto* old_id = state::arg(list[i], "id");
            if (old_id && old_id->is_string()) {
                std::error_code ec;
                fs::remove(text_file(app, old_id->get_ref<const std::string&>()), ec);
            }
        }
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    store[key] = std::move(list);
    (void)state::write_json_atomic(store_file(app), store);
    return record;
}

json load_tex_snapshots(state::AppState& app, const fs::path& path, std::string_view rel_path) {
    const std::string key = state::path_to_string(path);
    json list;
    {
        std::lock_guard lock(app.files_lock);
        list = detail::store_list(detail::load_store(store_file(app), detail::StoreRead::ReadOnly), key);
    }
    json out = json::array();
    for (auto& record : list) {
        // Without a filter the records are answered exactly as stored.
        if (!rel_path.empty()) {
            const auto* rel = state::arg(record, "relPath");
            if (!rel || !rel->is_string() || rel->get_ref<const std::string&>() != rel_path) continue;
        }
        out.push_back(std::move(record));
    }
    detail::sort_newest_first(out);
    return out;
}

json list_tex_snapshots(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, false);
    if (!path) return state::tool_error(detail::kInvalidPath);
    json snapshots = load_tex_snapshots(app, *path, state::arg_string_or_empty(args, "relPath"));
    const auto count = snapshots.size();
    return state::tool_result(std::to_string(count) + " snapshot(s).", {{"snapshots", std::move(snapshots)}});
}

json restore_tex_snapshot(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return state::tool_error(detail::kInvalidPath);
    const std::string snapshot_id = state::arg_string_or_empty(args, "snapshotId");

    std::optional<json> record;
    {
        std::lock_guard lock(app.files_lock);
        const json list = detail::store_list(detail::load_store(store_file(app), detail::StoreRead::ReadOnly),
                                             state::path_to_string(*path));
        for (const auto& r : list) {
            const auto* id = state::arg(r, "id");
            if (id && id->is_string() && id->get_ref<const std::string&>() == snapshot_id) {
                record = r;
                break;
            }
        }
    }
    if (!record) return state::tool_error("Snapshot not found: " + snapshot_id);

    // An id from the store is only ever "snap_..." text, but a hand-edited
    // store must not turn the id into a path leaving the snapshots folder.
    if (snapshot_id.find_first_of(std::string_view("/\0", 2)) != std::string::npos || snapshot_id == "." ||
        snapshot_id == "..")
        return state::tool_error("Snapshot file missing on disk.");
    auto text = state::read_file(text_file(app, snapshot_id));
    if (!text.ok()) return state::tool_error("Snapshot file missing on disk.");

    auto target = resolve_project_file(*path, state::arg_string_or_empty(*record, "relPath"), true);
    if (!target.ok()) return state::tool_error(target.message());

    if (state::path_exists(target->target)) {
        auto current = state::read_file(target->target);
        (void)record_tex_snapshot(app, *path, target->rel_path, 0, current.ok() ? *current : std::string(),
                                  "before_restore", "host");
    }
    auto written = state::write_file_atomic(target->target, *text);
    if (!written.ok()) return state::tool_error(written.message());

    auto meta = detail::stat_meta(target->target);
    json compile_result = nullptr;
    const auto recompile = state::arg_bool(args, "recompile");
    if (!(recompile && !*recompile)) compile_result = compile_project(*path, "auto", "");

    return state::tool_result("Restored snapshot " + snapshot_id + " -> " + target->rel_path + ".",
                              {{"restored", true},
                               {"relPath", target->rel_path},
                               {"content", state::lossy_utf8(*text)},
                               {"mtime", meta.ok() ? meta->mtime : 0.0},
                               {"size", meta.ok() ? meta->size : 0},
                               {"hash", state::content_digest_hex(*text)},
                               {"compileResult", std::move(compile_result)}});
}

}  // namespace latex
