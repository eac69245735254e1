// An AI job on an HTTP API: the prompt the job builds itself, then one call.

#include "ai/engines/http/http_engines.h"
#include "ai/jobs/prompt.h"
#include "state/paths.h"
#include "styles/styles.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::int64_t kDefaultRadius = 120;

std::int64_t context_radius(const AiConfig& settings) {
    if (!settings.is_object() || !settings.contains("contextRadiusLines")) return kDefaultRadius;
    const auto& v = settings["contextRadiusLines"];
    // In nlohmann::json is_number_integer is also true for unsigned values, which need the range
    // check below before they are cast.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    // A value above INT64_MAX would not fit the signed result, so it gets the default: 40 stays
    // 40, while 2^63, 40.5 and the text "40" all give 120.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return kDefaultRadius;
}

// Only a boolean false turns it off; a missing key, null or the text "false" leaves it on.
bool smart_context_on(const AiConfig& settings) {
    return !(settings.is_object() && settings.contains("smartContext") && settings["smartContext"] == false);
}

}  // namespace

common::Result<EngineOutcome> run_http_engine(const JobRun& run) {
    const auto& req = run.request;
    set_job_stage(*req.app, req.thread_id, "Sending request to " + run.usage_label + "...");

    std::string context;
    // When the target is not a file the context stays empty and the job still runs, with nothing
    // under the source heading.
    if (state::is_file(req.target)) {
        const bool annotated = req.annotations.is_array() && !req.annotations.empty();
        // The smart context is built around the annotations, so a job without them gets the
        // project files instead, under the same budget.
        context = smart_context_on(req.settings) && annotated
                      ? build_smart_synctex_context(req.target, req.annotations, context_radius(req.settings), kPromptContextBudget)
                      : append_project_files(req.target, kPromptContextBudget);
    }
    const auto request_text = format_annotations_for_prompt(req.target, req.annotations, req.message, {});
    const auto prompt = request_text + "\n\nProject source files:\n" + context;
    std::string system(req.review_mode == "suggest" ? kReviewerInstruction : kAssistantInstruction);
    if (const auto block = styles::build_active_styles_prompt_block(req.app->data_dir); !block.empty()) system += "\n\n" + block;

    // A stop ends the request in flight; the reply would not be used.
    auto reply = TRY(call_http_api(req.engine, req.settings, prompt, req.annotations, req.history, system,
                                   [&run] { return run.stop_requested(); }));
    // A stop can also arrive after the response is complete, when the call has already succeeded;
    // this check drops that reply and reports the stop.
    if (run.stop_requested()) return common::Error{std::string(kStoppedByUser)};
    EngineOutcome outcome;
    outcome.reply = std::move(reply.reply);
    outcome.usage = std::move(reply.usage);
    return outcome;
}

}  // namespace ai
