#pragma once
// The engines an AI job can run on, their vocabulary, and the choice of one
// from the settings.

#include <optional>
#include <string>
#include <string_view>

#include "ai/settings/config.h"
#include "common/backend_texts.h"
#include "common/result.h"

namespace ai {

/// The engine kinds, in the order of the "auto" preference.
enum class EngineKind { Agy, ClaudeCli, CodexCli, GeminiCli, CustomCli, Gemini, OpenAi, Anthropic };

/// A resolved engine: its kind and one text, the tool's path, the command
/// template or the API key.
struct AiEngine {
    EngineKind kind = EngineKind::Gemini;
    std::string value;
};

/// What names an engine in settings, job records, messages and statistics.
struct EngineInfo {
    EngineKind kind;
    std::string_view provider_id;     // the "provider" setting that selects it
    std::string_view display_name;    // in progress texts and the statistics
    std::string_view usage_label;     // "providerUsed" and a message's "provider"
    std::string_view model_key;       // the setting holding its model
    std::string_view model_fallback;  // when that setting is blank
    common::CodedText refusal;        // why an explicit choice cannot be used (code "" when not coded)
};

/// The vocabulary row of a kind.
const EngineInfo& engine_info(EngineKind kind);

/// True for the three HTTP API kinds.
bool is_http_engine(EngineKind kind);

/// The engine the settings choose, or the refusal for the user.
common::Result<AiEngine> resolve_engine(const AiConfig& config);

/// "claude-cli · {model}" for a command-line kind with a model set, else the bare label.
std::string provider_usage_label(EngineKind kind, const AiConfig& config);

/// "{label} · {trimmed value}" when the key holds a non-blank text, else the label.
std::string format_provider_with_model(const AiConfig& config, std::string_view label, std::string_view model_key);

/// The model a job of this engine runs with: the kind's setting, else its fallback.
std::string engine_model(EngineKind kind, const AiConfig& config);

}  // namespace ai
