#pragma once
// The three HTTP API engines: one blocking request to the Gemini, an
// OpenAI-compatible or the Anthropic chat API.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/settings/config.h"
#include "ai/engines/engine.h"
#include "ai/jobs/job.h"
#include "cli_providers/cli_providers.h"
#include "common/result.h"

namespace ai {

/// The whole-request time-out of an API call.
inline constexpr std::chrono::seconds kHttpApiTimeout{180};

/// Screenshots larger than this are not sent.
inline constexpr std::uint64_t kMaxScreenshotBytes = 3 * 1024 * 1024;

/// The reply of an API call, exactly as the response holds it.
struct HttpReply {
    std::string reply;
    std::optional<cli_providers::UsageRecord> usage;
};

/// Sends the system text, the last history turns, the request text and the
/// annotations' screenshots to the engine's API. `should_stop` (may be
/// empty) abandons the request in flight with the stop message.
common::Result<HttpReply> call_http_api(const AiEngine& engine, const AiConfig& config, std::string_view request,
                                        const nlohmann::json& annotations, const nlohmann::json& history,
                                        std::string_view system, std::function<bool()> should_stop = {});

/// The "text" strings of the array's objects joined with line feeds.
std::string join_text_parts(const nlohmann::json& parts);

/// The engine-table run of the HTTP kinds: builds the job's prompt and calls the API.
common::Result<EngineOutcome> run_http_engine(const JobRun& run);

/// The system instructions of a job's prompt.
extern const std::string_view kAssistantInstruction;
extern const std::string_view kReviewerInstruction;

}  // namespace ai
