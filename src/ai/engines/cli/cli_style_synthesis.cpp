// The writing-style assistant's request on the provider command-line
// tools: one combined prompt, the run's own work folder as the tool's
// workspace, the stop flag read as the tool prints.

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_process.h"
#include "ai/settings/config.h"
#include "common/backend_texts.h"
#include "ai/engines/style_synthesis.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

namespace {

// Compared with the prompt's size in bytes: a prompt of exactly 3500 still travels in the argument
// itself, while one of 3501 is replaced by a sentence that points to the prompt file.
constexpr std::size_t kCustomPromptArgLimit = 3500;

// The returned callback holds `run` by reference, so it must not outlive the run. A run without a
// progress callback yields an empty function, which the throttle and `run_turn` test for before
// reporting.
ProgressFn progress_of(const StyleSynthesisRun& run) {
    if (!run.progress) return {};
    return [&run](std::string_view stage, std::string_view stream) {
        run.progress(std::string(stage), std::string(stream));
    };
}

// The tool's current folder and its work folder are the same here, so files it writes by relative
// name land where the run looks for them.
CliTurn style_turn(const StyleSynthesisRun& run, std::string model) {
    CliTurn turn;
    turn.program = run.engine.value;
    turn.prompt = run.combined;
    turn.cwd = run.work_folder;
    turn.work_folder = run.work_folder;
    turn.model = std::move(model);
    turn.stop = run.stop_flag;
    turn.progress = progress_of(run);
    return turn;
}

std::string exit_code_text(int code) { return std::to_string(code); }

// The Gemini CLI and the custom command: every output line kept, the reply
// their join; a failed exit without a reply fails with what the tool said.
common::Result<std::string> run_line_tool(const StyleSynthesisRun& run, const detail::CliCommand& command,
                                          const std::string& start_failure, const std::string& exit_failure,
                                          const std::string& notice_label) {
    detail::StreamTail stream;
    detail::ProgressThrottle throttle(progress_of(run));
    const auto ended = detail::run_cli_process(
        command, run.stop_flag,
        [&](std::string_view line) {
            // The separator goes in front of a line and only once there is text, so leading empty
            // lines vanish while inner ones stay: "", "a", "", "b" becomes "a\n\nb".
            if (!stream.empty()) stream.append("\n");
            stream.append(cli_providers::strip_ansi(line));
            throttle.report("Streaming reply...", stream);
        },
        [&](std::string_view line) {
            // Only retry notices reach the stage text; the other error lines are still kept by
            // `run_cli_process` and serve the failure excerpt below.
            if (const auto said = detail::retry_notice(line)) throttle.stage(notice_label + ": " + *said);
        });
    if (ended.end == detail::CliEnd::NotStarted) return common::Error{start_failure + ended.start_error};
    // A stop discards what was streamed so far, so this test has to come before the reply is
    // looked at.
    if (ended.end == detail::CliEnd::Stopped) return common::Error{std::string(kStoppedByUser)};
    // The throttle may still hold back the newest text of a large stream; without this the display
    // would end on an older state.
    throttle.flush(stream);
    auto reply = state::trim(stream.text());
    // A non-empty reply outweighs a failed exit code, and an exit with 0 succeeds even when the
    // reply is empty.
    if (ended.exit_code == 0 || !reply.empty()) return reply;
    if (auto said = detail::standard_error_excerpt(ended.standard_error); !said.empty()) return common::Error{std::move(said)};
    return common::Error{exit_failure + exit_code_text(ended.exit_code)};
}

}  // namespace

common::Result<std::string> synthesize_with_claude(const StyleSynthesisRun& run) {
    auto output = TRY(run_claude_style_synthesis(style_turn(run, config_string_or(run.config, "claudeCliModel", ""))));
    return std::move(output.reply);
}

common::Result<std::string> synthesize_with_codex(const StyleSynthesisRun& run) {
    // The model is left empty in the turn because `run_codex_with_retry` sets it from the
    // configured name, and may replace it for a second attempt.
    auto output = TRY(run_codex_with_retry(style_turn(run, ""), config_string_or(run.config, "codexCliModel", ""),
                                           run_codex_style_synthesis));
    return std::move(output.reply);
}

common::Result<std::string> synthesize_with_agy(const StyleSynthesisRun& run) {
    std::error_code ec;
    // A file left by an earlier run would otherwise be read below as this run's reply. The error
    // code is ignored, since having no such file is the normal case.
    fs::remove(run.work_folder / "style_output.md", ec);
    auto args = build_agy_args("accept-edits", config_string_or(run.config, "agyEffort", "medium"),
                               config_string_or(run.config, "agyModel", ""), std::nullopt);
    // Added only when the built list lacks it, so the option is not passed twice.
    if (std::find(args.begin(), args.end(), "--disable-slash-commands") == args.end())
        args.emplace_back("--disable-slash-commands");
    // "-p" takes the next argument as its value, so nothing may be inserted between these two
    // lines.
    args.emplace_back("-p");
    args.push_back(TRY(prompt_arg_or_file(run.work_folder / kWorkFolderName, run.combined)));
    run.report("Running Antigravity CLI (agy)...");

    AgyStreamOptions options;
    options.streaming_stage = "AI 正在生成...";
    options.stop_message = std::string(common::texts::kStyleAssistStopped.text);
    auto ran = TRY(run_agy_streaming(run.engine.value, args, run.work_folder, "", run.stop_flag, progress_of(run),
                                     options));
    std::string reply;
    // The file is preferred to the streamed reply; a missing, unreadable or blank file falls back
    // to what was streamed.
    if (auto file = state::read_file(run.work_folder / "style_output.md"); file.ok() && !state::is_blank(file.value()))
        reply = file.release_value();
    else reply = std::move(ran.reply);
    // The exit code decides only when both sources gave nothing. With no error text either, an
    // exit with 3 reads "agy exited with code 3".
    if (ran.exit_code != 0 && state::is_blank(reply)) {
        auto why = join_reply_parts(ran.error_message, ran.standard_error, ran.error_line);
        if (why.empty()) why = "agy exited with code " + exit_code_text(ran.exit_code);
        return common::Error{why};
    }
    return reply;
}

common::Result<std::string> synthesize_with_gemini_cli(const StyleSynthesisRun& run) {
    detail::CliCommand command;
    command.program = run.engine.value;
    // The setting is trimmed first, so one made of spaces counts as unset and "-m" is left out.
    if (const auto model = state::trim(config_string_or(run.config, "geminiCliModel", "")); !model.empty())
        command.args = {"-m", model};
    command.args.insert(command.args.end(), {"-p", "Follow all instructions provided via stdin."});
    command.cwd = run.work_folder;
    // The whole prompt goes through standard input, which keeps its length out of the argument
    // list; "-p" carries just a fixed sentence.
    command.stdin_data = run.combined;
    command.env = gemini_cli_env();
    run.report("Running Google Gemini CLI...");
    return run_line_tool(run, command, "Failed starting Gemini CLI (" + run.engine.value + "): ",
                         "Gemini CLI exited with code ", "Gemini CLI");
}

common::Result<std::string> synthesize_with_custom_cli(const StyleSynthesisRun& run) {
    std::error_code ec;
    fs::create_directories(run.work_folder, ec);
    const fs::path prompt_file = run.work_folder / "prompt.md";
    // The file is written for short prompts too, because the template expansion is given its path
    // whatever form the prompt argument takes.
    if (auto written = state::write_file_atomic(prompt_file, run.combined); !written.ok())
        return common::Error{"Failed writing prompt file for Custom CLI: " + written.message()};
    const std::string prompt_arg =
        run.combined.size() > kCustomPromptArgLimit
            ? "Read `" + state::path_to_string(prompt_file) + "` in this workspace first and follow all instructions inside."
            : run.combined;
    const auto expanded = TRY(cli_providers::expand_custom_cli_template(
        run.engine.value, prompt_file, prompt_arg, run.work_folder, config_string_or(run.config, "customCliModel", "")));
    detail::CliCommand command;
    command.program = expanded.program;
    command.args = expanded.args;
    command.cwd = run.work_folder;
    // When the template has no place for the prompt, the tool gets it on standard input; otherwise
    // standard input stays the null device.
    if (!expanded.uses_prompt_placeholder) command.stdin_data = run.combined;
    run.report("Running Custom CLI (" + expanded.program + ")...");
    return run_line_tool(run, command, "Failed starting Custom CLI `" + expanded.program + "`: ",
                         "Custom CLI `" + expanded.program + "` exited with code ", "Custom CLI");
}

}  // namespace ai
