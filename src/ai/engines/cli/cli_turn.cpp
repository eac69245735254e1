/*
 * Runs one turn of a command-line tool as a child process and turns its end into a reply or an
 * error. `run_turn` comes first: it passes lines to the caller's reader and returns the exit code
 * and standard error. The caller then gathers its reader's output and gives both to `settle_turn`,
 * which picks the outcome.
 */
#include "ai/engines/cli/cli_turn.h"

#include "ai/engines/cli/cli_process.h"
#include "state/text.h"

namespace ai::detail {

common::Result<TurnExit> run_turn(const CliTurn& turn, std::string_view tool, const std::vector<std::string>& args,
                                  std::string_view start_stage, const TurnReading& reading) {
    if (turn.progress) turn.progress(start_stage, "");
    // The prompt is fed from the loop that reads the output, so a tool that
    // prints before it has read a long prompt cannot stall the run.
    CliCommand command{turn.program, args, turn.cwd, turn.prompt};
    command.work_done = reading.work_done;
    const auto process = run_cli_process(
        command, turn.stop,
        [&](std::string_view raw) {
            // Readers may rely on a line having at least one character. It lives only for this
            // call, so they must copy what they keep.
            const auto line = state::trim(raw);
            if (!line.empty()) reading.on_line(line);
        },
        reading.on_error_line);
    if (process.end == CliEnd::NotStarted)
        return common::Error{"Failed starting " + std::string(tool) + " CLI (" + turn.program + "): " + process.start_error};
    if (process.end == CliEnd::Stopped) return common::Error{std::string(kStoppedByUser)};
    return TurnExit{process.exit_code, process.standard_error};
}

common::Result<CliRunOutput> settle_turn(std::string_view tool, const TurnExit& exit, CliRunOutput output,
                                         std::string_view reported_error) {
    // With an exit of 0 even a blank reply passes, and a reported error is dropped.
    if (exit.exit_code == 0 || !state::is_blank(output.reply)) return output;
    if (!reported_error.empty()) return common::Error{failure_excerpt(reported_error)};
    if (auto said = standard_error_excerpt(exit.standard_error); !said.empty()) return common::Error{std::move(said)};
    return common::Error{std::string(tool) + " CLI exited with code " + std::to_string(exit.exit_code)};
}

}  // namespace ai::detail
