#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <pthread.h>
#include <thread>

#include "common/text.h"

extern char** environ;

namespace platform::process {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> build_env(const Command& cmd) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        auto key = entry.substr(0, eq);
        if (!vars.count(key)) order.push_back(key);
        vars[key] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : cmd.env) {
        if (v) {
            if (!vars.count(k)) order.push_back(k);
            vars[k] = *v;
        } else {
            vars.erase(k);
        }
    }
    std::vector<std::string> out;
    for (const auto& k : order)
        if (auto it = vars.find(k); it != vars.end()) out.push_back(k + "=" + it->second);
    return out;
}

std::string effective_path(const Command& cmd) {
    if (auto it = cmd.env.find("PATH"); it != cmd.env.end()) return it->second.value_or("");
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

Output decode_status(int status) {
    Output o;
    if (WIFEXITED(status)) {
        o.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.signal = WTERMSIG(status);
        o.core_dumped = WCOREDUMP(status);
    }
    return o;
}

// Appends to a capture buffer, keeping at most `limit` bytes (the newest).
void append_capped(std::string& buf, const char* data, std::size_t n, std::size_t limit) {
    buf.append(data, n);
    if (buf.size() > limit) buf.erase(0, buf.size() - limit);
}

void emit_lines(std::string& pending, const char* data, std::size_t n,
                const std::function<void(const std::string&)>& cb, bool flush) {
    if (!cb) return;
    pending.append(data, n);
    std::size_t start = 0;
    for (;;) {
        const auto nl = pending.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cb(line);
        start = nl + 1;
    }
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

std::optional<std::string> find_program(const Command& cmd) {
    if (cmd.program.empty()) return std::nullopt;
    if (cmd.program.find('/') != std::string::npos) return cmd.program;
    const auto path = effective_path(cmd);
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const auto dir = path.substr(start, end - start);
        // Relative PATH entries would be looked up from the child's working
        // folder, which a tool's argument may choose; they are never searched.
        if (!dir.empty() && dir[0] == '/') {
            const auto candidate = dir + "/" + cmd.program;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_fd(m_in); close_fd(m_out); close_fd(m_err);
        m_pid = o.m_pid; m_in = o.m_in; m_out = o.m_out; m_err = o.m_err;
        m_reaped = o.m_reaped; m_status = o.m_status;
        o.m_pid = -1; o.m_in = o.m_out = o.m_err = -1; o.m_reaped = true;
    }
    return *this;
}

Child::~Child() {
    close_fd(m_in); close_fd(m_out); close_fd(m_err);
    // A child nobody waited for is killed and reaped rather than left running.
    if (m_pid > 0 && !m_reaped) {
        kill_group();
        wait();
    }
}

void Child::close_stdin() { close_fd(m_in); }

void Child::kill_group() {
    if (m_pid <= 0 || m_reaped) return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

Output Child::wait() {
    if (m_pid <= 0 || m_reaped) return m_status;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_reaped = true;
    if (r == m_pid) m_status = decode_status(status);
    return m_status;
}

std::optional<Output> Child::try_wait() {
    if (m_pid <= 0 || m_reaped) return m_status;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    m_reaped = true;
    if (r == m_pid) m_status = decode_status(status);
    return m_status;
}

int Child::take_stdin() { const int fd = m_in; m_in = -1; return fd; }
int Child::take_stdout() { const int fd = m_out; m_out = -1; return fd; }
int Child::take_stderr() { const int fd = m_err; m_err = -1; return fd; }

common::Result<Child> spawn(const Command& cmd) {
    const auto program = find_program(cmd);
    if (!program) return common::Error{common::os_error_text(ENOENT), ENOENT};

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) { close_fd(p[0]); close_fd(p[1]); }
    };
    if ((cmd.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (cmd.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (cmd.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        const int e = errno;
        close_all();
        return common::Error{common::os_error_text(e), e};
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto setup_stream = [&](Stdio mode, int target, int pipe_end, int flags) {
        if (mode == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
        else if (mode == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
    };
    setup_stream(cmd.in, 0, in_pipe[0], O_RDONLY);
    setup_stream(cmd.out, 1, out_pipe[1], O_WRONLY);
    setup_stream(cmd.err, 2, err_pipe[1], O_WRONLY);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all_default;
    sigemptyset(&none);
    sigemptyset(&all_default);
    sigaddset(&all_default, SIGPIPE);
    sigaddset(&all_default, SIGINT);
    sigaddset(&all_default, SIGTERM);
    sigaddset(&all_default, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_default);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_store;
    argv_store.push_back(cmd.program);
    for (const auto& a : cmd.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = build_env(cmd);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return common::Error{common::os_error_text(rc), rc};
    }

    Child child;
    child.m_pid = pid;
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child.m_in = in_pipe[1];
    child.m_out = out_pipe[0];
    child.m_err = err_pipe[0];
    return child;
}

common::Result<Output> run(const Command& cmd, const RunOptions& options) {
    auto started = spawn(cmd);
    if (!started.ok()) return started.error();
    Child child = started.release_value();

    using clock = std::chrono::steady_clock;
    const auto deadline = options.timeout ? std::optional(clock::now() + *options.timeout) : std::nullopt;
    Output result;
    std::string out_pending, err_pending;
    // Standard input is fed from the same poll loop as the output is read,
    // so a child that prints a lot before reading cannot deadlock us.
    int in_fd = child.take_stdin();
    std::size_t fed = 0;
    if (in_fd >= 0 && cmd.stdin_data.empty()) close_fd(in_fd);
    if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    int fds[2] = {child.take_stdout(), child.take_stderr()};
    bool timed_out = false, stopped = false;
    std::optional<clock::time_point> exited_at;
    char buf[65536];

    for (;;) {
        if (options.should_stop && options.should_stop()) { stopped = true; break; }
        int wait_ms = 100;
        const auto now = clock::now();
        if (deadline) {
            if (now >= *deadline) { timed_out = true; break; }
            wait_ms = static_cast<int>(std::min<long long>(
                wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1));
        }
        if (!exited_at && child.try_wait()) exited_at = now;
        const bool streams_open = fds[0] >= 0 || fds[1] >= 0;
        if (exited_at) {
            // A grandchild can keep the pipes open after the child itself
            // has ended; give it a moment, then stop reading.
            if (!streams_open || now - *exited_at > std::chrono::milliseconds(500)) break;
        }

        pollfd pfd[3];
        int n = 0, idx[3];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) { pfd[n] = {fds[i], POLLIN, 0}; idx[n++] = i; }
        if (in_fd >= 0) { pfd[n] = {in_fd, POLLOUT, 0}; idx[n++] = 2; }
        if (n == 0) {
            // Streams closed but the child still runs: wait for it within
            // the same bound and stop checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
            continue;
        }
        const int pr = ::poll(pfd, static_cast<nfds_t>(n), wait_ms);
        if (pr < 0 && errno != EINTR) break;
        for (int k = 0; k < n && pr > 0; ++k) {
            const int i = idx[k];
            if (i == 2) {
                if (!(pfd[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                const auto wrote = write_ignoring_sigpipe(in_fd, cmd.stdin_data.data() + fed, cmd.stdin_data.size() - fed);
                if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (wrote < 0) { close_fd(in_fd); continue; }  // the child stopped reading
                fed += static_cast<std::size_t>(wrote);
                if (fed >= cmd.stdin_data.size()) close_fd(in_fd);
                continue;
            }
            if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto got = ::read(fds[i], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) { close_fd(fds[i]); continue; }
            const auto len = static_cast<std::size_t>(got);
            if (i == 0) {
                append_capped(result.out, buf, len, options.max_capture);
                emit_lines(out_pending, buf, len, options.on_stdout_line, false);
            } else {
                append_capped(result.err, buf, len, options.max_capture);
                emit_lines(err_pending, buf, len, options.on_stderr_line, false);
            }
        }
    }
    emit_lines(out_pending, "", 0, options.on_stdout_line, true);
    emit_lines(err_pending, "", 0, options.on_stderr_line, true);
    close_fd(in_fd);
    close_fd(fds[0]);
    close_fd(fds[1]);
    if (timed_out || stopped) child.kill_group();
    const auto status = child.wait();
    result.exit_code = status.exit_code;
    result.signal = status.signal;
    result.core_dumped = status.core_dumped;
    result.timed_out = timed_out;
    result.stopped = stopped;
    return result;
}

common::Status launch_detached(const Command& cmd) {
    Command c = cmd;
    c.in = c.out = c.err = Stdio::Null;
    auto started = spawn(c);
    if (!started.ok()) return started.error();
    std::thread([child = started.release_value()]() mutable { child.wait(); }).detach();
    return {};
}

}  // namespace platform::process
