#include "ai/engines/engine.h"

#include <array>

#include "ai/engines/engine_table.h"
#include "state/text.h"

namespace ai {

namespace {

constexpr EngineInfo kEngineInfo[] = {
    {EngineKind::Agy, "agy", "Antigravity CLI", "agy", "agyModel", "default",
     "Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。"},
    {EngineKind::ClaudeCli, "claude_cli", "Claude CLI", "claude-cli", "claudeCliModel", "default",
     "未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。"},
    {EngineKind::CodexCli, "codex_cli", "Codex CLI", "codex-cli", "codexCliModel", "default",
     "未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。"},
    {EngineKind::GeminiCli, "gemini_cli", "Gemini CLI", "gemini-cli", "geminiCliModel", "default",
     "未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。"},
    {EngineKind::CustomCli, "custom_cli", "Custom CLI", "custom-cli", "customCliModel", "custom",
     "请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。"},
    {EngineKind::Gemini, "gemini", "Gemini API", "gemini", "geminiModel", "gemini-2.5-pro",
     "Please enter your Google Gemini API Key in AI Settings."},
    {EngineKind::OpenAi, "openai", "OpenAI API", "openai", "openaiModel", "gpt-4o",
     "Please enter your OpenAI / Compatible API Key in AI Settings."},
    {EngineKind::Anthropic, "anthropic", "Anthropic API", "anthropic", "anthropicModel", "claude-sonnet-4-20250514",
     "Please enter your Anthropic API Key in AI Settings."},
};

constexpr std::string_view kNoEngine =
    "尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。";

constexpr std::size_t kKindCount = std::size(kEngineInfo);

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
        if (key.empty()) return std::nullopt;
        return key;
    };

    for (std::size_t i = 0; i < kKindCount; ++i) {
        if (kEngineInfo[i].provider_id != provider) continue;
        // An explicit choice never falls back to another engine.
        auto found = usable(i);
        if (!found) return common::Error{std::string(kEngineInfo[i].refusal)};
        return AiEngine{static_cast<EngineKind>(i), std::move(*found)};
    }
    for (std::size_t i = 0; i < kKindCount; ++i)
        if (auto found = usable(i)) return AiEngine{static_cast<EngineKind>(i), std::move(*found)};
    return common::Error{std::string(kNoEngine)};
}

std::string format_provider_with_model(const AiConfig& config, std::string_view label, std::string_view model_key) {
    const auto model = config_string_or(config, model_key, "");
    return model.empty() ? std::string(label) : std::string(label) + " · " + model;
}

std::string provider_usage_label(EngineKind kind, const AiConfig& config) {
    const auto& info = engine_info(kind);
    if (is_http_engine(kind)) return std::string(info.usage_label);
    return format_provider_with_model(config, info.usage_label, info.model_key);
}

std::string engine_model(EngineKind kind, const AiConfig& config) {
    if (const auto* row = find_engine_row(kind); row && row->model) return row->model(config);
    const auto& info = engine_info(kind);
    return config_string_or(config, info.model_key, info.model_fallback);
}

}  // namespace ai
