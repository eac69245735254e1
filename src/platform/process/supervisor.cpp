// The supervisor between this program and a child: it runs the program,
// keeps every process the program leaves behind as its own child, ends them
// all when it is told to stop or when we end, and ends as the program did.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_start.h"

extern char** environ;

namespace platform::process::detail {
namespace {

void send_report(int fd, int tag, int value) {
    const Report r{tag, value};
    (void)!::write(fd, &r, sizeof r);
}

std::vector<pid_t> parse_ids(const char* text) {
    std::vector<pid_t> ids;
    for (char* end = nullptr;; text = end) {
        const long id = std::strtol(text, &end, 10);
        if (end == text) return ids;
        if (id > 0) ids.push_back(static_cast<pid_t>(id));
    }
}

std::string read_all(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Our children (living, or ended and not yet reaped): the kernel's list of
// each of our threads where it keeps one, else a walk over /proc by parent
// id; none without /proc.
std::optional<std::vector<pid_t>> own_children() {
    const pid_t self = ::getpid();
    char path[320];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", self);
    if (::access(path, R_OK) == 0)
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            std::string text;
            while (const dirent* e = ::readdir(tasks)) {
                if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
                std::snprintf(path, sizeof path, "/proc/self/task/%s/children", e->d_name);
                text += read_all(path) + " ";
            }
            ::closedir(tasks);
            return parse_ids(text.c_str());
        }
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const char* name_end = std::strrchr(stat, ')');
        char state = 0;
        int ppid = 0;
        if (name_end && std::sscanf(name_end + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            ids.push_back(std::atoi(e->d_name));
    }
    ::closedir(dir);
    return ids;
}

// Ends as the program's status says: its exit code, or its signal (with no
// core of our own).
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Ignoring drops a stop that is still pending, which would end us first.
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_IGN);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void supervise(int argc, char** argv) {
    // kSuperviseArg <lifeline fd> <report fd> <program path> <program argv...>
    if (argc < 6) ::_exit(127);
    const int lifeline = std::atoi(argv[2]);
    const int report_fd = std::atoi(argv[3]);
    ::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_NAME, "kv-supervisor");
    // Whatever the program leaves behind, even in a session of its own,
    // becomes our child when its parent ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const sigset_t held = supervisor_signals();
    ::sigprocmask(SIG_BLOCK, &held, nullptr);
    const int events = ::signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);

    ChildSetup setup;
    setup.program = argv[4];
    setup.argv = argv + 5;
    setup.envp = environ;
    setup.report_fd = report_fd;
    setup.parent = ::getpid();
    const pid_t program = start_child(setup);
    if (program < 0) {
        send_report(report_fd, Report::ExecFailed, errno);
        ::_exit(127);
    }
    send_report(report_fd, Report::Started, program);
    ::close(report_fd);
    // The streams are the program's: a copy held here would keep its pipes
    // open after it closed them.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
    }

    int status = SIGKILL;  // as a wait status: killed by SIGKILL
    bool ended = false, stop = false;
    // Reaps what has ended; 0 while children remain, -1 when none does.
    const auto reap = [&] {
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(-1, &st, WNOHANG);
            if (r <= 0) return r;
            if (r == program) {
                status = st;
                ended = true;
            }
        }
    };
    const auto drain_events = [&] {
        signalfd_siginfo si;
        while (events >= 0 && ::read(events, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
            if (si.ssi_signo != SIGCHLD) stop = true;
    };
    // Without the signal descriptor, a look every 100 ms instead.
    const int wait_ms = events >= 0 ? -1 : 100;
    while (!ended && !stop) {
        pollfd p[2] = {{events, POLLIN, 0}, {lifeline, POLLIN, 0}};
        if (::poll(p, 2, wait_ms) < 0 && errno != EINTR) stop = true;
        // The lifeline is closed: the parent has ended.
        if (p[1].revents) stop = true;
        drain_events();
        reap();
    }
    // A program that ended by itself leaves what it started to run on, as
    // it would without us (a browser a sign-in opened, say).
    if (!stop) end_like(status);
    // Top down: each one killed leaves its children to us, and they go in
    // the next round. A look every 100 ms catches one the list missed.
    while (reap() == 0) {
        if (!ended) ::kill(program, SIGKILL);
        const auto children = own_children();
        // Without /proc the others cannot be found: they are let go.
        if (!children && ended) break;
        for (const pid_t child : children.value_or(std::vector<pid_t>{})) ::kill(child, SIGKILL);
        pollfd p{events, POLLIN, 0};
        ::poll(&p, 1, events >= 0 ? 100 : 10);
        drain_events();
    }
    end_like(status);
}

}  // namespace platform::process::detail
