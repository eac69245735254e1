// The AI settings view: what the settings dialog shows, built afresh at
// every call from the settings, the tool lookups, the model lists and the
// Claude Code user settings. No key leaves here other than masked.

#include "ai/settings/settings.h"

#include <array>
#include <vector>

#include "ai/settings/config.h"
#include "cli_providers/cli_providers.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace ai {

using json = nlohmann::json;

namespace {

// The bytes of the mask's tail: enough for four characters of an ASCII key.
constexpr std::size_t kShownTailBytes = 4;
// With a tail of 4 bytes, a key of 8 would show half of itself, so up to this length only the mask
// appears. A key of 9 bytes is the first to show a tail.
constexpr std::size_t kMaskOnlyBytes = 8;

// The list is built once, at the first call, and shared by reference. A caller that wants to
// change it must work on a copy, as claude_models does.
const std::vector<cli_providers::ModelOption>& claude_builtin_models() {
    static const std::vector<cli_providers::ModelOption> models = {
        {"opus", "Claude Opus (Latest)"},
        {"sonnet", "Claude Sonnet (Latest)"},
        {"opus[1m]", "Claude Opus (1M Long Context)"},
        {"sonnet[1m]", "Claude Sonnet (1M Long Context)"},
        {"haiku", "Claude Haiku (Fast)"},
    };
    return models;
}

const std::vector<cli_providers::ModelOption>& gemini_builtin_models() {
    static const std::vector<cli_providers::ModelOption> models = {
        {"gemini-2.5-pro", "Gemini 2.5 Pro"},
        {"gemini-2.5-flash", "Gemini 2.5 Flash"},
    };
    return models;
}

// A missing setting and one of another type both read as "", so the lookups and the key fields
// below need to handle just one "not set" value.
std::string text_setting(const AiConfig& config, const char* key) {
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The model the user chose in Claude Code itself is offered first when
// the built-in list lacks it.
std::vector<cli_providers::ModelOption> claude_models(const std::optional<fs::path>& home) {
    // A copy, because the insert below must not reach the shared built-in list. Each early return
    // hands back the built-ins unchanged: no home folder, an unreadable file, a missing or blank
    // model.
    auto models = claude_builtin_models();
    if (!home) return models;
    const auto settings = state::read_json_file(*home / ".claude" / "settings.json");
    if (!settings || !settings->is_object()) return models;
    const auto it = settings->find("model");
    if (it == settings->end() || !it->is_string()) return models;
    const std::string model = state::trim(it->get<std::string>());
    if (model.empty()) return models;
    for (const auto& m : models)
        if (m.id == model) return models;
    // A configured "my-model" goes to the front as "my-model (Configured)". A configured "opus"
    // matches a built-in id, so the loop above has already returned and no entry appears twice.
    models.insert(models.begin(), {model, model + " (Configured)"});
    return models;
}

// An unresolved tool gives "" rather than null, so the path field is a string in both cases; the
// matching "Found" flag tells them apart.
json lookup_path(const std::optional<std::string>& found) { return found ? json(*found) : json(""); }

}  // namespace

std::string mask_api_key(std::string_view key) {
    const std::string trimmed = state::trim(key);
    if (trimmed.empty()) return "";
    if (trimmed.size() <= kMaskOnlyBytes) return std::string(kKeyMask);
    // Never start the tail inside a multi-byte character.
    std::size_t start = trimmed.size() - kShownTailBytes;
    while (start < trimmed.size() && (static_cast<unsigned char>(trimmed[start]) & 0xC0) == 0x80) ++start;
    // A 12-byte ASCII key "abcdefgh1234" starts its tail at byte 8 and shows "1234". If a key ends
    // in two 3-byte characters, the last four bytes begin with the final byte of the first one;
    // the loop steps over it, and the tail is the last character alone.
    return std::string(kKeyMask) + trimmed.substr(start);
}

json ai_settings_view(const fs::path& data_dir) {
    // The copy loop further down reads with at(), which throws on a missing key. The view
    // therefore depends on the loaded config holding every name in that loop's list, and a name
    // added there needs a value in the config as well.
    const AiConfig config = load_ai_config(data_dir);
    // Without a home folder the view is still complete: the Claude list holds just the built-ins
    // and the Codex list is empty.
    const auto home = state::home_dir();

    const std::string agy_path = text_setting(config, "agyPath");
    const std::string claude_path = text_setting(config, "claudeCliPath");
    const std::string codex_path = text_setting(config, "codexCliPath");
    const std::string gemini_path = text_setting(config, "geminiCliPath");
    const auto agy = cli_providers::find_agy_cli(agy_path);
    const auto claude = cli_providers::find_claude_cli(claude_path);
    const auto codex = cli_providers::find_codex_cli(codex_path);
    const auto gemini = cli_providers::find_gemini_cli(gemini_path);
    const auto codex_models = home ? cli_providers::list_codex_models(*home / ".codex")
                                   : std::vector<cli_providers::ModelOption>{};

    json view = {
        {"agyPath", agy_path},
        {"agyFound", agy.has_value()},
        {"agyResolvedPath", lookup_path(agy)},
        {"claudeCliPath", claude_path},
        {"claudeCliFound", claude.has_value()},
        {"claudeCliResolvedPath", lookup_path(claude)},
        {"claudeCliModels", claude_models(home)},
        {"codexCliPath", codex_path},
        {"codexCliFound", codex.has_value()},
        {"codexCliResolvedPath", lookup_path(codex)},
        {"codexCliModels", codex_models},
        {"geminiCliPath", gemini_path},
        {"geminiCliFound", gemini.has_value()},
        {"geminiCliResolvedPath", lookup_path(gemini)},
        {"geminiCliModels", gemini_builtin_models()},
    };
    // Copied whatever their type: the dialog shows what is stored.
    for (const char* key : {"provider", "applyMode", "smartContext", "contextRadiusLines", "agyEffort", "agyModel",
                            "agyAgentMode", "claudeCliModel", "codexCliModel", "geminiCliModel", "customCliCmd",
                            "customCliModel", "geminiModel", "openaiBaseUrl", "openaiModel", "anthropicModel"})
        view[key] = config.at(key);

    // Ties one config setting to the three view fields made from it and to its environment
    // variable. The loop below handles each provider alike, so another key needs only another row.
    struct KeyFields {
        const char* setting;
        const char* has;
        const char* masked;
        const char* env_flag;
        const char* env_name;
    };
    constexpr std::array<KeyFields, 3> kKeys = {{
        {"geminiApiKey", "hasGeminiKey", "geminiKeyMasked", "envGeminiKey", "GEMINI_API_KEY"},
        {"openaiApiKey", "hasOpenaiKey", "openaiKeyMasked", "envOpenaiKey", "OPENAI_API_KEY"},
        {"anthropicApiKey", "hasAnthropicKey", "anthropicKeyMasked", "envAnthropicKey", "ANTHROPIC_API_KEY"},
    }};
    for (const auto& k : kKeys) {
        // The plain key stays in this local variable. The view gets whether it is empty and its
        // masked form, and for the environment variable just a flag that it is not blank.
        const std::string key = text_setting(config, k.setting);
        view[k.has] = !key.empty();
        view[k.masked] = mask_api_key(key);
        view[k.env_flag] = !env_var_trimmed(k.env_name).empty();
    }
    // The fields add up to 40: 15 for the tools and their models, 16 copied settings and 3 for
    // each of the 3 keys. Adding one changes the count given in the header.
    return view;
}

json get_ai_settings(state::AppState& app, const json& args) {
    // The capture comes before the view is built, so the tool lookups inside the view run after
    // it. Without a usable "rescan" argument it is skipped.
    if (state::arg_bool(args, "rescan").value_or(false)) shell_env::capture_login_shell_path();
    return state::structured(ai_settings_view(app.data_dir));
}

}  // namespace ai
