#pragma once
// The poll loop of `run`: a child's standard input fed and both its output
// streams drained from one loop, so that a child which prints a lot before
// it reads cannot deadlock us. Only the files of this folder include it.

#include <string>
#include <string_view>

#include "platform/process/process.h"

namespace platform::process::detail {

/// What the loop read, and why it stopped early if it did.
struct Streams {
    std::string out;
    std::string err;
    bool timed_out = false;  // the bound passed
    bool stopped = false;    // `should_stop` said so
};

/// Takes the child's pipe ends, writes `stdin_data` to its input (then
/// closes it) and reads both outputs until they close and the child has
/// ended, the bound passes or `should_stop` holds. Output lines go to the
/// callbacks as they complete; the last partial line when the loop ends.
/// Every pipe end is closed on return; the child is neither killed nor
/// reaped here.
Streams exchange_streams(Child& child, std::string_view stdin_data, const RunOptions& options);

/// Closes an open descriptor and marks it closed (-1).
void close_fd(int& fd);

}  // namespace platform::process::detail
