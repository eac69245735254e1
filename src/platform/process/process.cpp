#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/text.h"
#include "platform/process/stream_loop.h"

extern char** environ;

namespace platform::process {
namespace {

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

}  // namespace

namespace detail {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace detail

using detail::close_fd;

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

    auto streams = detail::exchange_streams(child, cmd.stdin_data, options);
    if (streams.timed_out || streams.stopped) child.kill_group();
    const auto status = child.wait();
    Output result;
    result.out = std::move(streams.out);
    result.err = std::move(streams.err);
    result.exit_code = status.exit_code;
    result.signal = status.signal;
    result.core_dumped = status.core_dumped;
    result.timed_out = streams.timed_out;
    result.stopped = streams.stopped;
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
