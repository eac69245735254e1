#pragma once
// The AI settings dialog: the settings as stored, the provider tools found
// with their model lists and masked API keys ("get_ai_settings"), and the
// save that keeps the keys in the system keyring ("save_ai_settings").

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// The mask prefix of a stored key: four U+2022 BULLET characters.
inline constexpr std::string_view kKeyMask = "\u2022\u2022\u2022\u2022";

/// A key as the dialog may show it: "" for a blank key, the mask alone for
/// up to 8 bytes, else the mask and at most the key's last four characters.
std::string mask_api_key(std::string_view key);

/// The 40 keys of the settings view, built afresh: the settings, the four
/// tool lookups, the model lists, masked keys and the environment's key
/// flags. Never fails and writes nothing; no key itself is ever in it.
nlohmann::json ai_settings_view(const fs::path& data_dir);

/// True for an address the OpenAI key may be sent to: https, or http to a
/// loopback host (a local model server).
bool is_allowed_openai_base_url(std::string_view url);

/// Merges the arguments into the stored settings, stores the keys that
/// were sent (and any that an older document still holds) in the keyring
/// and rewrites "ai_config.json" without keys. A keyring failure stops the
/// save before the document is written, with the keyring's message.
common::Status save_settings(state::AppState& app, const nlohmann::json& args);

// Tools.
/// {"structuredContent": view}; with "rescan" true the login-shell PATH is
/// captured again first.
nlohmann::json get_ai_settings(state::AppState& app, const nlohmann::json& args);
/// {"structuredContent": view} after the save.
common::Result<nlohmann::json> save_ai_settings(state::AppState& app, const nlohmann::json& args);

}  // namespace ai
