#pragma once
// The one routing point of every tool: a name and a JSON arguments value
// in, one JSON answer out.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "state/app_state.h"

/// What a tool handler receives: the shared state (a handler that starts
/// background work copies the pointer) and the arguments, any JSON value.
struct ToolCall {
    const state::AppStatePtr& app;
    const nlohmann::json& args;
};

using ToolHandler = nlohmann::json (*)(const ToolCall&);

/// Routes by exact name; a name outside the table answers the failure
/// "Unknown or disallowed tool: {name}". Never throws.
nlohmann::json dispatch_tool_call(const state::AppStatePtr& app, std::string_view name, const nlohmann::json& args);

/// `dispatch_tool_call` for the writers of replies (the MCP server, the
/// window's IPC): large byte answers stay blobs (`common::base64_blob`),
/// which `common::write_compact_json` writes as their base64 text in place,
/// so the reply's bytes are the same without the text ever being built.
nlohmann::json dispatch_tool_call_with_blobs(const state::AppStatePtr& app, std::string_view name,
                                             const nlohmann::json& args);

/// A call of `name` on the file its "path" argument names is on its way,
/// its arguments still being read (a large request): the tool may start
/// on the file meanwhile. What it starts serves the call only where the
/// call finds the file as read, and is gone once the answer in hand is out
/// if the call never comes. Never throws; most tools do nothing.
void prepare_tool_call(std::string_view name, const std::string& path);

/// Every name of the tool table, in table order.
std::vector<std::string_view> tool_names();
