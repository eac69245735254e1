// get_workspace_state: what the page polls while a project is open (share
// mode, pending proposals, editor preferences, file times).

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

namespace {

using nlohmann::json;

/// {shareMode, pendingProposalsCount, hasTex, mainTex, fileMtimes, editorPrefs}.
struct WorkspaceState {
    std::string share_mode;
    std::size_t pending_proposals = 0;
    ProjectFileList files;
    json editor_prefs;
};

// Found by nlohmann through its namespace, which lets get_workspace_state pass the struct straight
// to tool_result.
void to_json(json& j, const WorkspaceState& w) {
    // Starts as an object so that a project without files gives {} and not null, and the page can
    // look up paths either way.
    json mtimes = json::object();
    for (const auto& entry : w.files.files) mtimes[entry.rel_path] = entry.mtime;
    j = json{{"shareMode", w.share_mode},
             {"pendingProposalsCount", w.pending_proposals},
             {"hasTex", w.files.has_tex},
             {"mainTex", w.files.main_tex ? json(*w.files.main_tex) : json(nullptr)},
             {"fileMtimes", std::move(mtimes)},
             {"editorPrefs", w.editor_prefs}};
}

// Gathers the parts by separate reads with no lock held here across them, so a change made
// meanwhile may show in one part and not in another until the next poll. The editor preferences
// come from the app alone and do not depend on `path`.
WorkspaceState workspace_state(state::AppState& app, const fs::path& path) {
    WorkspaceState w;
    w.share_mode = load_share_mode(app, path);
    w.pending_proposals = detail::count_pending(load_project_proposals(app, path));
    w.files = list_project_text_files(path);
    w.editor_prefs = state::get_editor_prefs(app);
    return w;
}

}  // namespace

common::Result<json> get_workspace_state(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const auto w = workspace_state(app, *path);
    return state::tool_result("Workspace mode: " + w.share_mode, w);
}

}  // namespace latex
