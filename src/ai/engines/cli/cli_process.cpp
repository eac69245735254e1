#include "ai/engines/cli/cli_process.h"

#include <algorithm>
#include <array>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/text.h"

namespace ai::detail {

namespace proc = platform::process;

namespace {

constexpr std::size_t kFailureChars = 1200;
constexpr std::size_t kNoticeChars = 200;
// Of a tool's streamed output this much is kept (the reply of a tool whose
// whole output is its reply); of its standard error, the last part.
constexpr std::size_t kKeptStreamBytes = 1024 * 1024;
constexpr std::size_t kKeptErrorBytes = 64 * 1024;
// Below this size a stream text is reported with every line.
constexpr std::size_t kSmallStream = 16 * 1024;
constexpr auto kStreamReportInterval = std::chrono::milliseconds(100);

bool stop_set(const state::SharedFlag& stop) { return stop && stop->load(); }

bool has_any(std::string_view lower, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return lower.find(w) != std::string_view::npos; });
}

bool starts_with_any(std::string_view lower, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return lower.starts_with(w); });
}

// The tool's own notices that never explain a failure.
bool is_tool_chatter(std::string_view lower) {
    return starts_with_any(lower, {"yolo mode", "loaded cached credentials", "(node:", "(use `node --trace-warnings",
                                   "[warn]", "[startup]", "data collection is disabled"}) ||
           has_any(lower, {"ripgrep is not available", "all tool calls will be automatically approved"});
}

bool is_stack_frame(std::string_view lower) { return lower.starts_with("at ") || lower == "^"; }

bool names_an_error(std::string_view lower) {
    return has_any(lower, {"error", "fail", "fatal", "invalid", "denied", "refused", "not running in a trusted",
                           "unauthori", "forbidden", "exception", "not found", "unable to", "could not", "cannot"});
}

bool is_retry_text(std::string_view lower) {
    return has_any(lower, {"reconnecting", "retrying", "waiting for network", "retry attempt"});
}

// The text up to `limit` characters: cut after its last whole line that
// fits, else at its last space, and marked as cut.
std::string bounded_text(std::string_view text, std::size_t limit) {
    const auto head = state::utf8_prefix(text, limit);
    if (head.size() == text.size()) return std::string(text);
    std::size_t cut = head.rfind('\n');
    if (cut == std::string::npos || cut == 0) cut = head.find_last_of(" \t");
    if (cut == std::string::npos || cut == 0) cut = head.size();
    return state::trim(std::string_view(head).substr(0, cut)) + " …";
}

void trim_tail(std::string& text, std::size_t keep) {
    // Dropping in halves keeps the cost linear in what was appended.
    if (text.size() <= 2 * keep) return;
    std::size_t start = text.size() - keep;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    text.erase(0, start);
}

}  // namespace

CliProcessResult run_cli_process(const CliCommand& command, const state::SharedFlag& stop,
                                 const std::function<void(std::string_view line)>& on_line,
                                 const std::function<void(std::string_view line)>& on_error_line) {
    auto cmd = shell_env::command_with_path(command.program);
    cmd.args = command.args;
    cmd.cwd = command.cwd;
    for (const auto& [name, value] : command.env) cmd.env[name] = value;
    cmd.out = proc::Stdio::Pipe;
    cmd.err = proc::Stdio::Pipe;
    if (command.stdin_data) {
        cmd.in = proc::Stdio::Pipe;
        cmd.stdin_data = *command.stdin_data;
    } else {
        cmd.in = proc::Stdio::Null;
    }
    bool work_done = false;
    proc::RunOptions options;
    // The loop wakes at least every 100 ms, so a stop reaches a tool that
    // prints nothing as quickly as one that prints.
    options.should_stop = [&] {
        if (stop_set(stop)) return true;
        if (command.work_done && command.work_done()) work_done = true;
        return work_done;
    };
    options.on_stdout_line = [&](const std::string& raw) {
        if (stop_set(stop)) return;  // the line is dropped, as the run is
        on_line(state::lossy_utf8(raw));
    };
    std::string standard_error;
    options.on_stderr_line = [&](const std::string& raw) {
        auto line = state::lossy_utf8(raw);
        if (on_error_line && !stop_set(stop)) on_error_line(line);
        standard_error += line;
        standard_error += '\n';
        trim_tail(standard_error, kKeptErrorBytes);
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
    result.end = out.stopped && !work_done ? CliEnd::Stopped : CliEnd::Finished;
    result.exit_code = out.stopped && work_done ? 0 : out.exit_code;
    trim_tail(standard_error, kKeptErrorBytes / 2);
    result.standard_error = std::move(standard_error);
    return result;
}

std::string failure_excerpt(std::string_view text) { return bounded_text(text, kFailureChars); }

std::string standard_error_excerpt(std::string_view standard_error) {
    struct Line {
        std::string text;
        bool chatter, frame, error, retry;
    };
    std::vector<Line> lines;
    const auto cleaned = cli_providers::strip_ansi(standard_error);
    for (auto raw : state::split_lines(cleaned)) {
        auto text = state::trim(raw);
        if (text.empty()) continue;
        if (std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == text; })) continue;
        const auto lower = state::ascii_lower(text);
        const bool retry = is_retry_text(lower);
        lines.push_back({std::move(text), is_tool_chatter(lower), is_stack_frame(lower), names_an_error(lower), retry});
    }
    // The first kind of line that any line has, in this order, is shown.
    const std::array<std::function<bool(const Line&)>, 4> kinds = {
        [](const Line& l) { return l.error && !l.retry && !l.chatter && !l.frame; },
        [](const Line& l) { return !l.retry && !l.chatter && !l.frame; },
        [](const Line& l) { return l.retry; },
        [](const Line& l) { return !l.chatter; },
    };
    for (const auto& kind : kinds) {
        std::string shown;
        for (const auto& l : lines)
            if (kind(l)) shown += (shown.empty() ? "" : "\n") + l.text;
        if (!shown.empty()) return failure_excerpt(shown);
    }
    return {};
}

std::optional<std::string> retry_notice(std::string_view line) {
    auto text = state::trim(cli_providers::strip_ansi(line));
    if (text.empty() || !is_retry_text(state::ascii_lower(text))) return std::nullopt;
    return bounded_text(text, kNoticeChars);
}

void StreamTail::append(std::string_view piece) {
    m_buffer.append(piece);
    if (m_buffer.size() > 2 * kKeptStreamBytes) {
        m_buffer.erase(0, m_buffer.size() - kKeptStreamBytes);
        m_cut = true;
    }
}

void StreamTail::assign(std::string_view text) {
    m_cut = text.size() > 2 * kKeptStreamBytes;
    m_buffer.assign(m_cut ? text.substr(text.size() - kKeptStreamBytes) : text);
}

std::string StreamTail::text() const {
    if (!m_cut && m_buffer.size() <= kKeptStreamBytes) return m_buffer;
    auto kept = recent(kKeptStreamBytes);
    while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) kept.remove_prefix(1);
    std::string shown(kEarlierOutputLeftOut);
    shown.append(kept);
    return shown;
}

std::string_view StreamTail::recent(std::size_t bytes) const {
    const std::string_view all(m_buffer);
    return all.size() <= bytes ? all : all.substr(all.size() - bytes);
}

void ProgressThrottle::report(std::string_view stage, const StreamTail& stream) {
    if (!m_progress) return;
    const auto now = std::chrono::steady_clock::now();
    // One byte beyond what a job shows, so that a cut text is shown as cut.
    const auto shown = stream.recent(kShownStreamBytes + 1);
    // Only the stream text is held back: a tool that switches between steps
    // and text pieces would otherwise have its text copied at every switch.
    if (!shown.empty() && shown.size() >= kSmallStream && now - m_sent < kStreamReportInterval) {
        if (stage != m_stage) m_progress(stage, "");
        m_stage = std::string(stage);
        m_held = true;
        return;
    }
    m_progress(stage, shown);
    m_stage = std::string(stage);
    if (!shown.empty()) {
        m_sent = now;
        m_held = false;
    }
}

void ProgressThrottle::stage(std::string_view stage) {
    if (!m_progress) return;
    m_progress(stage, "");
    m_stage = std::string(stage);
}

void ProgressThrottle::flush(const StreamTail& stream) {
    if (!m_held) return;
    m_progress(m_stage, stream.recent(kShownStreamBytes + 1));
    m_held = false;
}

}  // namespace ai::detail
