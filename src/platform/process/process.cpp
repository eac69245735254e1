#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

// The process groups of running children that end with us. Fixed slots of
// atomics, so that the signal handler can read them without a lock.
class LiveGroups {
public:
    void add(pid_t pid) {
        for (auto& slot : m_slots) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, pid)) return;
        }
        // All slots taken: the parent-death signal still ends the child.
    }
    void remove(pid_t pid) {
        for (auto& slot : m_slots) {
            pid_t expected = pid;
            if (slot.compare_exchange_strong(expected, 0)) return;
        }
    }
    void kill_all() {
        for (auto& slot : m_slots)
            if (const pid_t pid = slot.load(); pid > 0) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            }
    }

private:
    std::array<std::atomic<pid_t>, 512> m_slots{};
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

LiveGroups g_live_groups;

void on_termination_signal(int sig) {
    const int saved = errno;
    g_live_groups.kill_all();
    // The handler was reset to the default on entry; the signal raised here
    // is delivered when the handler returns and ends the program with it.
    ::raise(sig);
    errno = saved;
}

struct StreamSetup {
    Stdio mode = Stdio::Null;
    int pipe_end = -1;
    int flags = 0;
};

struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* cwd = nullptr;
    StreamSetup streams[3];
    int report_fd = -1;
    bool die_with_parent = true;
    pid_t parent = 0;
};

// Where the kernel cannot mark a range close-on-exec (before Linux 5.11).
constexpr int kFallbackFdLimit = 65536;

// The child runs in our memory until its exec. Code instrumented by the
// address sanitizer would mark its stack frames in the shared shadow memory
// and leave them marked, so the child's own functions are not instrumented.
#define KV_CHILD_CODE [[gnu::no_sanitize_address]]

KV_CHILD_CODE [[noreturn]] void fail_child(int report_fd, int e) {
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// Runs in the child, in our memory: async-signal-safe calls only, and
// nothing written but its own stack.
KV_CHILD_CODE [[noreturn]] void run_child(const ChildSetup& s) {
    ::setpgid(0, 0);
    if (s.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != s.parent) ::_exit(127);
    }
    // Handlers do not survive exec, but ignored signals would stay ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    for (int target = 0; target < 3; ++target) {
        const auto& st = s.streams[target];
        if (st.mode == Stdio::Pipe) {
            // dup2 onto itself would keep the close-on-exec mark.
            if (st.pipe_end == target) ::fcntl(target, F_SETFD, 0);
            else if (::dup2(st.pipe_end, target) < 0) fail_child(s.report_fd, errno);
        } else if (st.mode == Stdio::Null) {
            const int fd = ::open("/dev/null", st.flags);
            if (fd < 0) fail_child(s.report_fd, errno);
            if (fd != target) {
                if (::dup2(fd, target) < 0) fail_child(s.report_fd, errno);
                ::close(fd);
            }
        }
    }
    if (s.cwd && ::chdir(s.cwd) != 0) fail_child(s.report_fd, errno);
    // No other descriptor of ours reaches the program; the report pipe
    // stays open until the exec succeeds.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < kFallbackFdLimit; ++fd)
            if (fd != s.report_fd) ::close(fd);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(s.program, s.argv, s.envp);
    fail_child(s.report_fd, errno);
}

KV_CHILD_CODE int child_entry(void* setup) { run_child(*static_cast<const ChildSetup*>(setup)); }

// Starts the child as posix_spawn does: sharing our memory, on a stack of
// its own, while this thread waits for its exec. A fork would first copy
// the page tables of the whole process, which in a large one (the window)
// costs far more than starting the program: about 20 ms at 100 MB.
pid_t start_child(ChildSetup& setup) {
    constexpr std::size_t kStackBytes = 64 * 1024;
    void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int e = errno;
    ::munmap(stack, kStackBytes);
    errno = e;
    return pid;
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

// The group leaves the list of live ones once the child has ended but
// before it is reaped: until then its number cannot be taken by another.
Output Child::wait() {
    if (m_pid <= 0 || m_reaped) return m_status;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    g_live_groups.remove(m_pid);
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
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == 0)
        return std::nullopt;
    g_live_groups.remove(m_pid);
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

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe, report}) { close_fd(p[0]); close_fd(p[1]); }
    };
    if ((cmd.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (cmd.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (cmd.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        close_all();
        return common::Error{common::os_error_text(e), e};
    }

    // Everything the child needs is made before it starts: until its exec
    // only async-signal-safe calls are allowed.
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
    ChildSetup setup;
    setup.program = program->c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.cwd = cmd.cwd ? cmd.cwd->c_str() : nullptr;
    setup.streams[0] = {cmd.in, in_pipe[0], O_RDONLY};
    setup.streams[1] = {cmd.out, out_pipe[1], O_WRONLY};
    setup.streams[2] = {cmd.err, err_pipe[1], O_WRONLY};
    setup.report_fd = report[1];
    setup.die_with_parent = cmd.on_exit == OnExit::EndChild;
    setup.parent = ::getpid();

    // No signal handler of ours may run in the child before exec resets it.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = start_child(setup);
    const int start_error = errno;
    // The child set up its own group before its exec.
    if (pid > 0 && setup.die_with_parent) g_live_groups.add(pid);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        close_all();
        return common::Error{common::os_error_text(start_error), start_error};
    }

    // The child writes its errno here when it cannot start the program; a
    // clean exec closes the pipe with nothing written.
    close_fd(report[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);

    Child child;
    child.m_pid = pid;
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child.m_in = in_pipe[1];
    child.m_out = out_pipe[0];
    child.m_err = err_pipe[0];
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        child.wait();
        return common::Error{common::os_error_text(child_error), child_error};
    }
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
    c.on_exit = OnExit::KeepChild;
    auto started = spawn(c);
    if (!started.ok()) return started.error();
    std::thread([child = started.release_value()]() mutable { child.wait(); }).detach();
    return {};
}

void end_children_on_termination_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform::process
