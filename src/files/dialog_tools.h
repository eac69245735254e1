#pragma once
// The tools that bring a picked or named file or folder into the workbench.

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "state/app_state.h"

namespace files {

/// Open-file dialog for a PDF or LaTeX file, opened with `open_target_file`;
/// closes the workspace unless the pick lies in it or "keepWorkspace" is true.
common::Result<nlohmann::json> pick_local_file(state::AppState& app, const nlohmann::json& args);

/// Folder chooser; reports the folder and opens nothing.
nlohmann::json pick_local_folder(state::AppState& app, const nlohmann::json& args);

/// Opens "folderPath", or a folder chosen in the dialog, as the workspace.
/// Answers only "structuredContent"; a folder not found is an answer too.
nlohmann::json open_local_folder(state::AppState& app, const nlohmann::json& args);

/// The answer of open_local_folder for a named folder, also given by
/// create_tex_project for the folder it made.
nlohmann::json open_named_folder_answer(state::AppState& app, std::string_view folder_text);

}  // namespace files
