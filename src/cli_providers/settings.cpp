// The few AI settings the provider tools read.

#include "cli_providers/cli_providers.h"

namespace cli_providers {

namespace {

// Copies the tool paths, the provider and the agy model out of the AI configuration. A path that
// is missing or is not text becomes an empty string, and a configuration that is not an object
// gives empty paths.
std::string text_or_empty(const nlohmann::json& config, const char* key) {
    if (!config.is_object()) return {};
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ProviderSettings provider_settings_from_config(const nlohmann::json& config) {
    ProviderSettings s;
    s.agy_path = text_or_empty(config, "agyPath");
    s.claude_cli_path = text_or_empty(config, "claudeCliPath");
    s.codex_cli_path = text_or_empty(config, "codexCliPath");
    s.gemini_cli_path = text_or_empty(config, "geminiCliPath");
    if (config.is_object()) {
        // Without the key, the field keeps its default.
        if (const auto it = config.find("provider"); it != config.end()) s.provider = *it;
        if (const auto it = config.find("agyModel"); it != config.end()) s.agy_model = *it;
    }
    return s;
}

}  // namespace cli_providers
