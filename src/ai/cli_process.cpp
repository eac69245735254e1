#include "ai/cli_process.h"

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/text.h"

namespace ai::detail {

namespace proc = platform::process;

namespace {

constexpr std::size_t kFailureChars = 600;
// Below this size a stream text is reported with every line.
constexpr std::size_t kSmallStream = 16 * 1024;
constexpr auto kStreamReportInterval = std::chrono::milliseconds(100);

bool stop_set(const state::SharedFlag& stop) { return stop && stop->load(); }

}  // namespace

CliProcessResult run_cli_process(const CliCommand& command, const state::SharedFlag& stop,
                                 const std::function<void(std::string_view line)>& on_line) {
    auto cmd = shell_env::command_with_path(command.program);
    cmd.args = command.args;
    cmd.cwd = command.cwd;
    cmd.out = proc::Stdio::Pipe;
    cmd.err = proc::Stdio::Pipe;
    if (command.stdin_data) {
        cmd.in = proc::Stdio::Pipe;
        cmd.stdin_data = *command.stdin_data;
    } else {
        cmd.in = proc::Stdio::Null;
    }
    proc::RunOptions options;
    // The loop wakes at least every 100 ms, so a stop reaches a tool that
    // prints nothing as quickly as one that prints.
    options.should_stop = [&stop] { return stop_set(stop); };
    options.on_stdout_line = [&](const std::string& raw) {
        if (stop_set(stop)) return;  // the line is dropped, as the run is
        on_line(state::lossy_utf8(raw));
    };
    options.keep_streamed_output = false;

    CliProcessResult result;
    auto ran = proc::run(cmd, options);
    if (!ran.ok()) {
        result.end = CliEnd::NotStarted;
        result.start_error = ran.message();
        return result;
    }
    const auto& out = ran.value();
    // A stop that came after the last line of a tool that then ended by
    // itself changes nothing: its output was read whole.
    result.end = out.stopped ? CliEnd::Stopped : CliEnd::Finished;
    result.exit_code = out.exit_code;
    result.standard_error = state::lossy_utf8(out.err);
    return result;
}

std::string failure_excerpt(std::string_view text) { return state::utf8_prefix(text, kFailureChars); }

void ProgressThrottle::report(std::string_view stage, std::string_view stream) {
    if (!m_progress) return;
    const auto now = std::chrono::steady_clock::now();
    // Only the stream text is held back: a tool that switches between steps
    // and text pieces would otherwise have its whole text copied at every
    // switch, which costs quadratic time on a long answer.
    if (!stream.empty() && stream.size() >= kSmallStream && now - m_sent < kStreamReportInterval) {
        if (stage != m_stage) m_progress(stage, "");
        m_stage = std::string(stage);
        m_held = true;
        return;
    }
    m_progress(stage, stream);
    m_stage = std::string(stage);
    if (!stream.empty()) {
        m_sent = now;
        m_held = false;
    }
}

void ProgressThrottle::flush(std::string_view stream) {
    if (!m_held) return;
    m_progress(m_stage, stream);
    m_held = false;
}

}  // namespace ai::detail
