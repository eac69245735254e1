// get_workspace_state: what the page polls while a project is open (share
// mode, pending proposals, editor preferences, file times).

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

nlohmann::json get_workspace_state(state::AppState& app, const nlohmann::json& args) {
    using nlohmann::json;
    const auto path = detail::path_argument(args, true);
    if (!path) return state::tool_error(detail::kInvalidPath);

    const std::string mode = load_share_mode(app, *path);
    const std::size_t pending = detail::count_pending(load_project_proposals(app, *path));

    const json list = list_project_text_files(*path);
    json mtimes = json::object();
    if (const auto* files = state::arg_array(list, "files")) {
        for (const auto& entry : *files) {
            const auto rel = state::arg_string(entry, "relPath");
            const auto mtime = state::arg_number(entry, "mtime");
            if (rel && mtime) mtimes[*rel] = *mtime;
        }
    }
    const auto* has_tex = state::arg(list, "hasTex");
    const auto* main_tex = state::arg(list, "mainTex");
    return state::tool_result("Workspace mode: " + mode,
                              {{"shareMode", mode},
                               {"pendingProposalsCount", pending},
                               {"hasTex", has_tex && has_tex->is_boolean() && has_tex->get<bool>()},
                               {"mainTex", main_tex && main_tex->is_string() ? *main_tex : json(nullptr)},
                               {"fileMtimes", std::move(mtimes)},
                               {"editorPrefs", state::get_editor_prefs(app)}});
}

}  // namespace latex
