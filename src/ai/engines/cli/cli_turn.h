#pragma once
// The run that Claude Code and Codex turns share: one child per turn, the
// prompt on standard input, the output read line by line by the tool's own
// reader, and the outcome settled by one rule.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/engines/cli/cli_engines.h"

namespace ai::detail {

/// What a finished turn's child left besides what its reader collected.
struct TurnExit {
    int exit_code = -1;
    std::string standard_error;
};

/// What a turn's reader is handed while the child runs.
struct TurnReading {
    std::function<void(std::string_view line)> on_line;        // trimmed, non-empty output lines
    std::function<void(std::string_view line)> on_error_line;  // standard error lines
    std::function<bool()> work_done;                           // see `CliCommand::work_done`
};

/// Reports the start stage, runs `program` with the arguments in the turn's
/// folder with the prompt on standard input, and hands its lines to the
/// reader. Fails with "Failed starting {tool} CLI ({program}): {error}" or
/// the stop message.
common::Result<TurnExit> run_turn(const CliTurn& turn, std::string_view tool, const std::vector<std::string>& args,
                                  std::string_view start_stage, const TurnReading& reading);

/// A turn's outcome: success when the child exited with 0 or the reply is
/// not blank; else the tool's reported error, what its standard error says
/// (`standard_error_excerpt`), or "{tool} CLI exited with code {}".
common::Result<CliRunOutput> settle_turn(std::string_view tool, const TurnExit& exit, CliRunOutput output,
                                         std::string_view reported_error);

}  // namespace ai::detail
