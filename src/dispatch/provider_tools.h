#pragma once
// The AI provider setup tools that need the AI settings, and the installer
// cancel that the dispatcher answers itself. The settings are composed here,
// once, and handed to the modules, which never read them on their own.

#include <nlohmann/json.hpp>

#include "cli_providers/cli_providers.h"
#include "state/app_state.h"

namespace provider_tools {

/// The provider settings of the data folder, read afresh at each call.
cli_providers::ProviderSettings provider_settings(const state::AppState& app);

nlohmann::json list_agy_models(state::AppState& app, const nlohmann::json& args);
nlohmann::json get_ai_quota(state::AppState& app, const nlohmann::json& args);

/// The sign-in tools: {"structuredContent": ...} of the provider module's
/// records, never "isError".
nlohmann::json launch_external_cli_login(state::AppState& app, const nlohmann::json& args);
nlohmann::json launch_agy_login(state::AppState& app);
nlohmann::json ensure_cli_logged_in(state::AppState& app, const nlohmann::json& args);

/// "cancel_agy_install": asks the installer to stop and answers its status
/// at once, without waiting for the worker.
nlohmann::json cancel_agy_install();

}  // namespace provider_tools
