// One AI job through Claude Code, Codex, Gemini CLI or the custom command,
// run inside the project folder: the prompt from the job's sections, the
// provider session resumed (and once started afresh when that fails), the
// output streamed into the job, and the files the tool created or changed.

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_job_parts.h"
#include "ai/engines/cli/cli_process.h"
#include "ai/jobs/prompt.h"
#include "ai/jobs/workspace_snapshot.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"
#include "styles/styles.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::int64_t kContextRadius = 45;
// A custom command's prompt up to this size is also given as {prompt}.
constexpr std::size_t kMaxCustomPromptArg = 3500;

// A setting read only when it is text, as it is.
std::string setting_text(const AiConfig& settings, const char* key, std::string fallback = "") {
    if (!settings.is_object()) return fallback;
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool is_stop(const common::Error& error) { return error.message.find("手动停止") != std::string::npos; }

// Everything the tool runs need of one job, prepared once.
struct CliJobPlan {
    const JobRun& run;
    fs::path root;
    PromptSections sections;
    bool may_edit = true;
    detail::Screenshots shots;
    ProgressFn progress;
};

// The whole output of Gemini CLI or a custom command is its reply.
struct TextTool {
    std::string start_failure;  // "Failed starting Gemini CLI ({})"
    std::string exit_failure;   // "Gemini CLI exited with code "
    std::string notice_label;   // leads a retry notice in the stage: "Gemini CLI"
};

common::Result<std::string> run_text_tool(const detail::CliCommand& command, const TextTool& tool, const CliJobPlan& plan) {
    detail::StreamTail joined;
    detail::ProgressThrottle progress(plan.progress);
    const auto process = detail::run_cli_process(
        command, plan.run.request.stop_flag,
        [&](std::string_view line) {
            if (!joined.empty()) joined.append("\n");
            joined.append(cli_providers::strip_ansi(line));
            progress.report("Streaming reply...", joined);
        },
        [&](std::string_view line) {
            if (const auto said = detail::retry_notice(line)) progress.stage(tool.notice_label + ": " + *said);
        });
    progress.flush(joined);
    if (process.end == detail::CliEnd::NotStarted) return common::Error{tool.start_failure + ": " + process.start_error};
    if (process.end == detail::CliEnd::Stopped) return common::Error{std::string(kStoppedByUser)};
    auto reply = state::trim(joined.text());
    if (process.exit_code != 0 && reply.empty()) {
        if (auto said = detail::standard_error_excerpt(process.standard_error); !said.empty()) return common::Error{std::move(said)};
        return common::Error{tool.exit_failure + std::to_string(process.exit_code)};
    }
    return reply;
}

common::Result<EngineOutcome> run_gemini(const CliJobPlan& plan) {
    const auto& req = plan.run.request;
    std::vector<std::string> args;
    if (plan.may_edit) args.emplace_back("--yolo");
    if (const auto model = state::trim(setting_text(req.settings, "geminiCliModel")); !model.empty())
        args.insert(args.end(), {"-m", model});
    args.insert(args.end(), {"-p", "Follow all instructions provided via stdin."});
    set_job_stage(*req.app, req.thread_id, "Running Google Gemini CLI...");
    const auto prompt = join_prompt_sections(plan.sections, true);
    detail::CliCommand command{req.engine.value, args, plan.root, prompt};
    command.env = gemini_cli_env();
    EngineOutcome outcome;
    outcome.reply = TRY(run_text_tool(command,
                                      {"Failed starting Gemini CLI (" + req.engine.value + ")", "Gemini CLI exited with code ",
                                       "Gemini CLI"},
                                      plan));
    return outcome;
}

common::Result<EngineOutcome> run_custom(const CliJobPlan& plan, RunWorkFolder& work) {
    const auto& req = plan.run.request;
    const auto prompt = join_prompt_sections(plan.sections, true);
    if (auto made = work.ensure(); !made.ok() && made.error().code == RunWorkFolder::kRefused) return made.release_error();
    const auto prompt_file = work.path() / "prompt.md";
    if (auto written = state::write_file_atomic(prompt_file, prompt); !written.ok())
        return common::Error{"Failed writing prompt file for Custom CLI: " + written.message()};
    // A NUL byte would cut the argument short in the system call: such a
    // prompt is only offered through its file.
    const bool inline_prompt = prompt.size() <= kMaxCustomPromptArg && prompt.find('\0') == std::string::npos;
    const auto value = inline_prompt ? prompt
                                     : "Read `" + state::path_text(prompt_file) +
                                           "` in this workspace first and follow all instructions inside.";
    const auto command = TRY(cli_providers::expand_custom_cli_template(req.engine.value, prompt_file, value, plan.root,
                                                                       setting_text(req.settings, "customCliModel")));
    set_job_stage(*req.app, req.thread_id, "Running Custom CLI (" + command.program + ")...");
    std::optional<std::string> input;
    if (!command.uses_prompt_placeholder) input = prompt;
    EngineOutcome outcome;
    outcome.reply = TRY(run_text_tool({command.program, command.args, plan.root, input},
                                      {"Failed starting Custom CLI `" + command.program + "`",
                                       "Custom CLI `" + command.program + "` exited with code ", "Custom CLI"},
                                      plan));
    return outcome;
}

// The outcome of a Claude Code or Codex turn, and whether it had to start
// afresh because the resumed session failed.
struct TurnOutcome {
    CliRunOutput output;
    bool started_fresh = false;
};

// A turn that resumed a provider session and failed for any reason but a
// stop is run once more without the session, with the history in its prompt.
template <typename Turn>
common::Result<TurnOutcome> with_fresh_start(const CliJobPlan& plan, CliTurn turn, std::string_view expired_stage,
                                             Turn run_turn) {
    const bool resumed = turn.resume.has_value();
    auto first = run_turn(turn);
    if (first.ok()) return TurnOutcome{first.release_value(), false};
    if (!resumed || is_stop(first.error())) return first.release_error();
    set_job_stage(*plan.run.request.app, plan.run.request.thread_id, expired_stage);
    turn.prompt = join_prompt_sections(plan.sections, true);
    turn.resume.reset();
    auto fresh = TRY(run_turn(turn));
    TurnOutcome outcome{{}, true};
    outcome.output.reply = merge_cli_run_result(std::move(fresh), outcome.output.session_id, outcome.output.usage);
    return outcome;
}

CliTurn base_turn(const CliJobPlan& plan, const std::string& session) {
    const auto& req = plan.run.request;
    CliTurn turn;
    turn.program = req.engine.value;
    turn.cwd = plan.root;
    turn.read_only = !plan.may_edit;
    turn.agent_mode = setting_text(req.settings, "agyAgentMode", "auto");
    if (!session.empty()) turn.resume = session;
    turn.prompt = join_prompt_sections(plan.sections, session.empty());
    turn.stop = req.stop_flag;
    turn.progress = plan.progress;
    return turn;
}

// A resumed turn that names no session goes on in the one it resumed;
// after a fresh start only the new turn's session counts.
std::optional<std::string> session_after(const TurnOutcome& turn, const std::string& resumed) {
    if (turn.output.session_id || turn.started_fresh || resumed.empty()) return turn.output.session_id;
    return resumed;
}

common::Result<EngineOutcome> run_claude(const CliJobPlan& plan) {
    const auto& req = plan.run.request;
    const auto session = state::trim(req.claude_session_id);
    auto turn = base_turn(plan, session);
    turn.model = setting_text(req.settings, "claudeCliModel");
    const auto done = TRY(with_fresh_start(plan, std::move(turn), "Claude session expired, starting fresh with context...",
                                           [](const CliTurn& t) { return run_claude_chat_turn(t); }));
    EngineOutcome outcome;
    outcome.reply = done.output.reply;
    outcome.usage = done.output.usage;
    outcome.claude_session_id = session_after(done, session);
    return outcome;
}

common::Result<EngineOutcome> run_codex(const CliJobPlan& plan, RunWorkFolder& work) {
    const auto& req = plan.run.request;
    // The reply file goes into the run folder; one that cannot be made is
    // no failure (the streamed reply stands in), one that is refused is.
    if (auto made = detail::ensure_if_possible(work); !made.ok()) return made.release_error();
    const auto session = state::trim(req.codex_thread_id);
    auto turn = base_turn(plan, session);
    turn.work_folder = work.path();
    turn.images = plan.shots.images;
    const auto configured = setting_text(req.settings, "codexCliModel");
    const auto done = TRY(with_fresh_start(plan, std::move(turn), "Codex session expired, starting fresh with context...",
                                           [&configured](const CliTurn& t) { return run_codex_chat_turn_with_retry(t, configured); }));
    EngineOutcome outcome;
    outcome.reply = done.output.reply;
    outcome.usage = done.output.usage;
    outcome.codex_thread_id = session_after(done, session);
    return outcome;
}

common::Result<EngineOutcome> run_tool(const CliJobPlan& plan, RunWorkFolder& work) {
    switch (plan.run.request.engine.kind) {
        case EngineKind::ClaudeCli: return run_claude(plan);
        case EngineKind::CodexCli: return run_codex(plan, work);
        case EngineKind::GeminiCli: return run_gemini(plan);
        case EngineKind::CustomCli: return run_custom(plan, work);
        default: break;
    }
    return common::Error{"Not a command-line engine: " + std::string(engine_info(plan.run.request.engine.kind).display_name) + "."};
}

}  // namespace

common::Result<EngineOutcome> run_cli_job(const JobRun& run) {
    const auto& req = run.request;
    CliJobPlan plan{run, project_root_of(req.target), {}, true, {}, chat_job_progress(*req.app, req.thread_id)};
    const auto before = snapshot_workspace_texts(plan.root);

    EngineOutcome outcome;
    {
        RunWorkFolder work(plan.root, new_run_folder_name(req.thread_id));
        plan.shots = TRY(detail::copy_screenshots(work, req.annotations));
        const bool annotated = req.annotations.is_array() && !req.annotations.empty();
        plan.sections.request = format_annotations_for_prompt(req.target, req.annotations, req.message, plan.shots.names);
        if (annotated && !state::is_dir(req.target))
            plan.sections.context = build_smart_synctex_context(req.target, req.annotations, kContextRadius, 0);
        if (const auto h = req.history.is_array() ? format_chat_history(req.history) : std::string(); !h.empty())
            plan.sections.history = "Recent conversation context:\n" + h + "\n";
        plan.sections.styles = styles::build_active_styles_prompt_block(req.app->data_dir);
        const auto mode = detail::job_mode(req.review_mode, req.settings);
        plan.sections.instruction = std::string(mode.instruction);
        plan.may_edit = mode.may_edit;
        outcome = TRY(run_tool(plan, work));
    }  // the run folder goes here, before the project is looked at again

    auto changes = compare_workspace_snapshots(before, snapshot_workspace_texts(plan.root));
    outcome.pre_run_texts = std::move(changes.changed_before);
    outcome.changed_files = std::move(changes.created);
    return outcome;
}

common::Result<EngineOutcome> run_cli_engine(const JobRun& run) {
    set_job_stage(*run.request.app, run.request.thread_id, "Running " + run.usage_label + "...");
    return run_cli_job(run);
}

}  // namespace ai
