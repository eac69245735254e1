// One AI job through the agy tool: it works as an agent in the project
// folder, may edit files in place and keeps its own conversation, which the
// job resumes by id and, when that fails, replaces once by a fresh one.

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_job_parts.h"
#include "ai/jobs/prompt.h"
#include "ai/jobs/workspace_snapshot.h"
#include "state/paths.h"
#include "state/text.h"
#include "styles/styles.h"

namespace ai {

namespace {

// Handed to build_smart_synctex_context as it is; prepare_prompt is the one place that uses it.
constexpr std::int64_t kContextRadius = 45;
constexpr std::string_view kSignInFailure =
    "Antigravity CLI (agy) 未登录或登录已过期，请点击设置中的 Launch Antigravity CLI Sign-In 完成认证。";

// Plain case-sensitive substring search. Both callers lower-case the text first, so the words
// given here must be lower case or they cannot match.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

struct AgyPrompt {
    std::string text;
    std::vector<std::string> options;  // build_agy_args of the job
};

// Builds what both possible runs of a job share. The options leave out --conversation and -p,
// which run_agy_job adds itself, so that a retry can reuse them without the old id. Screenshots
// are copied into the run folder and the request names the copies, so `work` has to stay alive
// until the tool has ended.
common::Result<AgyPrompt> prepare_prompt(const JobRun& run, const fs::path& root, RunWorkFolder& work,
                                         const std::string& conversation) {
    const auto& req = run.request;
    const auto shots = TRY(detail::copy_screenshots(work, req.annotations));
    const auto request = format_annotations_for_prompt(req.target, req.annotations, req.message, shots.names);
    const bool annotated = req.annotations.is_array() && !req.annotations.empty();
    // Source context needs a single annotated file: for a folder target or a request without
    // annotations it stays empty, and only blank lines remain in the prompt.
    const auto context =
        annotated && !state::is_dir(req.target) ? build_smart_synctex_context(req.target, req.annotations, kContextRadius, 0) : "";
    const auto mode = detail::job_mode(req.review_mode, req.settings);
    const auto styles_block = styles::build_active_styles_prompt_block(req.app->data_dir);

    std::string prefix;
    // A conversation that is resumed already holds the earlier turns, so the history goes in only
    // when there is no id. If resuming fails, run_agy_job puts the history in front itself, so it
    // does not appear twice.
    if (conversation.empty() && req.history.is_array() && !req.history.empty()) {
        if (const auto h = format_chat_history(req.history); !h.empty())
            prefix = "Previous conversation context in this thread:\n" + h + "\n\nCurrent turn:\n";
    }
    AgyPrompt prompt;
    prompt.text = prefix + request + "\n\n" + context + "\n\n";
    if (!styles_block.empty()) prompt.text += styles_block + "\n\n";
    prompt.text += mode.instruction;

    const auto effort = config_string_or(req.settings, "agyEffort", "medium");
    const auto model = config_string_or(req.settings, "agyModel", "");
    const auto agent_mode = config_string_or(req.settings, "agyAgentMode", "auto");
    // The review mode outranks the setting: a job that may not edit gets "plan" even with
    // agyAgentMode "auto". A job that may edit gets "auto" for "auto" and "accept-edits" for any
    // other value.
    const std::string agy_mode = !mode.may_edit ? "plan" : agent_mode == "auto" ? "auto" : "accept-edits";
    prompt.options = build_agy_args(agy_mode, effort, model, detail::extra_folder(req.workspace_folder, root));
    return prompt;
}

// A resumed conversation that agy no longer knows shows up as an error
// that names it.
bool resume_failed(const AgyStreamResult& result, const std::string& conversation) {
    // A run that left any text counts as answered, even with a failing exit code, and is not
    // repeated. Without an id nothing was resumed, so there is nothing to replace.
    if (result.exit_code == 0 || conversation.empty() || !state::trim(result.reply).empty()) return false;
    const auto why = state::ascii_lower(join_reply_parts(result.error_message, result.standard_error, result.error_line));
    return contains_any(why, {"conversation", "not found", "unknown", "invalid", "resume"});
}

}  // namespace

common::Result<EngineOutcome> run_agy_job(const JobRun& run) {
    const auto& req = run.request;
    const auto root = project_root_of(req.target);
    // Taken before the run folder exists, just as the second snapshot is taken after it has gone,
    // so the job's own files do not show up as changes to the project.
    const auto before = snapshot_workspace_texts(root);
    const std::string conversation = state::trim(req.agy_conversation_id);
    const auto progress = chat_job_progress(*req.app, req.thread_id);
    const std::string& program = req.engine.value;

    AgyStreamResult result;
    {
        RunWorkFolder work(root, new_run_folder_name(req.thread_id));
        const auto prompt = TRY(prepare_prompt(run, root, work, conversation));
        auto args = prompt.options;
        if (!conversation.empty()) {
            args.emplace_back("--conversation");
            args.push_back(conversation);
        }
        // The prompt goes last, as the value that belongs to -p, so every other option has to be
        // added before this.
        args.emplace_back("-p");
        args.push_back(TRY(detail::prompt_argument(work, prompt.text)));
        result = TRY(run_agy_streaming(program, args, root, conversation, req.stop_flag, progress));

        // The second result is not tested again, so a job starts the tool at most twice. Both runs
        // share the run folder, and with it the screenshots that the prompt names.
        if (resume_failed(result, conversation)) {
            const auto history = req.history.is_array() ? format_chat_history(req.history) : std::string();
            const auto fresh_prompt = history.empty() ? prompt.text
                                                      : "Previous conversation history (reconstructed because prior CLI "
                                                        "session could not be resumed):\n" +
                                                            history + "\n\nCurrent turn:\n" + prompt.text;
            auto fresh_args = prompt.options;
            fresh_args.emplace_back("-p");
            fresh_args.push_back(TRY(detail::prompt_argument(work, fresh_prompt)));
            // The empty id matters: the reader starts its result with the id it is given, so the
            // old one would be stored again if the new stream named none.
            result = TRY(run_agy_streaming(program, fresh_args, root, "", req.stop_flag, progress));
            // The note tells the user that history was put in again, so it is added only when
            // there was history and the fresh run really answered.
            if (result.exit_code == 0 && !history.empty() && !state::trim(result.reply).empty())
                result.reply = "> *[CLI 会话已重新连接，已自动注入本地历史上下文]*\n\n" + result.reply;
        }
    }  // the run folder goes here, before the project is looked at again

    // A failing exit code alone is no error: with some reply text the job goes on to its outcome.
    // The checks run from the specific to the general: sign-in, then the tool's own words, then
    // the bare exit code.
    if (result.exit_code != 0 && state::trim(result.reply).empty()) {
        // Colour codes of the tool's standard error would reach the chat as they are.
        const auto why = state::trim(cli_providers::strip_ansi(
            join_reply_parts(result.error_message, result.standard_error, result.error_line)));
        if (contains_any(state::ascii_lower(why), {"auth", "login", "sign in", "unauthenticated", "credentials"}))
            return common::Error{std::string(kSignInFailure)};
        if (!why.empty()) return common::Error{state::utf8_prefix(why, 600)};
        return common::Error{"agy exited with code " + std::to_string(result.exit_code)};
    }

    // Compares the project with the state before the first run, so edits made by a failed resume
    // attempt are counted along with those of the retry.
    auto changes = compare_workspace_snapshots(before, snapshot_workspace_texts(root));
    EngineOutcome outcome;
    outcome.reply = std::move(result.reply);
    outcome.pre_run_texts = std::move(changes.changed_before);
    outcome.changed_files = std::move(changes.created);
    // Left unset when the stream gave no id, so that an empty string is not passed on as a
    // conversation.
    if (!result.conversation_id.empty()) outcome.agy_conversation_id = std::move(result.conversation_id);
    outcome.usage = std::move(result.usage);
    return outcome;
}

common::Result<EngineOutcome> run_agy_engine(const JobRun& run) {
    set_job_stage(*run.request.app, run.request.thread_id, "Running Antigravity CLI (agy)...");
    return run_agy_job(run);
}

}  // namespace ai
