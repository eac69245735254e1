/*
 * Turns the AI settings into one usable engine and supplies the names and model that go with a
 * kind. resolve_engine picks candidates, tests each through the engine table or the key lookup,
 * and returns the kind with the text that made it usable. The constant table here holds the
 * wording, the engine table holds the functions, and EngineKind links the two.
 */
#include "ai/engines/engine.h"

#include <array>

#include "ai/engines/engine_table.h"
#include "state/text.h"

namespace ai {

namespace {

// Rows must stand in the order of EngineKind, because the position is used as the kind: Gemini has
// the value 5 and its row is at index 5. The position is also the rank under "auto".
constexpr EngineInfo kEngineInfo[] = {
    {EngineKind::Agy, "agy", "Antigravity CLI", "agy", "agyModel", "default",
     common::texts::kAgyMissing},
    {EngineKind::ClaudeCli, "claude_cli", "Claude CLI", "claude-cli", "claudeCliModel", "default",
     common::texts::kClaudeCliMissing},
    {EngineKind::CodexCli, "codex_cli", "Codex CLI", "codex-cli", "codexCliModel", "default",
     common::texts::kCodexCliMissing},
    {EngineKind::GeminiCli, "gemini_cli", "Gemini CLI", "gemini-cli", "geminiCliModel", "default",
     common::texts::kGeminiCliMissing},
    {EngineKind::CustomCli, "custom_cli", "Custom CLI", "custom-cli", "customCliModel", "custom",
     common::texts::kCustomCliTemplateMissing},
    {EngineKind::Gemini, "gemini", "Gemini API", "gemini", "geminiModel", "gemini-2.5-pro",
     {"", "Please enter your Google Gemini API Key in AI Settings."}},
    {EngineKind::OpenAi, "openai", "OpenAI API", "openai", "openaiModel", "gpt-4o",
     {"", "Please enter your OpenAI / Compatible API Key in AI Settings."}},
    {EngineKind::Anthropic, "anthropic", "Anthropic API", "anthropic", "anthropicModel", "claude-sonnet-4-20250514",
     {"", "Please enter your Anthropic API Key in AI Settings."}},
};

constexpr std::size_t kKindCount = std::size(kEngineInfo);

// A refusal without a code goes out as plain text, so coded_error only gets refusals that have
// one.
common::Error refused(const common::CodedText& refusal) {
    if (refusal.code.empty()) return common::Error{std::string(refusal.text)};
    return common::coded_error(refusal);
}

// The setting, else the environment variable.
std::string api_key(const AiConfig& config, const char* key, const char* env) {
    auto value = config_string_or(config, key, "");
    return value.empty() ? env_var_trimmed(env) : value;
}

}  // namespace

const EngineInfo& engine_info(EngineKind kind) { return kEngineInfo[static_cast<std::size_t>(kind)]; }

bool is_http_engine(EngineKind kind) {
    return kind == EngineKind::Gemini || kind == EngineKind::OpenAi || kind == EngineKind::Anthropic;
}

common::Result<AiEngine> resolve_engine(const AiConfig& config) {
    const auto* p = config.is_object() && config.contains("provider") ? &config["provider"] : nullptr;
    const std::string provider = p && p->is_string() ? p->get<std::string>() : "auto";

    // An engine is looked for only when the choice depends on it: the one
    // chosen, or with "auto" each in kind order until one is usable.
    auto usable = [&](std::size_t i) -> std::optional<std::string> {
        const auto kind = static_cast<EngineKind>(i);
        const auto* row = find_engine_row(kind);
        if (!row) return std::nullopt;
        if (!is_http_engine(kind)) return row->locate ? row->locate(config) : std::nullopt;
        auto key = kind == EngineKind::Gemini   ? api_key(config, "geminiApiKey", "GEMINI_API_KEY")
                   : kind == EngineKind::OpenAi ? api_key(config, "openaiApiKey", "OPENAI_API_KEY")
                                                : api_key(config, "anthropicApiKey", "ANTHROPIC_API_KEY");
        // An empty string inside the optional would count as found, so a missing key has to become
        // nullopt.
        if (key.empty()) return std::nullopt;
        return key;
    };

    // "auto" equals no provider_id, so it passes through to the preference loop below, and so does
    // a name that no row has.
    for (std::size_t i = 0; i < kKindCount; ++i) {
        if (kEngineInfo[i].provider_id != provider) continue;
        // An explicit choice never falls back to another engine.
        auto found = usable(i);
        if (!found) return refused(kEngineInfo[i].refusal);
        return AiEngine{static_cast<EngineKind>(i), std::move(*found)};
    }
    // The command-line kinds come first, so with no tool or custom command found and keys for both
    // OpenAI and Anthropic, OpenAI at index 6 wins.
    for (std::size_t i = 0; i < kKindCount; ++i)
        if (auto found = usable(i)) return AiEngine{static_cast<EngineKind>(i), std::move(*found)};
    return common::coded_error(common::texts::kNoAiEngine);
}

std::string format_provider_with_model(const AiConfig& config, std::string_view label, std::string_view model_key) {
    const auto model = config_string_or(config, model_key, "");
    return model.empty() ? std::string(label) : std::string(label) + " · " + model;
}

// The label shows only a model that is set: with claudeCliModel blank it is "claude-cli", while
// engine_model gives "default".
std::string provider_usage_label(EngineKind kind, const AiConfig& config) {
    const auto& info = engine_info(kind);
    if (is_http_engine(kind)) return std::string(info.usage_label);
    return format_provider_with_model(config, info.usage_label, info.model_key);
}

std::string engine_model(EngineKind kind, const AiConfig& config) {
    // A row's own model function decides alone, as for Codex, which also looks in the tool's
    // configuration. Other kinds use the setting and its fallback.
    if (const auto* row = find_engine_row(kind); row && row->model) return row->model(config);
    const auto& info = engine_info(kind);
    return config_string_or(config, info.model_key, info.model_fallback);
}

}  // namespace ai
