#pragma once
// Tools answered by the core services themselves.

#include <nlohmann/json.hpp>

#include "main/dispatch/dispatch.h"

namespace core_tools {

nlohmann::json save_editor_prefs(const ToolCall& call);
nlohmann::json get_mcp_config(const ToolCall& call);

/// The running executable's path as text (lossy UTF-8), or "Kestrova.exe".
std::string executable_path_text();

}  // namespace core_tools
