// The style tools of the page's writing-style dialog and of MCP agents. Each
// runs its whole read-change-save of the library under `files_lock`.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/dialogs/dialogs.h"
#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

constexpr std::string_view kInvalidId = "Invalid style id.";
constexpr std::string_view kNotFound = "Style Markdown file not found.";
constexpr std::size_t kMaxExportStemChars = 60;
// A missing id and one that breaks the id rules both come out as "", so callers need a single
// empty check.
std::string arg_id(const json& args) { return sanitize_style_id(state::arg_string_or_empty(args, "id")); }

// Gives a copy of the listed profile, or JSON null when the id is not listed; callers test
// `is_null` before using it.
json listed_profile(const json& listing, const std::string& id) {
    for (const auto& profile : listing.at("profiles"))
        if (profile.value("id", "") == id) return profile;
    return nullptr;
}

// An absent "active" maps to `Unchanged`, so saving only a guide's text never switches it on or
// off.
Activation activation_arg(const json& args) {
    const auto active = state::arg_bool(args, "active");
    if (!active) return Activation::Unchanged;
    return *active ? Activation::Activate : Activation::Deactivate;
}

// Copies the list without the entries of `id`; `objects` tells whether the id sits in an entry's
// "id" or is the entry itself. Entries are compared in sanitised form, so " My-Style " goes when
// `id` is "my-style". Entries without a text id are kept, and anything but an array gives an empty
// array.
json without_id(const json& list, const std::string& id, bool objects) {
    json kept = json::array();
    if (!list.is_array()) return kept;
    for (const auto& entry : list) {
        const json* text = &entry;
        if (objects) {
            const auto it = entry.is_object() ? entry.find("id") : entry.end();
            text = entry.is_object() && it != entry.end() ? &*it : nullptr;
        }
        if (text && text->is_string() && sanitize_style_id(text->get<std::string>()) == id) continue;
        kept.push_back(entry);
    }
    return kept;
}

// Only the presence of the variable counts: set to "0" or to nothing, it still turns mirroring
// off.
bool skip_external_sync() { return std::getenv("VLX_SKIP_EXTERNAL_SYNC") != nullptr; }

// The default file name of an export: the name (else the id), at most 60
// characters, with the characters file systems refuse replaced by "_".
std::string export_stem(const json& args, const std::string& id) {
    const auto name = state::arg_string(args, "name").value_or(id);
    auto stem = state::utf8_prefix(state::trim(name), kMaxExportStemChars);
    // Replacing single bytes cannot break a UTF-8 character, since its multi-byte sequences hold
    // no ASCII bytes. "a/b: c" becomes "a_b_ c".
    for (auto& c : stem)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    // The cut to 60 characters can leave a space at the end, hence the second trim. A blank "name"
    // argument also ends here as an empty stem, because only an absent one falls back to the id.
    stem = state::trim(stem);
    return stem.empty() ? "writing-style" : stem;
}

}  // namespace

json list_writing_styles(state::AppState& app) {
    std::lock_guard lock(app.files_lock);
    return state::structured(styles_state(app.data_dir));
}

common::Result<json> read_writing_style(state::AppState& app, const json& args) {
    std::lock_guard lock(app.files_lock);
    const auto id = arg_id(args);
    if (id.empty()) return common::Error{std::string(kInvalidId)};
    const auto path = style_markdown_path(app.data_dir, id);
    if (!state::is_file(path)) return common::Error{std::string(kNotFound)};
    auto bytes = state::read_file(path);
    // An unreadable or non-UTF-8 guide is answered with empty content instead of an error, so its
    // profile still reaches the caller. Invalid UTF-8 must not get into the answer, as the JSON
    // library throws when it serialises such a string.
    const std::string content = bytes.ok() && state::is_valid_utf8(bytes.value()) ? bytes.release_value() : "";
    auto profile = listed_profile(styles_state(app.data_dir), id);
    if (profile.is_null()) profile = {{"id", id}};
    return state::structured({{"content", content}, {"profile", std::move(profile)}});
}

common::Result<json> save_writing_style(state::AppState& app, const json& args) {
    const bool save_as_new = state::arg_bool(args, "saveAsNew") == true;
    const auto id_text = state::arg_string_or_empty(args, "id");
    // Without an id the upsert makes a new one from the name. "saveAsNew" therefore wins over a
    // given id, and the guide it names is not overwritten.
    const auto id = save_as_new || state::is_blank(id_text) ? std::nullopt : std::optional<std::string>(id_text);
    const auto deactivate = sanitize_style_id(state::arg_string_or_empty(args, "deactivateId"));

    std::lock_guard lock(app.files_lock);
    // A failed save returns here, before "deactivateId" is applied and before any mirroring, so
    // the other guide stays active.
    auto saved = TRY(upsert_style_profile(app.data_dir, id, state::arg_string_or_empty(args, "name"),
                                          state::arg_string_or_empty(args, "content"), activation_arg(args),
                                          state::arg_string_or_empty(args, "sourceDesc")));
    const auto saved_id = saved.profile.value("id", "");
    // When both ids are the same guide the request to deactivate is ignored; otherwise it would
    // undo an activation made by this very save.
    if (!deactivate.empty() && deactivate != saved_id) {
        // The upsert has written its own copy of the index, so it is loaded afresh here. Both
        // branches end in exactly one mirror run.
        auto index = load_styles_index(app.data_dir);
        index["activeIds"] = without_id(index["activeIds"], deactivate, false);
        save_styles_index_and_sync(app.data_dir, std::move(index));
    } else {
        auto_sync_external_ai(app.data_dir);
    }

    auto listing = styles_state(app.data_dir);
    auto profile = listed_profile(listing, saved_id);
    listing["saved"] = true;
    listing["profile"] = profile.is_null() ? std::move(saved.profile) : std::move(profile);
    listing["content"] = std::move(saved.content);
    return state::structured(std::move(listing));
}

common::Result<json> delete_writing_style(state::AppState& app, const json& args) {
    std::lock_guard lock(app.files_lock);
    const auto id = arg_id(args);
    if (id.empty()) return common::Error{std::string(kInvalidId)};
    std::error_code ec;
    // The file has to go before the index is loaded: the load adopts guide files that have no
    // profile, so a file still present would bring the guide back. With the error code overload a
    // file that is already gone is no failure, and the index is cleaned all the same.
    fs::remove(style_markdown_path(app.data_dir, id), ec);
    auto index = load_styles_index(app.data_dir);
    index["profiles"] = without_id(index["profiles"], id, true);
    index["activeIds"] = without_id(index["activeIds"], id, false);
    save_styles_index_and_sync(app.data_dir, std::move(index));
    auto listing = styles_state(app.data_dir);
    listing["deleted"] = true;
    return state::structured(std::move(listing));
}

// Replaces the whole active list, so a missing "activeIds" or an empty one deactivates every
// guide. With guides "a" and "b" known, ["B", "b", "x", 3] becomes ["b"]; the order of the request
// is kept.
json set_active_writing_styles(state::AppState& app, const json& args) {
    std::lock_guard lock(app.files_lock);
    auto index = load_styles_index(app.data_dir);
    std::vector<std::string> known;
    for (const auto& profile : index["profiles"])
        if (profile.is_object() && profile.contains("id") && profile.at("id").is_string())
            if (auto id = sanitize_style_id(profile.at("id").get<std::string>()); !id.empty()) known.push_back(id);

    json active = json::array();
    if (const auto* wanted = state::arg_array(args, "activeIds"))
        for (const auto& entry : *wanted) {
            if (!entry.is_string()) continue;
            const auto id = sanitize_style_id(entry.get<std::string>());
            // An invalid entry sanitises to "", which `known` never holds, so this check drops it
            // along with the unknown ids.
            if (std::find(known.begin(), known.end(), id) == known.end()) continue;
            if (std::find(active.begin(), active.end(), id) == active.end()) active.push_back(id);
        }
    index["activeIds"] = std::move(active);
    // The answer shows the index as it is on disk.
    const auto saved = save_styles_index_and_sync(app.data_dir, std::move(index));
    return state::structured(saved ? styles_state(app.data_dir, *saved) : styles_state(app.data_dir));
}

json sync_writing_styles_external(state::AppState& app, const json& args) {
    std::lock_guard lock(app.files_lock);
    auto index = load_styles_index(app.data_dir);
    bool enabled = index["syncExternalAi"].is_boolean() ? index["syncExternalAi"].get<bool>() : true;
    if (const auto wanted = state::arg_bool(args, "enabled")) enabled = *wanted;

    const auto home = skip_external_sync() ? std::nullopt : state::user_home_dir();
    // The mirror run stores the flag and its status in the index itself. The copy loaded above is
    // then outdated and must not be saved in this branch.
    if (home) {
        (void)sync_styles_to_external_ai(app.data_dir, *home, enabled);
    } else {
        // The home-folder files stay untouched; only the choice is kept.
        index["syncExternalAi"] = enabled;
        save_styles_index(app.data_dir, index);
    }
    return state::structured(styles_state(app.data_dir));
}

// Takes no lock, so a dialog left open does not block the tools that need `files_lock`. Text
// passed as "content" wins over the stored guide and needs no id, which lets unsaved text be
// exported.
common::Result<json> export_writing_style_dialog(state::AppState& app, const json& args) {
    const auto id = arg_id(args);
    std::string content;
    if (auto given = state::arg_string(args, "content"); given && !state::is_blank(*given)) {
        content = std::move(*given);
    } else {
        if (id.empty()) return common::Error{"No style selected to export."};
        auto bytes = state::read_file(style_markdown_path(app.data_dir, id));
        if (bytes.ok() && state::is_valid_utf8(bytes.value())) content = bytes.release_value();
    }
    // Also catches a stored guide that could not be read or is not UTF-8, since `content` is still
    // empty then.
    if (state::is_blank(content)) return common::Error{"Style content is empty."};

    platform::dialogs::DialogRequest request{.title = "Export Writing Style Markdown (.md) \u2014 Vorlith",
                                             .filters = {{"Markdown", {"md"}}},
                                             .default_name = export_stem(args, id) + ".md"};
    const auto chosen = platform::dialogs::save_file(request);
    // Closing the dialog is an ordinary answer, not an error. Nothing has been written at this
    // point.
    if (!chosen) return state::structured({{"cancelled", true}});
    TRY_STATUS(state::write_file_atomic(*chosen, state::trim(content) + "\n"));
    return state::structured({{"exported", true}, {"savedPath", state::path_to_string(*chosen)}});
}

}  // namespace styles
