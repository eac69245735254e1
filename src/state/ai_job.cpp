/*
 * Makes the starting record of a job and turns a record into JSON, where an id not yet set is
 * written as null rather than left out.
 */
#include "state/ai_job.h"

#include <cmath>

#include "common/backend_texts.h"

namespace state {

AiJob new_ai_job(const std::string& thread_key) {
    AiJob job;
    job.thread_id = thread_key;
    return job;
}

nlohmann::json ai_job_to_json(const AiJob& job) {
    // JSON has no NaN or infinity, so such a time becomes null; the default 0 stays a number.
    auto time = [](double t) { return std::isfinite(t) ? nlohmann::json(t) : nlohmann::json(nullptr); };
    nlohmann::json record = {
        {"id", job.id ? nlohmann::json(*job.id) : nlohmann::json(nullptr)},
        {"threadId", job.thread_id},
        {"status", job.status},
        {"stage", job.stage},
        {"providerUsed", job.provider_used},
        {"changedFiles", job.changed_files},
        {"summaryShort", job.summary_short},
        {"replyText", job.reply_text},
        {"streamText", job.stream_text},
        {"error", job.error},
        {"startedAt", time(job.started_at)},
        {"finishedAt", time(job.finished_at)},
    };
    common::add_text_code(record, "stage");
    common::add_text_code(record, "error");
    return record;
}

}  // namespace state
