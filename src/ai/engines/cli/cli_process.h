#pragma once
// One provider tool as a child process: started through the process layer
// with the extended PATH, its standard output handed over line by line as
// text, the tail of its standard error kept, the stop flag watched while it
// runs (also while it prints nothing), and its whole process group killed
// on a stop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/engines/cli/cli_engines.h"
#include "state/app_state.h"

namespace ai::detail {

/// How a provider tool was started.
struct CliCommand {
    std::string program;
    std::vector<std::string> args;
    fs::path cwd;
    /// Fed to standard input from the loop that reads the output; none:
    /// standard input is the null device.
    std::optional<std::string> stdin_data;
    /// Variables set (a value) or removed (none) for this child only.
    std::map<std::string, std::optional<std::string>> env = {};
    /// Asked while the tool runs: true once its work is complete, so a tool
    /// that lingers afterwards is ended and counts as having exited with 0.
    std::function<bool()> work_done = {};
};

enum class CliEnd { Finished, Stopped, NotStarted };

struct CliProcessResult {
    CliEnd end = CliEnd::Finished;
    std::string start_error;     // NotStarted: the system's error text
    int exit_code = -1;          // -1 when ended by a signal
    std::string standard_error;  // lossy UTF-8, its last part only
};

/// Runs the tool to its end or to a stop. Each line of standard output
/// (lossy UTF-8, without its "\n" or "\r\n") goes to `on_line` unless the
/// stop flag is set by then; each line of standard error goes to
/// `on_error_line` as well as into the kept text; nothing is cut short by
/// bytes that are not UTF-8.
CliProcessResult run_cli_process(const CliCommand& command, const state::SharedFlag& stop,
                                 const std::function<void(std::string_view line)>& on_line,
                                 const std::function<void(std::string_view line)>& on_error_line = {});

/// A failure text bounded for showing: whole lines while they fit, a
/// single long line cut at a space, never inside a word or a link.
std::string failure_excerpt(std::string_view text);

/// What a tool's standard error says about its failure: colour codes, the
/// tool's own warnings, retry notices and stack frames left out when other
/// lines remain, the lines that name an error preferred, bounded as
/// `failure_excerpt`. Empty when nothing is left.
std::string standard_error_excerpt(std::string_view standard_error);

/// A line in which the tool says it retries or waits to reconnect, cleaned
/// and bounded for a stage text; none for any other line.
std::optional<std::string> retry_notice(std::string_view line);

/// The last part of a text that grows without bound (a tool's streamed
/// output): at most a fixed size is kept, and once an earlier part has been
/// dropped the text starts by saying so.
class StreamTail {
public:
    void append(std::string_view piece);
    void assign(std::string_view text);
    bool empty() const { return m_buffer.empty(); }
    /// The kept text, with the note at its start once something was dropped.
    std::string text() const;
    /// At most the last `bytes` bytes of the kept text, without copying (a
    /// progress report needs no more).
    std::string_view recent(std::size_t bytes) const;

private:
    std::string m_buffer;
    bool m_cut = false;
};

/// Progress of a growing stream text: the stage always goes through; once
/// the text is large, it goes with it at most every 100 ms, so that a long
/// stream costs linear time. Only the job's shown part of the text is sent.
class ProgressThrottle {
public:
    explicit ProgressThrottle(ProgressFn progress) : m_progress(std::move(progress)) {}
    void report(std::string_view stage, const StreamTail& stream);
    /// The stage alone, the stream text left as it is.
    void stage(std::string_view stage);
    /// Sends a held-back report with the stream text as it is now.
    void flush(const StreamTail& stream);

private:
    ProgressFn m_progress;
    std::string m_stage;
    std::chrono::steady_clock::time_point m_sent{};
    bool m_held = false;
};

}  // namespace ai::detail
