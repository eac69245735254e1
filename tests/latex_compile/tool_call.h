#pragma once
// The compile and SyncTeX tools keep no state: calls through the
// dispatcher on a throw-away data folder.

#include <nlohmann/json.hpp>

#include <string_view>

#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace latex_test {

inline nlohmann::json call_tool(std::string_view name, const nlohmann::json& args) {
    const test_support::TempDir data;
    return dispatch_tool_call(state::AppState::create(data.path(), std::nullopt), name, args);
}

}  // namespace latex_test
