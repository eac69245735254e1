/*
 * Joins the provider and installer modules to the saved AI settings: each tool that needs settings
 * loads them from the data folder, then passes them on with its arguments. The sign-in tools wrap
 * the returned record themselves, while the model and quota answers go out as received.
 */
#include "dispatch/provider_tools.h"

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

nlohmann::json launch_external_cli_login(state::AppState& app, const nlohmann::json& args) {
    // A missing kind goes on as an empty string, leaving the provider module to judge it.
    const std::string kind = state::arg_string_or_empty(args, "kind");
    return state::structured(cli_providers::launch_external_cli_login(kind, provider_settings(app)));
}

nlohmann::json launch_agy_login(state::AppState& app) {
    return state::structured(cli_providers::launch_agy_login(provider_settings(app)));
}

nlohmann::json ensure_cli_logged_in(state::AppState& app, const nlohmann::json& args) {
    const std::string kind = state::arg_string_or_empty(args, "kind");
    return state::structured(cli_providers::ensure_cli_logged_in(kind, provider_settings(app)));
}

nlohmann::json cancel_agy_install() {
    // Comes before the status is read, so the answer is taken after the request.
    agy_install::request_cancel();
    return agy_install::get_agy_install_status();
}

}  // namespace provider_tools
