#pragma once
// The MCP server: JSON-RPC 2.0 over standard input and output, one message
// per line each way.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "state/app_state.h"

namespace mcp_stdio {

/// Serves standard input until it ends, reading fails, or a reply cannot be
/// written. A line that is not UTF-8, holds a NUL byte or is longer than
/// 64 MiB is answered with a parse error, and the next line is served.
void run_server(const std::filesystem::path& data_dir);

/// Serves the given file descriptors (the server's loop; tests and benches).
void serve(const state::AppStatePtr& app, int in_fd, int out_fd);

/// The reply to one input line (already stripped of its line break), or
/// none when the line gets no reply. Any bytes may come in: a line that is
/// not UTF-8 is a parse error.
std::optional<std::string> handle_line(const state::AppStatePtr& app, std::string_view line);

/// The nine advertised tool definitions.
nlohmann::json tool_list();

}  // namespace mcp_stdio
