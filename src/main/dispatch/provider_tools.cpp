/*
 * Joins the saved AI configuration to the provider calls that need it, and lets a running install
 * be cancelled; no settings are kept here between calls.
 */
#include "main/dispatch/provider_tools.h"

#include "agy_install/agy_install.h"
#include "ai/ai.h"
#include "state/state.h"

namespace provider_tools {

cli_providers::ProviderSettings provider_settings(const state::AppState& app) {
    return cli_providers::provider_settings_from_config(ai::load_ai_config(app.data_dir));
}

nlohmann::json list_agy_models(state::AppState& app, const nlohmann::json& args) {
    return cli_providers::list_agy_models(app, args, provider_settings(app));
}

nlohmann::json get_ai_quota(state::AppState& app, const nlohmann::json& args) {
    return cli_providers::get_ai_quota(app, args, provider_settings(app));
}

// The status is read after the request is made, so the answer is never one taken before it.
nlohmann::json cancel_agy_install() {
    agy_install::request_cancel();
    return agy_install::get_agy_install_status();
}

}  // namespace provider_tools
