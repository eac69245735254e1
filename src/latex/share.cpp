// The share mode of a project ("share_permissions.json") and its tools.

#include <array>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

namespace {

using nlohmann::json;

// One JSON object maps project paths to a mode word, and an unknown or missing entry falls back to
// the strictest mode, "readonly". Setting a mode cleans the given word, checks it and rewrites the
// object under `app.files_lock`. Reading accepts just the exact stored words, and edit proposals
// depend on that result.
fs::path store_file(const state::AppState& app) { return app.data_dir / "share_permissions.json"; }

// `include_readonly` is true when a mode is set and false when it is read, where "readonly" is the
// fallback anyway.
bool is_mode(std::string_view mode, bool include_readonly) {
    static constexpr std::array<std::string_view, 3> kModes = {"edit", "comment", "propose"};
    if (include_readonly && mode == "readonly") return true;
    for (const auto m : kModes)
        if (m == mode) return true;
    return false;
}

}  // namespace

std::string load_share_mode(state::AppState& app, const fs::path& path) {
    json store;
    {
        std::lock_guard lock(app.files_lock);
        store = state::read_json_object(store_file(app), state::DocumentRead::ReadOnly);
    }
    // Read back exactly: a hand-written "Edit" does not unlock anything.
    const auto* value = state::arg(store, state::path_to_string(path));
    if (value && value->is_string() && is_mode(value->get_ref<const std::string&>(), false))
        return value->get<std::string>();
    return "readonly";
}

namespace {

/// Stores the share mode of the path's project; the mode stored.
common::Result<std::string> save_share_mode(state::AppState& app, const fs::path& path, std::string_view given) {
    // " Edit " is stored as "edit", so that the exact comparison in load_share_mode finds it.
    const std::string mode = state::ascii_lower(state::trim(given));
    if (!is_mode(mode, true)) return common::Error{"Invalid share mode: " + std::string(given)};
    // Spans the read and the write, so that modes set for other projects meanwhile are not lost.
    std::lock_guard lock(app.files_lock);
    json store = state::read_json_object(store_file(app), state::DocumentRead::ForRewrite);
    store[state::path_to_string(path)] = mode;
    TRY_STATUS(state::write_json_atomic(store_file(app), store));
    return mode;
}

}  // namespace

common::Result<json> get_share_permissions(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, false);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const auto mode = load_share_mode(app, *path);
    return state::tool_result("Share mode: " + mode, {{"mode", mode}});
}

common::Result<json> set_share_permissions(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, false);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    // A call without a "mode" sets the project to "readonly" and thus closes it to proposals.
    const auto mode = TRY(save_share_mode(app, *path, state::arg_string(args, "mode").value_or("readonly")));
    return state::tool_result("Share mode set to " + mode + ".", {{"mode", mode}});
}

}  // namespace latex
