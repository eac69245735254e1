#include "files/dialog_tools.h"

#include <mutex>

#include "files/open_tex.h"
#include "files/workspace.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;
namespace dialogs = platform::dialogs;

namespace {

json cancelled() { return state::structured(json{{"cancelled", true}}); }

/// The folder of the open PDF, when it still exists.
std::optional<fs::path> current_pdf_folder(const std::optional<std::string>& current) {
    if (!current) return std::nullopt;
    const auto parent = fs::path(*current).parent_path();
    if (parent.empty() || !state::is_dir(parent)) return std::nullopt;
    return parent;
}

std::string without_trailing_separators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

/// Whether the picked path lies in the workspace folder, ignoring ASCII case.
bool inside_workspace(const fs::path& picked, const fs::path& workspace) {
    const auto pl = state::ascii_lower(state::path_to_string(state::canonical_or_absolute(picked)));
    const auto wl = state::ascii_lower(without_trailing_separators(state::path_to_string(state::canonical_or_absolute(workspace))));
    if (wl.empty()) return false;
    return pl == wl || pl.starts_with(wl + "/") || pl.starts_with(wl + "\\");
}

void forget_workspace(state::AppState& app) {
    app.workspace_folder.set(std::nullopt);
    std::lock_guard lock(app.files_lock);
    auto s = state::load_state(app.data_dir);
    s.erase("last_workspace_folder");
    (void)state::write_json_atomic(state::state_file(app.data_dir), s);
}

}  // namespace

json pick_local_file(state::AppState& app, const json& args) {
    const bool keep_workspace = state::arg_bool(args, "keepWorkspace").value_or(false);
    dialogs::DialogRequest request{.title = "Open PDF or LaTeX File \u2014 Vorlith",
                                   .filters = {{"PDF & LaTeX Files", {"pdf", "tex"}}},
                                   .start_dir = current_pdf_folder(app.current_pdf.get())};
    const auto picked = dialogs::open_file(request);
    if (!picked) return cancelled();

    auto result = open_target_file(app, *picked);
    const bool opened = result.is_object() && result.contains("structuredContent") &&
                        result["structuredContent"].is_object() && result["structuredContent"].contains("path") &&
                        result["structuredContent"]["path"].is_string();
    if (!opened) return result;
    const auto workspace = app.workspace_folder.get();
    if (keep_workspace || (workspace && inside_workspace(*picked, *workspace)))
        result["structuredContent"]["keepWorkspace"] = true;
    else
        forget_workspace(app);
    return result;
}

json pick_local_folder(state::AppState& app, const json& args) {
    dialogs::DialogRequest request{
        .title = state::arg_string(args, "title").value_or("Choose Workspace Folder \u2014 Vorlith"),
        .start_dir = current_pdf_folder(app.current_pdf.get())};
    const auto chosen = dialogs::choose_folder(request);
    if (!chosen) return cancelled();
    return state::structured(json{{"cancelled", false}, {"folderPath", state::path_to_string(*chosen)}});
}

json open_local_folder(state::AppState& app, const json& args) {
    const auto* folder_arg = state::arg(args, "folderPath");
    const auto named = state::trim(state::arg_string_or_empty(args, "folderPath"));
    if (!named.empty()) {
        const auto folder = state::resolve_path_arg(folder_arg);
        if (!folder || !state::is_dir(*folder))
            return state::structured(json{{"cancelled", false}, {"error", "Folder not found: " + state::lossy_utf8(named)}});
        return state::structured(open_folder_payload(app, *folder, std::nullopt));
    }

    std::optional<fs::path> start;
    {
        std::lock_guard workspace_lock(app.workspace_folder.mutex);
        if (const auto& open = app.workspace_folder.value) {
            if (state::is_dir(*open)) start = *open;
        } else {
            std::lock_guard pdf_lock(app.current_pdf.mutex);
            start = current_pdf_folder(app.current_pdf.value);
        }
    }
    const auto chosen = dialogs::choose_folder({.title = "Open Workspace Folder \u2014 Vorlith", .start_dir = start});
    if (!chosen) return cancelled();
    return state::structured(open_folder_payload(app, *chosen, std::nullopt));
}

}  // namespace files
