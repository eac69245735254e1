#pragma once
// Workspace folders: the bounded scan of a folder, opening a folder as the
// workspace, the payload the page shows at start, and the refresh and
// close tools.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/pdfs.h"
#include "state/app_state.h"

namespace files {

namespace fs = std::filesystem;

/// A text source of a workspace folder: {relPath, absPath, name, ext, size,
/// mtime, isMain}.
struct WorkspaceTexFile {
    std::string rel_path;
    std::string abs_path;
    std::string name;  // "" when not valid UTF-8
    std::string ext;   // lower case, with the dot
    std::uint64_t size = 0;
    double mtime = 0;
    bool is_main = false;  // named main.tex in any case
};
void to_json(nlohmann::json& j, const WorkspaceTexFile& f);

/// The PDFs (at most 250, newest first) and text sources (at most 300 of at
/// most 5 MiB each; top level first, then main.tex, then .tex, then by path
/// ignoring case) of a folder, at most five levels deep.
struct WorkspaceScan {
    std::vector<PdfListEntry> pdfs;
    std::vector<WorkspaceTexFile> tex_files;
};

/// Never fails: an unreadable folder gives two empty lists.
WorkspaceScan scan_workspace(const fs::path& folder);

/// What the page shows for an open workspace folder: {cancelled: false,
/// folderPath, folderName, pdfs, workspaceTexFiles, workspaceFolder: {path,
/// name, pdfs, texFiles}, and the payload of the PDF opened in it: path
/// (null without one), name, size, mtime, annotations, editorPrefs}.
struct WorkspacePayload {
    std::string folder_path;
    std::string folder_name;
    WorkspaceScan scan;
    nlohmann::json editor_prefs;
    std::optional<PdfOpenPayload> opened;
};
void to_json(nlohmann::json& j, const WorkspacePayload& w);

/// The answer of a folder that could not be opened: {cancelled: false, error}.
nlohmann::json folder_failure(const common::Error& error);

/// Opens a folder as the workspace: records it in "state.json" and in
/// `AppState::workspace_folder`, scans it and opens its preferred PDF (the
/// given one when it lies in the folder, else the folder's default choice).
/// Error: "Folder not found: {}".
common::Result<WorkspacePayload> open_folder_payload(state::AppState& app, const fs::path& folder,
                                                     const std::optional<fs::path>& preferred_pdf);

/// open_folder_payload for a folder named by a path argument's text (as
/// `state::resolve_path_arg` reads it). Error: "Folder not found: {}" with
/// the text as given.
common::Result<WorkspacePayload> open_named_folder(state::AppState& app, std::string_view folder_text);

/// What the page shows at start: the command-line target, else the last
/// workspace folder with its last PDF, else what open_pdf opens without a
/// path; {"error", ...} when the target cannot be opened.
nlohmann::json initial_payload(state::AppState& app);

// Tools; both answer {"structuredContent": ...} only.
nlohmann::json refresh_workspace_folder(state::AppState& app, const nlohmann::json& args);
nlohmann::json close_local_folder(state::AppState& app);

}  // namespace files
