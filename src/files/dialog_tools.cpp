/*
 * Turns a pick in a dialog, or a folder named in the arguments, into the answer for the page. A
 * dismissed dialog gives the cancelled answer and leaves the workspace and the open PDF as they
 * were. A picked file is opened first and the workspace is decided afterwards; a folder goes
 * through the workspace calls, whose failure still travels as structured content. The open PDF and
 * the workspace folder held in AppState decide where the dialogs start.
 */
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

// A failed folder is an answer like any other for the page.
json folder_answer(const common::Result<WorkspacePayload>& opened) {
    return state::structured(opened.ok() ? json(opened.value()) : folder_failure(opened.error()));
}

/// The folder of the open PDF, when it still exists.
std::optional<fs::path> current_pdf_folder(const std::optional<std::string>& current) {
    if (!current) return std::nullopt;
    const auto parent = fs::path(*current).parent_path();
    // A bare file name has an empty parent, and a folder may have gone since the PDF was opened;
    // both leave the dialog without a start folder.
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
    // An empty text would leave "/" as the prefix below, which matches every absolute path.
    if (wl.empty()) return false;
    // The separator keeps sibling folders apart: with the workspace "/home/ana/thesis",
    // "/home/ana/thesis-old/a.pdf" is outside and "/home/ana/Thesis/a.pdf" is inside.
    return pl == wl || pl.starts_with(wl + "/") || pl.starts_with(wl + "\\");
}

void forget_workspace(state::AppState& app) {
    app.workspace_folder.set(std::nullopt);
    // Held from the load to the write, so that another holder of files_lock cannot change the
    // state in between and have its change overwritten.
    std::lock_guard lock(app.files_lock);
    auto s = state::load_state(app.data_dir, state::DocumentRead::ForRewrite);
    s.erase("last_workspace_folder");
    state::write_state_record(app.data_dir, s, "the closed folder");
}

}  // namespace

common::Result<json> pick_local_file(state::AppState& app, const json& args) {
    const bool keep_workspace = state::arg_bool(args, "keepWorkspace").value_or(false);
    dialogs::DialogRequest request{.title = "Open PDF or LaTeX File \u2014 Vorlith",
                                   .filters = {{"PDF & LaTeX Files", {"pdf", "tex"}}},
                                   .start_dir = current_pdf_folder(app.current_pdf.get())};
    const auto picked = dialogs::open_file(request);
    if (!picked) return cancelled();

    // A file that cannot be opened leaves the workspace alone.
    const auto opened = TRY(open_target_file(app, *picked));
    json payload = opened;
    const auto workspace = app.workspace_folder.get();
    // Without "keepWorkspace", a pick made while no workspace is open also takes the forgetting
    // branch, which erases the saved last folder.
    if (keep_workspace || (workspace && inside_workspace(*picked, *workspace)))
        payload["keepWorkspace"] = true;
    else
        forget_workspace(app);
    return state::tool_result(open_pdf_summary(opened), std::move(payload));
}

json open_named_folder_answer(state::AppState& app, std::string_view folder_text) {
    return folder_answer(open_named_folder(app, folder_text));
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
    const auto folder_text = state::arg_string_or_empty(args, "folderPath");
    if (!state::trim(folder_text).empty()) return open_named_folder_answer(app, folder_text);

    std::optional<fs::path> start;
    {
        // Workspace first, then PDF: code that holds both mutexes must take them in this order or
        // risk a deadlock. Both are released before the dialog opens, so a waiting user blocks
        // nobody. An open workspace whose folder is gone leaves the start empty and does not fall
        // back to the PDF's folder.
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
    return folder_answer(open_folder_payload(app, *chosen, std::nullopt));
}

}  // namespace files
