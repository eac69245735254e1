/*
 * Builds the AI settings in layers, each overriding the one before: built-in defaults, then the
 * stored document, then non-empty keyring entries for the API keys. Choices and the context radius
 * are checked after the document is merged, since that is where bad values come in. Small readers
 * then give callers trimmed texts with a fallback, and the provider addresses come from
 * environment variables or built-in values. Nothing is cached here, so each load reads the
 * document and the keyring again.
 */
#include "ai/settings/config.h"

#include <algorithm>
#include <cstdlib>

#include "platform/credentials/credentials.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// These keys also decide what a load accepts: a document key missing here is dropped, so a new
// setting needs its default added.
json default_config() {
    return json{
        {"provider", "auto"},        {"applyMode", "direct"},     {"smartContext", true},
        {"contextRadiusLines", 120}, {"agyPath", ""},             {"agyEffort", "medium"},
        {"agyModel", ""},            {"agyAgentMode", "auto"},    {"claudeCliPath", ""},
        {"claudeCliModel", ""},      {"codexCliPath", ""},        {"codexCliModel", ""},
        {"geminiCliPath", ""},       {"geminiCliModel", ""},      {"customCliCmd", ""},
        {"customCliModel", ""},      {"geminiApiKey", ""},        {"geminiModel", "gemini-2.5-pro"},
        {"openaiApiKey", ""},        {"openaiBaseUrl", std::string(kDefaultOpenAiBaseUrl)},
        {"openaiModel", "gpt-4o"},   {"anthropicApiKey", ""},     {"anthropicModel", "claude-sonnet-4-20250514"},
    };
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// Lower-cases ASCII letters and keeps the result when accepted.
void normalise_choice(json& config, const char* key, std::initializer_list<std::string_view> accepted,
                      std::string_view fallback) {
    // With "medium" as fallback, "HIGH" becomes "high", while an unlisted text or a number becomes
    // "medium".
    const auto& v = config[key];
    std::string text = v.is_string() ? state::ascii_lower(v.get<std::string>()) : std::string(fallback);
    config[key] = one_of(text, accepted) ? text : std::string(fallback);
}

// An integer radius from an old document or a hand edit could be anything;
// the context builder must never see more than the save would allow.
void clamp_radius(json& config) {
    auto& v = config["contextRadiusLines"];
    // Tested first because is_number_integer() is also true for unsigned values, and one above the
    // signed range would turn negative and clamp to 40 instead of 400. So 5 gives 40 and 1000
    // gives 400; non-integers are left alone.
    if (v.is_number_unsigned()) {
        v = std::clamp<std::uint64_t>(v.get<std::uint64_t>(), kMinContextRadius, kMaxContextRadius);
    } else if (v.is_number_integer()) {
        v = std::clamp<std::int64_t>(v.get<std::int64_t>(), kMinContextRadius, kMaxContextRadius);
    }
}

std::string trimmed_base(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

AiConfig load_ai_config(const fs::path& data_dir) {
    json config = default_config();
    if (const auto doc = state::read_json_file(data_dir / "ai_config.json"); doc && doc->is_object()) {
        // A null in the document keeps the default.
        for (auto it = doc->begin(); it != doc->end(); ++it)
            if (!it->is_null() && config.contains(it.key())) config[it.key()] = *it;
    }
    // Matched by exact case, unlike the agy choices below: "OpenAI" falls back to "auto".
    if (const auto& p = config["provider"]; p.is_string() &&
        !one_of(p.get<std::string>(), {"auto", "agy", "claude_cli", "codex_cli", "gemini_cli", "custom_cli", "gemini",
                                        "openai", "anthropic"}))
        config["provider"] = "auto";
    if (const auto& m = config["applyMode"]; m.is_string() && !one_of(m.get<std::string>(), {"direct", "propose"}))
        config["applyMode"] = "direct";
    normalise_choice(config, "agyEffort", {"low", "medium", "high", "xhigh"}, "medium");
    normalise_choice(config, "agyAgentMode", {"auto", "accept-edits"}, "auto");
    clamp_radius(config);
    for (const auto name : kApiKeyNames) {
        // A failed lookup counts as no entry.
        const auto stored = platform::credentials::read(name);
        // Without a usable keyring entry, a text key from the document stays; anything but text
        // becomes "", so the three keys are strings after a load.
        if (stored.ok() && stored.value() && !stored.value()->empty()) config[std::string(name)] = *stored.value();
        else if (!config[std::string(name)].is_string()) config[std::string(name)] = "";
    }
    return config;
}

std::string config_string_or(const AiConfig& config, std::string_view key, std::string_view fallback) {
    if (config.is_object()) {
        const auto it = config.find(key);
        // A value of another type or a blank text ends at the fallback too.
        if (it != config.end() && it->is_string()) {
            auto text = state::trim(it->get<std::string>());
            if (!text.empty()) return text;
        }
    }
    return std::string(fallback);
}

std::string env_var_trimmed(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, so that is tested before the text is looked at.
    if (!value || !state::is_valid_utf8(value)) return "";
    return state::trim(value);
}

std::string default_model_name() { return "default"; }

std::string gemini_api_base() {
    auto env = env_var_trimmed("VLX_GEMINI_API_BASE");
    // A blank variable counts as unset, and every trailing "/" goes, not just one.
    return trimmed_base(env.empty() ? "https://generativelanguage.googleapis.com" : env);
}

std::string anthropic_api_base() {
    auto env = env_var_trimmed("VLX_ANTHROPIC_API_BASE");
    return trimmed_base(env.empty() ? "https://api.anthropic.com" : env);
}

}  // namespace ai
