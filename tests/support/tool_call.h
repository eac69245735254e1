#pragma once
// Tool calls through the dispatcher, answered exactly as the window, the
// MCP server and the self test get them.

#include <nlohmann/json.hpp>

#include <string_view>

#include "main/dispatch/dispatch.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace test_support {

/// Calls a tool on the given state.
inline nlohmann::json call_tool(const state::AppStatePtr& app, std::string_view name,
                                const nlohmann::json& args = nlohmann::json::object()) {
    return dispatch_tool_call(app, name, args);
}

/// Calls a tool that keeps no state, on a throw-away data folder.
inline nlohmann::json call_tool(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    const TempDir data;
    return dispatch_tool_call(state::AppState::create(data.path(), std::nullopt), name, args);
}

}  // namespace test_support
