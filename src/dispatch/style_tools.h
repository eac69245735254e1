#pragma once
// The two style tools that the dispatcher answers itself: they join the
// style library with a file dialog and with a LaTeX project.

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "state/app_state.h"

namespace style_tools {

/// Imports a Markdown, skill or text file ("skillPath", else one picked in
/// the open dialog) as a new active guide; {"cancelled": true} when no file
/// is picked.
common::Result<nlohmann::json> import_writing_style_dialog(state::AppState& app, const nlohmann::json& args);

/// Copies the guide "id" into the project of "path" (else of the open PDF)
/// as "styles/{id}.md", for editing in the code pane.
common::Result<nlohmann::json> sync_style_to_project_editor(state::AppState& app, const nlohmann::json& args);

}  // namespace style_tools
