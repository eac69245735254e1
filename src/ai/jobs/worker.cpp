// The worker thread of one chat job.

#include <exception>

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/job.h"

namespace ai {

using json = nlohmann::json;

namespace {

// A request in "suggest" review mode proposes whatever the settings say, so "suggest" with
// applyMode "direct" gives "propose". Otherwise the setting's text is passed on unchecked, and
// "direct" covers a missing or non-text one.
std::string apply_mode_of(const ChatJobRequest& req) {
    if (req.review_mode == "suggest") return "propose";
    if (req.settings.is_object() && req.settings.contains("applyMode") && req.settings["applyMode"].is_string())
        return req.settings["applyMode"].get<std::string>();
    return "direct";
}

}  // namespace

// Records the failure twice: as an assistant message marked isError in the thread, then on the job
// record, which turns to "error" only after the reply call.
void fail_chat_job(const ChatJobRequest& req, std::string_view usage_label, std::string_view error) {
    req.app->quota_cache.set(std::nullopt);
    // One clock reading serves both the message's id and its "ts"; finished_at takes its own,
    // later one.
    const double now = chat_now();
    json message = {{"id", record_id("msg_", now)},
                    {"role", "assistant"},
                    {"text", "⚠ " + std::string(error)},
                    {"isError", true},
                    {"provider", usage_label},
                    {"ts", now}};
    record_chat_reply(*req.app, req.project_root, req.target, req.thread_id, std::move(message), std::nullopt,
                      std::nullopt, std::nullopt);
    edit_job_record(*req.app, req.thread_id, [&](state::AiJob& job) {
        job.status = "error";
        job.stage = "Failed";
        job.error = std::string(error);
        job.stream_text.clear();
        job.finished_at = chat_now();
    });
}

void run_chat_job_thread(ChatJobRequest request) {
    if (request.sent_thread) {
        // The messages before the one sent: those cut from the thread's front, then all but its last.
        auto history = std::move(request.cut_messages);
        // The non-empty check guards end() - 1. With cut messages a, b and thread messages c, d,
        // the history becomes a, b, c.
        if (const auto it = request.sent_thread->find("messages"); it != request.sent_thread->end() && it->is_array() && !it->empty())
            history.insert(history.end(), it->begin(), it->end() - 1);
        request.history = std::move(history);
        request.sent_thread.reset();
    }
    const auto kind = request.engine.kind;
    const auto& info = engine_info(kind);
    // Built outside the try block because the failure path below still needs its usage_label.
    JobRun run{request,
               apply_mode_of(request),
               provider_usage_label(kind, request.settings),
               std::string(info.provider_id),
               std::string(info.display_name),
               engine_model(kind, request.settings)};
    std::string error;
    try {
        auto done = run_ai_job(run);
        // Success leaves here, so fail_chat_job runs only for a returned error or a caught
        // std::exception.
        if (done.ok()) return;
        error = done.message();
    } catch (const std::exception& e) {
        // Modules convert library exceptions themselves; reaching this is a bug.
        error = std::string("Internal error in the AI job: ") + e.what();
    }
    fail_chat_job(request, run.usage_label, error);
}

}  // namespace ai
