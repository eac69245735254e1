#include "platform/process/stream_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <pthread.h>
#include <thread>

namespace platform::process::detail {
namespace {

// Appends to a capture buffer, keeping at most `limit` bytes (the newest).
void append_capped(std::string& buf, const char* data, std::size_t n, std::size_t limit) {
    buf.append(data, n);
    if (buf.size() > limit) buf.erase(0, buf.size() - limit);
}

void emit_lines(std::string& pending, const char* data, std::size_t n,
                const std::function<void(const std::string&)>& cb, bool flush, std::size_t max_line) {
    if (!cb) return;
    // What was pending holds no newline: only the new bytes are searched.
    std::size_t from = pending.size();
    pending.append(data, n);
    std::size_t start = 0;
    for (;;) {
        const auto nl = pending.find('\n', from);
        if (nl == std::string::npos) break;
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cb(line);
        start = from = nl + 1;
    }
    for (; max_line > 0 && pending.size() - start >= max_line; start += max_line) cb(pending.substr(start, max_line));
    pending.erase(0, start);
    if (flush && !pending.empty()) {
        cb(pending);
        pending.clear();
    }
}

// Writes to a pipe whose reader may be gone: EPIPE instead of a SIGPIPE that
// would end the whole program (tests and library callers do not ignore it).
ssize_t write_ignoring_sigpipe(int fd, const char* data, std::size_t n) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const auto wrote = ::write(fd, data, n);
    const int saved = errno;
    if (wrote < 0 && saved == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&block, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return wrote;
}

}  // namespace

Streams exchange_streams(Child& child, std::string_view stdin_data, const RunOptions& options) {
    using clock = std::chrono::steady_clock;
    const bool bounded = options.timeout.has_value();
    const auto deadline = bounded ? clock::now() + *options.timeout : clock::time_point::max();
    Streams streams;
    std::string out_pending, err_pending;
    // Standard input is fed from the same poll loop as the output is read,
    // so a child that prints a lot before reading cannot deadlock us.
    int in_fd = child.take_stdin();
    std::size_t fed = 0;
    if (in_fd >= 0 && stdin_data.empty()) close_fd(in_fd);
    if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    int fds[2] = {child.take_stdout(), child.take_stderr()};
    std::optional<clock::time_point> exited_at;
    // Readable when the child ends, so the loop wakes at its end instead of
    // looking again after a pause.
    int ended_fd = child.open_end_fd();
    char buf[65536];

    for (;;) {
        if (options.should_stop && options.should_stop()) { streams.stopped = true; break; }
        int wait_ms = 100;
        const auto now = clock::now();
        if (bounded) {
            if (now >= deadline) { streams.timed_out = true; break; }
            wait_ms = static_cast<int>(std::min<long long>(
                wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        }
        if (!exited_at && child.try_wait()) {
            exited_at = now;
            close_fd(ended_fd);
        }
        const bool streams_open = fds[0] >= 0 || fds[1] >= 0;
        if (exited_at) {
            // A grandchild can keep the pipes open after the child itself
            // has ended; give it a moment, then stop reading.
            if (!streams_open || now - *exited_at > std::chrono::milliseconds(500)) break;
        }

        pollfd pfd[4];
        int n = 0, idx[4];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) { pfd[n] = {fds[i], POLLIN, 0}; idx[n++] = i; }
        if (in_fd >= 0) { pfd[n] = {in_fd, POLLOUT, 0}; idx[n++] = 2; }
        if (n == 0 && ended_fd < 0) {
            // Streams closed but the child still runs: wait for it within
            // the same bound and stop checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
            continue;
        }
        if (ended_fd >= 0) { pfd[n] = {ended_fd, POLLIN, 0}; idx[n++] = 3; }
        const int pr = ::poll(pfd, static_cast<nfds_t>(n), wait_ms);
        if (pr < 0 && errno != EINTR) break;
        for (int k = 0; k < n && pr > 0; ++k) {
            const int i = idx[k];
            if (i == 3) continue;  // the child's end: seen at the top of the loop
            if (i == 2) {
                if (!(pfd[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                const auto wrote = write_ignoring_sigpipe(in_fd, stdin_data.data() + fed, stdin_data.size() - fed);
                if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (wrote < 0) { close_fd(in_fd); continue; }  // the child stopped reading
                fed += static_cast<std::size_t>(wrote);
                if (fed >= stdin_data.size()) close_fd(in_fd);
                continue;
            }
            if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto got = ::read(fds[i], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) { close_fd(fds[i]); continue; }
            const auto len = static_cast<std::size_t>(got);
            const auto& on_line = i == 0 ? options.on_stdout_line : options.on_stderr_line;
            if (options.keep_streamed_output || !on_line)
                append_capped(i == 0 ? streams.out : streams.err, buf, len, options.max_capture);
            emit_lines(i == 0 ? out_pending : err_pending, buf, len, on_line, false, options.max_line);
        }
    }
    emit_lines(out_pending, "", 0, options.on_stdout_line, true, options.max_line);
    emit_lines(err_pending, "", 0, options.on_stderr_line, true, options.max_line);
    close_fd(in_fd);
    close_fd(fds[0]);
    close_fd(fds[1]);
    close_fd(ended_fd);
    return streams;
}

}  // namespace platform::process::detail
