#pragma once
// The environment of a server that must see only what the test gives it:
// no API keys, no session bus, a home of its own, nothing mirrored into the
// real home's tool files.

#include <filesystem>

#include "support/test_support.h"

namespace ai_e2e {

inline test_support::McpSession::Env isolated_server_env(const std::filesystem::path& home,
                                                         const test_support::McpSession::Env& extra = {}) {
    test_support::McpSession::Env env{{"HOME", home.native()},
                                      {"GEMINI_API_KEY", std::nullopt},
                                      {"OPENAI_API_KEY", std::nullopt},
                                      {"ANTHROPIC_API_KEY", std::nullopt},
                                      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                      {"XDG_RUNTIME_DIR", std::nullopt},
                                      {"VLX_SKIP_EXTERNAL_SYNC", "1"}};
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
}

}  // namespace ai_e2e
