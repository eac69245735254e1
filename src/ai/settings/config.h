#pragma once
// The AI settings: "ai_config.json" of the data folder over built-in
// defaults, with the API keys from the system keyring.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace ai {

namespace fs = std::filesystem;

/// The settings document; always holds the 23 known keys after loading.
using AiConfig = nlohmann::json;

/// The keyring item names (and setting keys) of the three API keys.
inline constexpr std::string_view kApiKeyNames[] = {"geminiApiKey", "openaiApiKey", "anthropicApiKey"};

/// Bounds of "contextRadiusLines", held on load as the settings save holds it.
inline constexpr std::int64_t kMinContextRadius = 40;
inline constexpr std::int64_t kMaxContextRadius = 400;

/// The default public base address of the OpenAI API.
inline constexpr std::string_view kDefaultOpenAiBaseUrl = "https://api.openai.com/v1";

/// The settings over their defaults; never fails. A document that holds a
/// key is still read; the keyring's non-empty entry wins over it.
AiConfig load_ai_config(const fs::path& data_dir);

/// The key's value trimmed when it is a text that is not blank, else `fallback`.
std::string config_string_or(const AiConfig& config, std::string_view key, std::string_view fallback);

/// The variable's value trimmed; "" when unset or not valid UTF-8.
std::string env_var_trimmed(const char* name);

/// "default": the model a provider tool runs with when none is set.
std::string default_model_name();

/// The Gemini API address ("https://generativelanguage.googleapis.com", or
/// VLX_GEMINI_API_BASE when set), without a trailing "/".
std::string gemini_api_base();

/// The Anthropic API address ("https://api.anthropic.com", or
/// VLX_ANTHROPIC_API_BASE when set), without a trailing "/".
std::string anthropic_api_base();

}  // namespace ai
