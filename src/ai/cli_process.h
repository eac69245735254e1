#pragma once
// One provider tool as a child process: started through the process layer
// with the extended PATH, its standard output handed over line by line as
// text, its standard error kept, the stop flag watched while it runs (also
// while it prints nothing), and its whole process group killed on a stop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/cli_engines.h"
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
};

enum class CliEnd { Finished, Stopped, NotStarted };

struct CliProcessResult {
    CliEnd end = CliEnd::Finished;
    std::string start_error;     // NotStarted: the system's error text
    int exit_code = -1;          // -1 when ended by a signal
    std::string standard_error;  // lossy UTF-8
};

/// Runs the tool to its end or to a stop. Each line of standard output
/// (lossy UTF-8, without its "\n" or "\r\n") goes to `on_line` unless the
/// stop flag is set by then; nothing is cut short by bytes that are not
/// UTF-8.
CliProcessResult run_cli_process(const CliCommand& command, const state::SharedFlag& stop,
                                 const std::function<void(std::string_view line)>& on_line);

/// The text cut to its first 600 characters, as failure texts are.
std::string failure_excerpt(std::string_view text);

/// Progress of a growing stream text: the stage always goes through; once
/// the text is large, it goes with it at most every 100 ms, so that a long
/// stream costs linear time.
class ProgressThrottle {
public:
    explicit ProgressThrottle(ProgressFn progress) : m_progress(std::move(progress)) {}
    void report(std::string_view stage, std::string_view stream);
    /// Sends a held-back report with the stream text as it is now.
    void flush(std::string_view stream);

private:
    ProgressFn m_progress;
    std::string m_stage;
    std::chrono::steady_clock::time_point m_sent{};
    bool m_held = false;
};

}  // namespace ai::detail
