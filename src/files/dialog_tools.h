#pragma once
// The tools that bring a picked or named file or folder into the workbench.

#include <nlohmann/json.hpp>

#include "state/app_state.h"

namespace files {

/// Open-file dialog for a PDF or LaTeX file, opened with `open_target_file`;
/// closes the workspace unless the pick lies in it or "keepWorkspace" is true.
nlohmann::json pick_local_file(state::AppState& app, const nlohmann::json& args);

/// Folder chooser; reports the folder and opens nothing.
nlohmann::json pick_local_folder(state::AppState& app, const nlohmann::json& args);

/// Opens "folderPath", or a folder chosen in the dialog, as the workspace.
nlohmann::json open_local_folder(state::AppState& app, const nlohmann::json& args);

}  // namespace files
