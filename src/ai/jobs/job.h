#pragma once
// One AI job: the request that starts it, the record it keeps in the job
// table while it runs, the worker and the job body.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/engines/engine.h"
#include "cli_providers/cli_providers.h"
#include "common/result.h"
#include "state/ai_job.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// The stop message of a run that the user stopped; callers recognise a
/// stop by the part "手动停止".
inline constexpr std::string_view kStoppedByUser = "已手动停止 AI 生成。";

/// The most of a streamed text a job record holds, so that an answer that
/// carries job records stays small whatever a tool prints.
inline constexpr std::size_t kShownStreamBytes = 64 * 1024;

/// Leads a streamed text whose earlier part was dropped.
inline constexpr std::string_view kEarlierOutputLeftOut = "[… earlier output left out, only the last part is kept …]\n";

/// The text as a job record holds it: whole up to `limit` bytes, else its
/// last part (from a character's start) after `kEarlierOutputLeftOut`.
std::string shown_stream_text(std::string_view text, std::size_t limit = kShownStreamBytes);

/// Everything one chat job needs, moved to its worker thread.
struct ChatJobRequest {
    AiEngine engine;
    fs::path project_root;
    std::string thread_id;
    fs::path target;                   // the PDF or file; the project root when none
    nlohmann::json annotations = nlohmann::json::array();  // whole records, in the PDF's order
    std::string message;               // trimmed; may be empty
    nlohmann::json history = nlohmann::json::array();      // messages before this one, oldest first
    /// The thread as the message left it, and the messages cut from its
    /// front to keep its limit: the worker takes `history` from them, so
    /// that the answer does not wait for the copy.
    std::shared_ptr<const nlohmann::json> sent_thread;
    nlohmann::json cut_messages = nlohmann::json::array();
    std::string agy_conversation_id;
    std::string claude_session_id;
    std::string codex_thread_id;
    std::string review_mode = "auto";  // "auto" or "suggest"
    std::optional<fs::path> workspace_folder;
    state::AppStatePtr app;
    state::SharedFlag stop_flag;
    AiConfig settings;
};

/// A request with the values the worker derives before the run.
struct JobRun {
    const ChatJobRequest& request;
    std::string apply_mode;    // "direct" or "propose"
    std::string usage_label;
    std::string provider_id;
    std::string display_name;
    std::string model;

    bool stop_requested() const { return request.stop_flag && request.stop_flag->load(); }
};

/// What an engine hands back, whatever kind it is.
struct EngineOutcome {
    std::string reply;
    /// Files the engine changed in place: relPath -> their bytes before the
    /// run (command-line engines only).
    std::map<std::string, std::string> pre_run_texts;
    /// Files the engine created (command-line engines only).
    std::vector<std::string> changed_files;
    std::optional<std::string> agy_conversation_id;
    std::optional<std::string> claude_session_id;
    std::optional<std::string> codex_thread_id;
    std::optional<cli_providers::UsageRecord> usage;
    /// `AppState::project_saves`' mark taken before the engine ran: later
    /// saves are the user's, not the engine's.
    std::uint64_t saves_before = 0;
};

/// The text trimmed when it is 1 to 80 bytes of A-Z, a-z, 0-9, "-" and "_"; else "".
std::string sanitize_id(std::string_view text);

/// The job-table key of a thread id: `sanitize_id`, or "__default__".
std::string thread_key(std::string_view thread_id);

/// Runs `edit` on the thread's job record under the job table's lock,
/// creating an idle record for a key that has none; threadId is set to the key.
void edit_job_record(state::AppState& app, std::string_view thread_id, const std::function<void(state::AiJob&)>& edit);

/// Progress setters; each creates an idle record for a key that has none.
void set_job_progress(state::AppState& app, std::string_view thread_id, std::string_view stage, std::string_view stream);
void set_job_stage(state::AppState& app, std::string_view thread_id, std::string_view stage);
/// Sets the stage "Streaming reply..." and the stream text (also when empty).
void set_job_stream_text(state::AppState& app, std::string_view thread_id, std::string_view text);

/// Adds `count` to a non-negative integer field, saturating at 2^64 - 1; any
/// other stored value counts as 0.
void add_usage_counter(nlohmann::json& object, std::string_view field, std::uint64_t count);

/// The job of a thread (the last started one for an empty or invalid id)
/// with "runningThreadIds" and "jobsByThread", from one locked view.
nlohmann::json job_snapshot_json(state::AppState& app, std::optional<std::string_view> thread_id);

/// The keys of every running job.
std::vector<std::string> running_thread_ids(state::AppState& app);

/// True when the job stored under exactly this key is "running".
bool job_is_running(state::AppState& app, std::string_view key);

/// The project folder of a job's target: the folder itself, else the folder
/// of its project's main file; canonical when it exists.
fs::path project_root_of(const fs::path& target);

/// The worker body of one chat job; never fails.
void run_chat_job_thread(ChatJobRequest request);

/// The body of one AI job: the engine run, then its reply applied and
/// recorded. The error is the text the worker reports.
common::Status run_ai_job(const JobRun& run);

/// The second half of a job: what the engine's outcome changes in the
/// project (edits undone or snapshotted, reply blocks applied, recompile),
/// the usage, the assistant message and the finished record.
common::Status finish_ai_job(const JobRun& run, const EngineOutcome& outcome);

/// The worker's failure bookkeeping: the "⚠" message in the thread and the
/// job in status "error".
void fail_chat_job(const ChatJobRequest& request, std::string_view usage_label, std::string_view error);

}  // namespace ai
