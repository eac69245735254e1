#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text.h"
#include "platform/process/child_start.h"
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

// Read by `spawn` only; set at start, before any child.
std::string g_supervisor = "/proc/self/exe";

// The supervisor is this very program started again with a reserved first
// argument. It takes over before anything else of ours runs (glibc hands
// initialisers the command line as it hands it to main), so that every
// program with the process layer serves as one, tests included.
[[gnu::constructor(101)]] void supervise_when_asked(int argc, char** argv, char**) {
    if (argc > 1 && argv && argv[1] && std::strcmp(argv[1], detail::kSuperviseArg) == 0) detail::supervise(argc, argv);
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
        close_fd(m_in); close_fd(m_out); close_fd(m_err); close_fd(m_lifeline);
        m_pid = o.m_pid; m_waited = o.m_waited; m_lifeline = o.m_lifeline; m_supervised = o.m_supervised;
        m_in = o.m_in; m_out = o.m_out; m_err = o.m_err;
        m_reaped = o.m_reaped; m_status = o.m_status;
        o.m_pid = o.m_waited = -1; o.m_lifeline = o.m_in = o.m_out = o.m_err = -1; o.m_reaped = true;
    }
    return *this;
}

Child::~Child() {
    close_fd(m_in); close_fd(m_out); close_fd(m_err);
    // A child nobody waited for is killed and reaped rather than left running.
    if (m_waited > 0 && !m_reaped) {
        kill_group();
        wait();
    }
    close_fd(m_lifeline);
}

void Child::close_stdin() { close_fd(m_in); }

void Child::kill_group() {
    if (m_waited <= 0 || m_reaped) return;
    if (m_supervised) {
        ::kill(m_waited, SIGTERM);
        return;
    }
    ::kill(-m_waited, SIGKILL);
    ::kill(m_waited, SIGKILL);
}

// The group leaves the list of live ones once the child has ended but
// before it is reaped: until then its number cannot be taken by another.
Output Child::wait() {
    if (m_waited <= 0 || m_reaped) return m_status;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_waited), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    g_live_groups.remove(m_waited);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_waited, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_reaped = true;
    close_fd(m_lifeline);
    if (r == m_waited) m_status = decode_status(status);
    return m_status;
}

std::optional<Output> Child::try_wait() {
    if (m_waited <= 0 || m_reaped) return m_status;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_waited), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == 0)
        return std::nullopt;
    g_live_groups.remove(m_waited);
    int status = 0;
    const pid_t r = ::waitpid(m_waited, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    m_reaped = true;
    close_fd(m_lifeline);
    if (r == m_waited) m_status = decode_status(status);
    return m_status;
}

int Child::open_end_fd() const {
#ifdef SYS_pidfd_open
    if (m_waited > 0 && !m_reaped) return static_cast<int>(::syscall(SYS_pidfd_open, m_waited, 0));
#endif
    return -1;
}

int Child::take_stdin() { const int fd = m_in; m_in = -1; return fd; }
int Child::take_stdout() { const int fd = m_out; m_out = -1; return fd; }
int Child::take_stderr() { const int fd = m_err; m_err = -1; return fd; }

common::Result<Child> spawn(const Command& cmd) {
    const auto program = find_program(cmd);
    if (!program) return common::Error{common::os_error_text(ENOENT), ENOENT};
    const bool supervise = cmd.on_exit == OnExit::EndChild;

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
    int lifeline[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe, report, lifeline}) { close_fd(p[0]); close_fd(p[1]); }
    };
    // Every end is close-on-exec: the lifeline's writing end stays ours alone.
    // The ends the child keeps beside its standard streams must not be
    // numbered among them (where we run with one of those closed).
    const auto above_stdio = [](int* p) {
        for (int i = 0; i < 2; ++i)
            if (p[i] >= 0 && p[i] < 3) {
                const int moved = ::fcntl(p[i], F_DUPFD_CLOEXEC, 3);
                if (moved < 0) return false;
                ::close(p[i]);
                p[i] = moved;
            }
        return true;
    };
    if ((cmd.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (cmd.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (cmd.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0 ||
        !above_stdio(report) || (supervise && (::pipe2(lifeline, O_CLOEXEC) != 0 || !above_stdio(lifeline)))) {
        const int e = errno;
        close_all();
        return common::Error{common::os_error_text(e), e};
    }

    // Everything the child needs is made before it starts: until its exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> argv_store;
    if (supervise)
        argv_store = {"kestrova-supervisor", detail::kSuperviseArg, std::to_string(lifeline[0]), std::to_string(report[1]),
                      *program};
    const std::size_t program_argv = argv_store.size();
    argv_store.push_back(cmd.program);
    for (const auto& a : cmd.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = build_env(cmd);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    detail::ChildSetup setup;
    setup.program = program->c_str();
    setup.argv = argv.data() + program_argv;
    setup.envp = envp.data();
    setup.cwd = cmd.cwd ? cmd.cwd->c_str() : nullptr;
    setup.streams[0] = {cmd.in, in_pipe[0], O_RDONLY};
    setup.streams[1] = {cmd.out, out_pipe[1], O_WRONLY};
    setup.streams[2] = {cmd.err, err_pipe[1], O_WRONLY};
    setup.report_fd = report[1];
    setup.parent = ::getpid();
    if (supervise) {
        // The supervisor ends all it holds when the starting thread ends.
        setup.death_signal = SIGTERM;
        setup.supervisor = g_supervisor.c_str();
        setup.supervisor_argv = argv.data();
        setup.lifeline_fd = lifeline[0];
    } else {
        setup.death_signal = 0;
    }

    // No signal handler of ours may run in the child before exec resets it.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = detail::start_child(setup);
    const int start_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        close_all();
        return common::Error{common::os_error_text(start_error), start_error};
    }

    // The program's start is reported here; a clean exec closes the last
    // writing end of the pipe.
    close_fd(report[1]);
    close_fd(lifeline[0]);
    int child_error = 0;
    pid_t program_pid = supervise ? -1 : pid;
    bool supervised = supervise;
    for (;;) {
        detail::Report r;
        const ssize_t n = ::read(report[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.tag == detail::Report::ExecFailed) child_error = r.value;
        if (r.tag == detail::Report::Started) program_pid = r.value;
        if (r.tag == detail::Report::Unsupervised) {
            supervised = false;
            program_pid = pid;
        }
    }
    close_fd(report[0]);
    // Without a supervisor, the group is killed when we end on a signal
    // (until then the parent-death signal covers it).
    if (supervise && !supervised) g_live_groups.add(pid);

    Child child;
    child.m_pid = program_pid;
    child.m_waited = pid;
    child.m_supervised = supervised;
    child.m_lifeline = lifeline[1];
    lifeline[1] = -1;
    if (!supervised) close_fd(child.m_lifeline);
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child.m_in = in_pipe[1];
    child.m_out = out_pipe[0];
    child.m_err = err_pipe[0];
    if (child_error != 0 || program_pid < 0) {
        child.wait();
        const int e = child_error != 0 ? child_error : ECHILD;
        return common::Error{common::os_error_text(e), e};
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

void supervise_with(const std::string& program) {
    if (::access(program.c_str(), X_OK) == 0) g_supervisor = program;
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
