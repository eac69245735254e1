#pragma once
// Starting one program in a new process and a process group of its own,
// shared by `spawn` and by the supervisor that stands between this program
// and a child (so a signal the child sends its group never reaches the
// supervisor). Only the files of this folder include it.

#include <signal.h>
#include <sys/types.h>

#include "platform/process/process.h"

namespace platform::process::detail {

/// The first argument that starts this program as a supervisor:
/// kSuperviseArg <lifeline fd> <report fd> <program path> <program argv...>
inline constexpr const char* kSuperviseArg = "--kestrova-supervise-child";

/// What a starting child writes to the report pipe. A clean start of the
/// program closes the pipe; a supervisor also sends the program's id.
struct Report {
    enum Tag : int { ExecFailed = 1, Unsupervised = 2, Started = 3 };
    int tag = 0;
    int value = 0;  // errno, or the program's process id
};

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
    StreamSetup streams[3] = {{Stdio::Inherit}, {Stdio::Inherit}, {Stdio::Inherit}};
    int report_fd = -1;
    /// Sent to the child when the thread that started it ends; 0: none.
    int death_signal = SIGKILL;
    pid_t parent = 0;
    /// When set, this program is started as the supervisor of `program`
    /// instead, handed `lifeline_fd`; where it cannot be, `program` runs
    /// without one.
    const char* supervisor = nullptr;
    char** supervisor_argv = nullptr;
    int lifeline_fd = -1;
};

/// The signals a supervisor reads from a descriptor: a stop, the end of the
/// thread that started it, a child's end. Blocked from before its exec, so
/// that none is lost while it starts.
sigset_t supervisor_signals();

/// Starts the child as vfork would and returns once it has run its program
/// or failed to; -1 with errno when no process could be made.
pid_t start_child(ChildSetup& setup);

/// The supervisor's whole life, in the process started with kSuperviseArg.
[[noreturn]] void supervise(int argc, char** argv);

}  // namespace platform::process::detail
