// The writing-style assistant's one request, on the engine the settings
// resolve to.

#include "ai/engines/style_synthesis.h"

#include "ai/engines/engine_table.h"
#include "ai/engines/http/http_engines.h"
#include "state/text.h"

namespace ai {

// Sends the request and the system text separately, so the run's combined text plays no part here.
// TRY hands a failed call straight back to the caller.
common::Result<std::string> synthesize_over_http(const StyleSynthesisRun& run) {
    run.report("Synthesizing Markdown style guide via " + run.usage_label + "...");
    // The request is never interrupted: a stop shows once its answer is in.
    auto reply = TRY(call_http_api(run.engine, run.config, run.request, nlohmann::json::array(),
                                   nlohmann::json::array(), run.system));
    return std::move(reply.reply);
}

common::Result<StyleSynthesis> synthesize_style_guide(const fs::path& data_dir, std::string_view request,
                                                      std::string_view system, const fs::path& work_folder,
                                                      const state::SharedFlag& stop_flag,
                                                      const SynthesisProgress& progress) {
    const AiConfig config = load_ai_config(data_dir);
    // A failure here returns before the work folder exists, so nothing is left to clean up.
    const AiEngine engine = TRY(resolve_engine(config));
    const std::string label = provider_usage_label(engine.kind, config);

    const auto* row = find_engine_row(engine.kind);
    if (!row || !row->synthesize)
        return common::Error{std::string(engine_info(engine.kind).display_name) +
                             " cannot run the writing-style assistant."};
    if (!is_http_engine(engine.kind)) {
        std::error_code ec;
        fs::create_directories(work_folder, ec);  // the run reports its own failure to use it
    }

    // The 2 counts the blank line between the texts: 100 bytes of system text and 50 of request
    // reserve 152.
    std::string combined;
    combined.reserve(system.size() + 2 + request.size());
    combined.append(system).append("\n\n").append(request);
    // The run mostly holds references and views into this function's locals and arguments, so an
    // engine must not keep it beyond the call.
    const StyleSynthesisRun run{engine, config, request, system, std::move(combined), work_folder, stop_flag, progress,
                                label};
    auto reply = row->synthesize(run);
    // Cleaning up before the reply is checked removes the folder after a failed run too.
    // Everything in it goes, so the caller must pass a folder that holds nothing worth keeping.
    if (!is_http_engine(engine.kind)) {
        std::error_code ec;
        fs::remove_all(work_folder, ec);
    }
    if (!reply.ok()) return common::Error{reply.message()};
    return StyleSynthesis{state::trim(reply.value()), label};
}

}  // namespace ai
