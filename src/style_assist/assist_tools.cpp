// The three tools of the style assistant. A start resets the one job record
// and hands the request to a detached worker; the page polls the record.

#include "style_assist/style_assist.h"

#include "ai/ai.h"
#include "common/backend_texts.h"
#include "state/ai_job.h"
#include "state/args.h"
#include "state/ids.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace styles {

namespace {

using json = nlohmann::json;

// The conversion runs under the record's lock, so the JSON shows one consistent moment of the job.
json job_json(state::AppState& app) {
    return app.style_job.with([](const state::AiJob& job) { return state::ai_job_to_json(job); });
}

std::string trimmed_text(const json& args, const char* key) {
    return state::trim(state::arg_string_or_empty(args, key));
}

std::string start_stage(std::string_view mode) {
    return std::string(mode == "clarify" ? common::texts::kStyleAssistClarifying.text
                                         : common::texts::kStyleAssistPolishing.text);
}

}  // namespace

common::Result<json> start_style_ai_assist(const state::AppStatePtr& app_ptr, const json& args) {
    auto& app = *app_ptr;
    // The running job is copied out as JSON under the lock, so the busy answer can carry it
    // without holding the lock. An empty optional means that no job is running.
    const auto running = app.style_job.with([](const state::AiJob& job) {
        return job.status == "running" ? std::optional<json>(state::ai_job_to_json(job)) : std::nullopt;
    });
    if (running)
        return state::structured({{"started", false},
                                  {"busy", true},
                                  {"error", common::texts::kStyleAssistBusy.text},
                                  {"errorCode", common::texts::kStyleAssistBusy.code},
                                  {"job", *running}});

    // An unknown or missing mode becomes "polish", so later code meets only two values.
    const std::string mode = state::ascii_lower(trimmed_text(args, "mode")) == "clarify" ? "clarify" : "polish";
    StyleAssistRequest request;
    request.draft = trimmed_text(args, "draft");
    // Checked before the flag and the record are touched, so a start without a draft leaves the
    // previous job's outcome readable.
    if (request.draft.empty()) return common::coded_error(common::texts::kStyleAssistEmptyDraft, {{"started", false}});
    request.title = trimmed_text(args, "title");
    request.hint = trimmed_text(args, "hint");
    if (const auto it = args.find("qaPairs"); args.is_object() && it != args.end())
        request.qa_text = style_assist_qa_text(*it);
    request.mode = mode;
    // The id also names the worker's folder. Clamping the time at zero keeps a minus sign out of
    // it.
    request.run_id = "style_assist_" + std::to_string(std::max<std::int64_t>(state::now_unix(), 0)) + "_" +
                     state::random_hex6();
    // Each run gets a fresh flag, so a cancel aimed at an earlier run cannot stop this one. It is
    // published before the record says "running", so a cancel that sees this run also reaches its
    // flag.
    request.stop_flag = std::make_shared<std::atomic<bool>>(false);
    app.style_stop_flag.set(request.stop_flag);
    request.state = app_ptr;

    const double now = std::max(state::now_secs(), 0.0);
    // Every field left from the last run is reset in one step, so a poll cannot pair the new id
    // with an old reply or error.
    app.style_job.with([&](state::AiJob& job) {
        job.id = request.run_id;
        job.status = "running";
        job.stage = start_stage(mode);
        job.provider_used.clear();
        job.changed_files.clear();
        job.summary_short = mode;
        job.reply_text.clear();
        job.stream_text.clear();
        job.error.clear();
        job.started_at = now;
        job.finished_at = 0;
    });
    // Taken before the launch, so the answer shows the starting state even when the worker ends at
    // once.
    const json started_job = job_json(app);

    // Copied now because `request` is moved from on the next line, and the failure branch still
    // needs the id.
    const std::string run_id = request.run_id;
    // Holding the request by shared pointer keeps the lambda cheap to copy; the worker moves the
    // request out when it runs.
    auto shared = std::make_shared<StyleAssistRequest>(std::move(request));
    if (auto launched = ai::launch_worker_thread([shared] { run_style_assist_job(std::move(*shared)); });
        !launched.ok()) {
        // Nothing will end the run the record shows, so end it here.
        const std::string failure = "Could not start the AI style assist: " + launched.message();
        app.style_job.with([&](state::AiJob& job) {
            // Ends the record only while it still belongs to this run.
            if (job.id != run_id) return;
            job.status = "error";
            job.stage = "Failed";
            job.error = failure;
            job.finished_at = std::max(state::now_secs(), 0.0);
        });
        return state::structured({{"started", false}, {"error", failure}, {"job", job_json(app)}});
    }
    return state::structured({{"started", true}, {"mode", mode}, {"job", started_job}});
}

json cancel_style_ai_assist(state::AppState& app) {
    app.style_stop_flag.with([](state::SharedFlag& flag) {
        // The flag is empty until the first start, so a cancel before that does nothing here.
        if (flag) flag->store(true);
    });
    app.style_job.with([](state::AiJob& job) {
        // Only the stage changes. The status stays "running" until the worker writes its outcome,
        // so a new start is still refused as busy meanwhile.
        if (job.status == "running") job.stage = "Stopping...";
    });
    return state::structured({{"cancelling", true}, {"job", job_json(app)}});
}

json get_style_ai_assist_job(state::AppState& app) { return state::structured({{"job", job_json(app)}}); }

}  // namespace styles
