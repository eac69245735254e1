#pragma once
// Child processes: argv (never a shell string), working folder, environment
// overrides, piped or null standard streams, an own process group, a bounded
// wait, output drained without deadlock, and a supervisor that ends all a
// child started when it is stopped or when this program ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform::process {

enum class Stdio { Null, Pipe, Inherit };

/// What becomes of a child when this program ends. A window the user opened
/// (a terminal, a browser) is theirs and stays; everything else (TeX,
/// SyncTeX, provider tools) works for us and must not run on without us.
enum class OnExit { EndChild, KeepChild };

/// What to start. `program` is a path, or a name looked up in the PATH the
/// child will see (the "PATH" override when there is one).
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    /// Variables to set (a value) or remove (none) over the process environment.
    std::map<std::string, std::optional<std::string>> env;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
    /// Bytes fed to standard input when `in` is Pipe (`run` writes them while
    /// it reads the output, then closes the pipe).
    std::string stdin_data;
    /// EndChild: a supervisor of ours stands between this program and the
    /// child. When the child is stopped, when the thread that started it
    /// ends or when this program ends in any way (SIGKILL too), it ends
    /// every process the child started, whatever their group or session,
    /// and only then reports the child's end. A child that ends by itself
    /// leaves what it started running, as it would without one.
    OnExit on_exit = OnExit::EndChild;

    Command& arg(std::string a) { args.push_back(std::move(a)); return *this; }
};

/// How a finished child ended and what it printed (raw bytes).
struct Output {
    int exit_code = -1;     // -1 when ended by a signal
    int signal = 0;         // the signal number, 0 when it exited
    bool core_dumped = false;
    bool timed_out = false; // killed by us after the bound
    bool stopped = false;   // killed because the caller asked to stop
    std::string out;
    std::string err;

    bool success() const { return exit_code == 0 && !timed_out && !stopped; }
};

/// The full path the program resolves to for the command, or none.
std::optional<std::string> find_program(const Command& cmd);

/// A started child. Killing ends it with everything it started (with
/// `OnExit::KeepChild`, its process group).
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    /// The program's own process (not its supervisor's).
    int pid() const { return m_pid; }
    int stdin_fd() const { return m_in; }
    int stdout_fd() const { return m_out; }
    int stderr_fd() const { return m_err; }
    void close_stdin();

    /// Ends the child with SIGKILL, and every process it started (with
    /// `OnExit::KeepChild`, its process group); the child reads as killed
    /// by SIGKILL.
    void kill_group();
    /// Blocks until the child ends; reaps it. Safe to call twice. After
    /// `kill_group`, every process a supervised child started has ended by
    /// then.
    Output wait();
    /// Reaps without blocking; none while it still runs.
    std::optional<Output> try_wait();
    /// A new descriptor that becomes readable once `try_wait` can reap
    /// (the caller closes it); -1 where the kernel has none.
    int open_end_fd() const;

    /// Hands over the pipe ends (the caller closes them).
    int take_stdin();
    int take_stdout();
    int take_stderr();

private:
    friend common::Result<Child> spawn(const Command& cmd);
    int m_pid = -1;
    // The process reaped: the supervisor, or the program when it has none.
    int m_waited = -1;
    // The supervisor ends all when this closes, also when we are killed.
    int m_lifeline = -1;
    bool m_supervised = false;
    int m_in = -1, m_out = -1, m_err = -1;
    bool m_reaped = false;
    Output m_status;
};

/// Starts the command in a process group of its own. Returns once the
/// program runs, or with the reason it could not be started.
common::Result<Child> spawn(const Command& cmd);

/// Options of `run`.
struct RunOptions {
    std::optional<std::chrono::milliseconds> timeout;
    /// Called for each complete line of standard output / error (without "\n").
    /// Lines and captures are the child's raw bytes: invalid UTF-8 never ends
    /// the read, and `common::lossy_utf8` makes text of them.
    std::function<void(const std::string&)> on_stdout_line;
    std::function<void(const std::string&)> on_stderr_line;
    /// Polled between reads; when it returns true the child's group is killed.
    std::function<bool()> should_stop;
    /// Upper bound of the bytes kept of each stream (older output dropped first).
    std::size_t max_capture = 64 * 1024 * 1024;
    /// False: a stream whose lines go to a callback is not kept in `Output`
    /// as well (a tool streaming for hours would otherwise be held twice).
    bool keep_streamed_output = true;
    /// A line that grows past this many bytes without a newline goes to the
    /// callback in pieces of this size, so output without newlines is not
    /// held without bound.
    std::size_t max_line = 8 * 1024 * 1024;
};

/// Starts, feeds, drains both streams, waits (within the bound) and reaps.
common::Result<Output> run(const Command& cmd, const RunOptions& options = {});

/// Starts a child with null standard streams and does not wait; it is reaped
/// by a detached thread so no zombie remains. It outlives this program.
common::Status launch_detached(const Command& cmd);

/// The program that supervises the children started with
/// `OnExit::EndChild`: this very one unless a program that starts faster
/// is named here (any program built with this process layer serves). Set
/// at start, before the first child; a path that cannot be run is ignored.
void supervise_with(const std::string& program);

/// Makes SIGTERM and SIGINT end the program as the signal would, after
/// killing the group of any `OnExit::EndChild` child that runs without a
/// supervisor (where it could not be started). Called once at start.
void end_children_on_termination_signals();

}  // namespace platform::process
