#pragma once
// The engine table: one row per engine that this build can run. A row says
// how the engine is found from the settings (command-line kinds; the HTTP
// kinds are found by their API key) and how one job runs on it. A kind
// without a row is refused like an engine that is not installed.

#include <optional>
#include <string>

#include "ai/settings/config.h"
#include "ai/engines/engine.h"
#include "ai/jobs/job.h"
#include "ai/engines/style_synthesis.h"

namespace ai {

/// Where a command-line engine's tool is, or its command template; none
/// when it cannot be used with these settings.
using EngineLocateFn = std::optional<std::string> (*)(const AiConfig& config);

/// Runs the engine for one job and hands back its outcome; the error is
/// the text the job fails with.
using EngineRunFn = common::Result<EngineOutcome> (*)(const JobRun& run);

/// The model a job runs with, when the kind's setting and fallback are not
/// the whole rule.
using EngineModelFn = std::string (*)(const AiConfig& config);

/// One writing-style synthesis request on the engine; the reply untrimmed.
using EngineSynthesizeFn = common::Result<std::string> (*)(const StyleSynthesisRun& run);

struct EngineRow {
    EngineKind kind;
    EngineRunFn run;
    EngineLocateFn locate = nullptr;          // command-line kinds only
    EngineModelFn model = nullptr;            // none: the setting, else the fallback
    EngineSynthesizeFn synthesize = nullptr;  // none: the style assistant cannot use it
};

/// The row of a kind, or nullptr.
const EngineRow* find_engine_row(EngineKind kind);

}  // namespace ai
