#pragma once
// Chat tools answered by the dispatcher's own code.

#include <nlohmann/json.hpp>

#include "state/app_state.h"

namespace chat_tools {

/// Tool truncate_ai_thread_from {path?, workspaceRoot?, threadId?,
/// messageId?, messageIndex?}: cuts a thread back before a resend.
nlohmann::json truncate_ai_thread_from(state::AppState& app, const nlohmann::json& args);

}  // namespace chat_tools
