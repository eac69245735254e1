#pragma once
// Tools answered by the core services themselves.

#include <nlohmann/json.hpp>

#include <string>

#include "common/result.h"
#include "state/app_state.h"

namespace core_tools {

/// Tool save_editor_prefs: the preferences given over those saved, held in range.
common::Result<nlohmann::json> save_editor_prefs(state::AppState& app, const nlohmann::json& args);

/// Tool get_mcp_config: the client configuration that starts this program's MCP server.
nlohmann::json get_mcp_config();

/// The running executable's path as text (lossy UTF-8), or "Kestrova.exe".
std::string executable_path_text();

}  // namespace core_tools
