#include "platform/process/child_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::process::detail {
namespace {

// Where the kernel cannot mark a range close-on-exec (before Linux 5.11).
constexpr int kFallbackFdLimit = 65536;

// The child runs in our memory until its exec. Code instrumented by the
// address sanitizer would mark its stack frames in the shared shadow memory
// and leave them marked, so the child's own functions are not instrumented.
#define KV_CHILD_CODE [[gnu::no_sanitize_address]]

KV_CHILD_CODE void report(int fd, int tag, int value) {
    const Report r{tag, value};
    (void)!::write(fd, &r, sizeof r);
}

KV_CHILD_CODE [[noreturn]] void fail_child(int report_fd, int e) {
    report(report_fd, Report::ExecFailed, e);
    ::_exit(127);
}

KV_CHILD_CODE void set_cloexec(int fd, bool on) { ::fcntl(fd, F_SETFD, on ? FD_CLOEXEC : 0); }

// Runs in the child, in our memory: async-signal-safe calls only, and
// nothing written but its own stack.
KV_CHILD_CODE [[noreturn]] void run_child(const ChildSetup& s) {
    ::setpgid(0, 0);
    if (s.death_signal) {
        ::prctl(PR_SET_PDEATHSIG, s.death_signal);
        // The parent may have died before the line above took effect.
        if (::getppid() != s.parent) ::_exit(127);
    }
    // Handlers do not survive exec, but ignored signals would stay ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    for (int target = 0; target < 3; ++target) {
        const auto& st = s.streams[target];
        if (st.mode == Stdio::Pipe) {
            // dup2 onto itself would keep the close-on-exec mark.
            if (st.pipe_end == target) set_cloexec(target, false);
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
            if (fd != s.report_fd && fd != s.lifeline_fd) ::close(fd);
    if (s.supervisor) {
        set_cloexec(s.lifeline_fd, false);
        set_cloexec(s.report_fd, false);
        const sigset_t held = supervisor_signals();
        ::sigprocmask(SIG_SETMASK, &held, nullptr);
        ::execve(s.supervisor, s.supervisor_argv, s.envp);
        // No supervisor (no /proc, say): the program still runs, and ends
        // at least with the thread that started it.
        report(s.report_fd, Report::Unsupervised, errno);
        set_cloexec(s.lifeline_fd, true);
        set_cloexec(s.report_fd, true);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != s.parent) ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(s.program, s.argv, s.envp);
    fail_child(s.report_fd, errno);
}

KV_CHILD_CODE int child_entry(void* setup) { run_child(*static_cast<const ChildSetup*>(setup)); }

}  // namespace

KV_CHILD_CODE sigset_t supervisor_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
    return set;
}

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

}  // namespace platform::process::detail
