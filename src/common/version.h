#pragma once
// The program's version: one value for the application configuration, the
// MCP server's "serverInfo" and the update check (also its User-Agent).

namespace common {

inline constexpr const char* kAppVersion = "2.0.5";

}  // namespace common
