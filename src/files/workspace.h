#pragma once
// Workspace folders: the bounded scan of a folder, opening a folder as the
// workspace, the payload the page shows at start, and the refresh and
// close tools.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "state/app_state.h"

namespace files {

namespace fs = std::filesystem;

/// The PDFs (at most 250, newest first) and text sources (at most 300 of at
/// most 5 MiB each; top level first, then main.tex, then .tex, then by path
/// ignoring case) of a folder, at most five levels deep.
struct WorkspaceScan {
    nlohmann::json pdfs = nlohmann::json::array();
    nlohmann::json tex_files = nlohmann::json::array();
};

/// Never fails: an unreadable folder gives two empty lists.
WorkspaceScan scan_workspace(const fs::path& folder);

/// Opens a folder as the workspace: records it in "state.json" and in
/// `AppState::workspace_folder`, scans it and opens its preferred PDF (the
/// given one when it lies in the folder, else the folder's default choice).
/// {"cancelled": false, "error": "Folder not found: {}"} for a missing folder.
nlohmann::json open_folder_payload(state::AppState& app, const fs::path& folder,
                                   const std::optional<fs::path>& preferred_pdf);

/// What the page shows at start: the command-line target, else the last
/// workspace folder with its last PDF, else what open_pdf opens without a path.
nlohmann::json initial_payload(state::AppState& app);

// Tools; both answer {"structuredContent": ...} only.
nlohmann::json refresh_workspace_folder(state::AppState& app, const nlohmann::json& args);
nlohmann::json close_local_folder(state::AppState& app);

}  // namespace files
