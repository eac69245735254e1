#include <mutex>

#include "annotations/annotations.h"
#include "annotations/shown_records.h"
#include "annotations/store.h"
#include "common/json_writer.h"
#include "state/state.h"

namespace annotations {

using json = nlohmann::json;

namespace {

constexpr const char* kInvalidPath = "Invalid PDF path.";

/// The annotation's own screenshot file, or none for an id that is not a
/// plain file name (an id read from a hand-edited store must never reach
/// outside the screenshot folder).
std::optional<fs::path> own_screenshot(const fs::path& data_dir, const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos)
        return std::nullopt;
    return screenshot_dir(data_dir) / (id + ".png");
}

/// Removes the screenshot of a removed record. Only the file named by the
/// record's id in the screenshot folder is touched, whatever "imagePath"
/// says: the store is a plain file that anything may have edited.
void remove_screenshot(const fs::path& data_dir, const json& record) {
    if (!record.is_object()) return;
    const auto image = record.find("imagePath");
    if (image == record.end() || !image->is_string()) return;
    const auto id = record.find("id");
    if (id == record.end() || !id->is_string()) return;
    if (auto file = own_screenshot(data_dir, id->get<std::string>())) {
        std::error_code ec;
        fs::remove(*file, ec);
    }
}

std::string record_id(const json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("id");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json array_under(const json& store, const std::string& key) {
    const auto it = store.find(key);
    return it != store.end() && it->is_array() ? *it : json::array();
}

std::string file_name_or(const fs::path& path, const char* fallback) {
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !state::is_valid_utf8(name)) return fallback;
    return name;
}

/// The screenshot, when one is asked for and decodes: its path text, or none.
std::optional<std::string> write_screenshot(const fs::path& data_dir, const std::string& id,
                                            const std::string& data_url) {
    const auto comma = data_url.find(',');
    const auto payload = state::trim(comma == std::string::npos ? data_url : data_url.substr(comma + 1));
    const auto bytes = state::base64_decode(payload, state::Base64Form::Padded);
    if (!bytes) return std::nullopt;
    std::error_code ec;
    fs::create_directories(screenshot_dir(data_dir), ec);
    const auto file = own_screenshot(data_dir, id);
    if (!file || !state::write_file_atomic(*file, *bytes).ok()) return std::nullopt;
    return state::path_to_string(*file);
}

/// The arguments of save_annotation, read before any lock is taken.
struct SaveArgs {
    fs::path pdf;
    std::optional<std::string> id;
    std::int64_t page = 1;
    std::string comment;
    std::string quote;
    json rect;
    json rects;
    std::string kind;
    json page_width;
    json page_height;
    std::optional<std::string> image_data_url;
    std::optional<bool> include_screenshot;
    std::string source_file;
    std::int64_t source_line = 0;
};

SaveArgs read_save_args(const fs::path& pdf, const json& args) {
    SaveArgs a;
    a.pdf = pdf;
    a.id = state::arg_string(args, "id");
    if (auto page = state::arg_strict_int(args, "page"); page && *page >= 2) a.page = *page;
    a.comment = state::trim(state::arg_string_or_empty(args, "comment"));
    a.quote = state::arg_string_or_empty(args, "quote");
    if (const auto* rect = state::arg(args, "rect")) a.rect = *rect;
    if (const auto* rects = state::arg_array(args, "rects"); rects && !rects->empty()) a.rects = *rects;
    a.kind = state::trim(state::arg_string_or_empty(args, "kind"));
    if (a.kind.empty()) a.kind = a.rects.is_array() ? "Selection" : "Region";
    if (auto w = state::arg_number(args, "pageWidthPt")) a.page_width = *w;
    if (auto h = state::arg_number(args, "pageHeightPt")) a.page_height = *h;
    a.image_data_url = state::arg_string(args, "imageDataUrl");
    a.include_screenshot = state::arg_bool(args, "includeScreenshot");
    a.source_file = state::trim(state::arg_string_or_empty(args, "sourceFile"));
    if (auto line = state::arg_strict_int(args, "sourceLine"); line && *line >= 1) a.source_line = *line;
    return a;
}

json new_record(const state::AppState& app, const SaveArgs& a, const std::string& key) {
    const double now = state::now_secs();
    const auto id = "ann_" + std::to_string(now > 0 ? static_cast<std::int64_t>(now) : 0) + "_" + state::random_hex6();
    std::optional<std::string> image;
    if (a.include_screenshot != false && a.image_data_url) image = write_screenshot(app.data_dir, id, *a.image_data_url);
    json r = json::object();
    r["id"] = id;
    r["path"] = key;
    r["page"] = a.page;
    r["comment"] = a.comment;
    r["quote"] = a.quote;
    r["rect"] = a.rect;
    r["rects"] = a.rects;
    r["kind"] = a.kind;
    r["pageWidthPt"] = a.page_width;
    r["pageHeightPt"] = a.page_height;
    r["imagePath"] = image ? json(*image) : json(nullptr);
    r["includeScreenshot"] = a.include_screenshot.value_or(image.has_value());
    r["sourceFile"] = a.source_file;
    r["sourceLine"] = a.source_line;
    r["status"] = "pending";
    r["createdAt"] = now;
    return r;
}

/// What save_annotation answers: the saved record and the PDF's whole list.
struct SavedAnnotation {
    json annotation;
    json annotations;
};

void to_json(json& j, const SavedAnnotation& s) {
    j = json{{"annotation", s.annotation}, {"annotations", s.annotations}};
}

/// Adds a record, or updates the comment, screenshot flag and source line
/// of the record with the given id. A failed write of the store is the
/// error; the new record's screenshot then goes again.
common::Result<SavedAnnotation> save_record(state::AppState& app, const SaveArgs& a) {
    const auto key = state::path_to_string(a.pdf);
    std::lock_guard lock(app.files_lock);
    auto store = load_store(app.data_dir, state::DocumentRead::ForRewrite);
    auto list = array_under(store, key);
    json* existing = nullptr;
    if (a.id) {
        for (auto& r : list)
            if (r.is_object() && r.contains("id") && r["id"].is_string() && r["id"].get<std::string>() == *a.id) {
                existing = &r;
                break;
            }
    }
    json record;
    if (existing) {
        auto& r = *existing;
        r["comment"] = a.comment;
        if (a.include_screenshot) r["includeScreenshot"] = *a.include_screenshot;
        if (!a.source_file.empty()) {
            r["sourceFile"] = a.source_file;
            r["sourceLine"] = a.source_line;
        }
        r["updatedAt"] = state::now_secs();
        record = r;
    } else {
        record = new_record(app, a, key);
        list.push_back(record);
    }
    store[key] = list;
    if (auto saved = save_store(app.data_dir, store); !saved.ok()) {
        if (!existing) remove_screenshot(app.data_dir, record);
        return saved.release_error();
    }
    return SavedAnnotation{std::move(record), std::move(list)};
}

/// The records list_annotations shows, of all the PDF has. A store of
/// thousands of records is read once per state of its file, for the
/// answer's list alone, and the list is kept with that state: a repeated
/// call copies its text into the answer, which the reply writers send as it
/// stands.
struct AnnotationList {
    std::string key;  // the PDF's key in the store
    std::shared_ptr<const ShownRecords> shown;
};

AnnotationList list_records(state::AppState& app, const fs::path& pdf, bool only_pending) {
    AnnotationList out;
    out.key = state::path_to_string(pdf);
    std::lock_guard lock(app.files_lock);
    out.shown = app.documents.from_text<ShownRecords>(
        store_file(app.data_dir), out.key + (only_pending ? "\npending" : "\nall"),
        [&](const std::string* text) { return text ? shown_records_from_text(*text, out.key, only_pending) : ShownRecords{}; });
    return out;
}

/// Removes the PDF's records for which `remove` holds, with their
/// screenshots; the records kept. The screenshots go only once the store
/// without their records is written.
template <class Pred>
common::Result<json> remove_records(state::AppState& app, const fs::path& pdf, Pred remove) {
    const auto key = state::path_to_string(pdf);
    std::lock_guard lock(app.files_lock);
    auto store = load_store(app.data_dir, state::DocumentRead::ForRewrite);
    json kept = json::array();
    json removed = json::array();
    for (const auto& r : array_under(store, key)) {
        if (remove(r)) removed.push_back(r);
        else kept.push_back(r);
    }
    store[key] = kept;
    TRY_STATUS(save_store(app.data_dir, store));
    for (const auto& r : removed) remove_screenshot(app.data_dir, r);
    return kept;
}

common::Error invalid_path() { return common::Error{kInvalidPath}; }

}  // namespace

common::Result<json> save_annotation(state::AppState& app, const json& args) {
    const auto pdf = state::resolve_path_arg(state::arg(args, "path"));
    if (!pdf) return invalid_path();
    const auto saved = TRY(save_record(app, read_save_args(*pdf, args)));
    const auto id = saved.annotation["id"].get<std::string>();
    return state::tool_result("Saved annotation " + id + ".", saved);
}

common::Result<json> list_annotations(state::AppState& app, const json& args) {
    const auto* path_arg = state::arg(args, "path");
    if (state::path_arg_refused(path_arg)) return invalid_path();
    const auto pdf = resolve_pdf_path(app, path_arg);
    if (!pdf)
        return state::tool_result("No PDF path specified or previously opened.",
                                  json{{"annotations", json::array()}});
    const bool only_pending = state::arg_bool(args, "onlyPending").value_or(false);
    const auto list = list_records(app, *pdf, only_pending);
    std::string text;
    if (list.shown->count == 0)
        text = std::string("No ") + (only_pending ? "pending " : "") + "annotations for " + file_name_or(*pdf, "PDF") + ".";
    else
        text = "Annotations for `" + list.key + "` (" + std::to_string(list.shown->count) + " shown, " +
               std::to_string(list.shown->total) + " total).";
    json content = json::object();
    content["path"] = list.key;
    content["annotations"] = common::raw_json(list.shown->text);
    return state::tool_result(text, std::move(content));
}

common::Result<json> clear_annotations(state::AppState& app, const json& args) {
    const auto pdf = state::resolve_path_arg(state::arg(args, "path"));
    if (!pdf) return invalid_path();
    const bool only_sent = state::arg_bool(args, "onlySent").value_or(false);
    auto kept = TRY(remove_records(app, *pdf, [&](const json& r) { return !only_sent || is_sent(r); }));
    return state::tool_result("Cleared annotations.", json{{"annotations", std::move(kept)}});
}

common::Result<json> delete_annotation(state::AppState& app, const json& args) {
    const auto pdf = state::resolve_path_arg(state::arg(args, "path"));
    if (!pdf) return invalid_path();
    const auto id = state::arg_string_or_empty(args, "id");
    auto kept = TRY(remove_records(app, *pdf, [&](const json& r) { return record_id(r) == id; }));
    return state::tool_result("Deleted annotation.", json{{"annotations", std::move(kept)}});
}

common::Result<json> mark_annotations_sent(state::AppState& app, const json& args) {
    const auto pdf = resolve_pdf_path(app, state::arg(args, "path"));
    if (!pdf) return invalid_path();
    std::vector<std::string> ids;
    if (const auto* list = state::arg_array(args, "ids"))
        for (const auto& e : *list)
            if (e.is_string()) ids.push_back(e.get<std::string>());
    auto marked = TRY(mark_sent(app, *pdf, ids));
    return state::tool_result("Marked annotations as sent.", json{{"annotations", std::move(marked)}});
}

}  // namespace annotations
