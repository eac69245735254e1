// "get_standalone_ai_job" and "cancel_standalone_ai": the job snapshot of a
// thread, and the stop request of a running job.

#include "ai/chat/chat.h"
#include "ai/jobs/job.h"
#include "state/args.h"
#include "state/tool_result.h"

namespace ai {

using json = nlohmann::json;

json get_standalone_ai_job(state::AppState& app, const json& args) {
    const auto thread_id = state::arg_string(args, "threadId");
    return state::structured(job_snapshot_json(app, thread_id ? std::optional<std::string_view>(*thread_id) : std::nullopt));
}

json cancel_standalone_ai(state::AppState& app, const json& args) {
    // A thread named in the request is taken as it is, running or not. Only when no usable id
    // remains after sanitizing does the tool pick a job itself.
    auto key = sanitize_id(state::arg_string_or_empty(args, "threadId"));
    if (key.empty()) {
        const auto candidate = app.last_job_thread.get();
        // The thread of the last started job is preferred while it still runs, otherwise the first
        // running job in the map's order is taken. With nothing running the key stays empty.
        key = app.jobs_by_thread.with([&](auto& jobs) -> std::string {
            if (const auto it = jobs.find(candidate); it != jobs.end() && it->second.status == "running") return candidate;
            for (const auto& [k, job] : jobs)
                if (job.status == "running") return k;
            return "";
        });
    }
    if (!job_is_running(app, key))
        return state::structured({{"cancelling", false}, {"threadId", key}, {"job", job_snapshot_json(app, key)}});

    // This is only a request to stop: the flag is the same object that `send_ai_chat` hands to the
    // worker, so the worker sees the change without touching the map. The job's status is not
    // changed here, only its stage text below.
    app.stop_flags.with([&](auto& flags) {
        if (const auto it = flags.find(key); it != flags.end() && it->second) it->second->store(true);
    });
    const auto job_key = thread_key(key);
    app.jobs_by_thread.with([&](auto& jobs) {
        // A job that ended meanwhile keeps its final stage.
        if (const auto it = jobs.find(job_key); it != jobs.end() && it->second.status == "running") {
            it->second.thread_id = job_key;
            it->second.stage = "Stopping AI...";
        }
    });
    return state::structured({{"cancelling", true}, {"threadId", key}, {"job", job_snapshot_json(app, key)}});
}

}  // namespace ai
