#include "ai/engines/engine_table.h"

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/http/http_engines.h"
#include "state/text.h"

namespace ai {

namespace {

// The configured path of a tool: the setting when it is text, else "".
std::string configured_path(const AiConfig& config, const char* key) {
    if (!config.is_object()) return "";
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<std::string> locate_agy(const AiConfig& c) { return cli_providers::find_agy_cli(configured_path(c, "agyPath")); }
std::optional<std::string> locate_claude(const AiConfig& c) {
    return cli_providers::find_claude_cli(configured_path(c, "claudeCliPath"));
}
std::optional<std::string> locate_codex(const AiConfig& c) {
    return cli_providers::find_codex_cli(configured_path(c, "codexCliPath"));
}
std::optional<std::string> locate_gemini(const AiConfig& c) {
    return cli_providers::find_gemini_cli(configured_path(c, "geminiCliPath"));
}
std::optional<std::string> locate_custom(const AiConfig& c) {
    auto command = state::trim(configured_path(c, "customCliCmd"));
    if (command.empty()) return std::nullopt;
    return command;
}

// A Codex job without a model setting runs with the model the Codex
// configuration names, else the tool's default.
std::string codex_model(const AiConfig& c) {
    if (auto set = config_string_or(c, "codexCliModel", ""); !set.empty()) return set;
    if (const auto home = codex_home())
        if (auto own = cli_providers::codex_configured_model("", *home)) return *own;
    return default_model_name();
}

// One row per engine: how its tool is found (command-line kinds; the HTTP
// kinds are found by their API key) and how a job runs on it.
constexpr EngineRow kEngines[] = {
    {EngineKind::Agy, run_agy_engine, locate_agy, nullptr, synthesize_with_agy},
    {EngineKind::ClaudeCli, run_cli_engine, locate_claude, nullptr, synthesize_with_claude},
    {EngineKind::CodexCli, run_cli_engine, locate_codex, codex_model, synthesize_with_codex},
    {EngineKind::GeminiCli, run_cli_engine, locate_gemini, nullptr, synthesize_with_gemini_cli},
    {EngineKind::CustomCli, run_cli_engine, locate_custom, nullptr, synthesize_with_custom_cli},
    {EngineKind::Gemini, run_http_engine, nullptr, nullptr, synthesize_over_http},
    {EngineKind::OpenAi, run_http_engine, nullptr, nullptr, synthesize_over_http},
    {EngineKind::Anthropic, run_http_engine, nullptr, nullptr, synthesize_over_http},
};

}  // namespace

const EngineRow* find_engine_row(EngineKind kind) {
    for (const auto& row : kEngines)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace ai
