#pragma once
// The readers of the provider tools' JSON-lines output on their own: fed a
// whole output's lines instead of a running child's, for the fuzz targets.

#include <string>
#include <vector>

#include "ai/engines/cli/cli_engines.h"

namespace ai::detail {

/// What a turn's reader made of its output.
struct ReadTurn {
    CliRunOutput output;
    std::string reported_error;
};

/// Claude Code's stream-json lines, as a turn's run hands them over
/// (trimmed, none empty).
ReadTurn read_claude_lines(const std::vector<std::string>& lines);

/// Codex's JSON event lines (the same), with `reply_file` standing for the
/// text of the reply file it writes.
ReadTurn read_codex_lines(const std::vector<std::string>& lines, std::string reply_file);

/// agy's stream-json lines as the child printed them, of a run that ended
/// with exit code 0.
AgyStreamResult read_agy_lines(const std::vector<std::string>& lines);

}  // namespace ai::detail
