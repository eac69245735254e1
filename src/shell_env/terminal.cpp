#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell_env/shell_env.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace shell_env {
namespace {

std::mutex g_runner_mutex;
TerminalRunner g_runner;

std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(sig);
}

// Some emulators hand the window to a server and return at once
// (gnome-terminal), others run until the window closes (xterm). One that
// ends within this time tells whether the window could be opened; one still
// running after it has opened the window and is left to run.
constexpr auto kLaunchGrace = std::chrono::milliseconds(1500);

common::Status run_in_terminal(const std::string& script) {
    const auto term = terminal_command();
    if (!term) return common::Error{"no terminal emulator found (set VLX_TERMINAL)"};
    auto cmd = command_with_path((*term)[0]);
    for (std::size_t i = 1; i < term->size(); ++i) cmd.args.push_back((*term)[i]);
    // Every emulator named above accepts "-e program".
    cmd.args.push_back("-e");
    cmd.args.push_back(script);
    cmd.in = platform::process::Stdio::Null;
    cmd.out = platform::process::Stdio::Null;
    cmd.err = platform::process::Stdio::Pipe;
    // The window is the user's: it stays open when we end.
    cmd.on_exit = platform::process::OnExit::KeepChild;
    auto started = platform::process::spawn(cmd);
    if (!started.ok()) return started.error();
    auto child = started.release_value();
    const int err_fd = child.take_stderr();

    std::string err;
    std::optional<platform::process::Output> ended;
    const auto deadline = std::chrono::steady_clock::now() + kLaunchGrace;
    bool err_open = true;
    while (!(ended = child.try_wait()) && std::chrono::steady_clock::now() < deadline) {
        if (!err_open) {
            // Nothing more to read: only the exit is awaited.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd pfd{err_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) continue;
        char buf[4096];
        const auto n = ::read(err_fd, buf, sizeof buf);
        if (n > 0) err.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) err_open = false;
    }
    if (!ended) {
        // The window is open. Its standard error stays drained (a closed
        // pipe would end the emulator on its next warning) and it is reaped
        // when it closes.
        std::thread([child = std::move(child), err_fd]() mutable {
            char buf[4096];
            for (;;) {
                const auto n = ::read(err_fd, buf, sizeof buf);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            ::close(err_fd);
            child.wait();
        }).detach();
        return {};
    }
    // What it wrote just before it ended, without waiting for processes
    // that may have inherited the pipe.
    if (err_open) {
        ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (;;) {
            const auto n = ::read(err_fd, buf, sizeof buf);
            if (n > 0) err.append(buf, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
    }
    ::close(err_fd);
    if (ended->exit_code == 0) return {};
    if (const auto text = state::trim(state::lossy_utf8(err)); !text.empty()) return common::Error{text};
    if (ended->signal) return common::Error{"signal: " + std::to_string(ended->signal) + " (" + signal_name(ended->signal) + ")"};
    return common::Error{"exit status " + std::to_string(ended->exit_code)};
}

}  // namespace

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

common::Status run_checked(const platform::process::Command& command) {
    auto cmd = command;
    cmd.in = platform::process::Stdio::Null;
    cmd.out = platform::process::Stdio::Pipe;
    cmd.err = platform::process::Stdio::Pipe;
    platform::process::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::process::run(cmd, opts);
    if (!r.ok()) return common::Error{r.message()};
    if (r->exit_code == 0 && !r->timed_out) return {};
    const auto err = state::trim(state::lossy_utf8(r->err));
    if (!err.empty()) return common::Error{err};
    if (r->timed_out) return common::Error{"timed out"};
    if (r->signal) {
        std::string text = "signal: " + std::to_string(r->signal) + " (" + signal_name(r->signal) + ")";
        if (r->core_dumped) text += " (core dumped)";
        return common::Error{text};
    }
    return common::Error{"exit status " + std::to_string(r->exit_code)};
}

std::optional<std::vector<std::string>> terminal_command() {
    if (const char* t = std::getenv("VLX_TERMINAL"); t && !state::is_blank(t)) {
        std::vector<std::string> parts;
        std::istringstream ss(t);
        for (std::string w; ss >> w;) parts.push_back(w);
        if (!parts.empty()) return parts;
    }
    for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}) {
        auto probe = command_with_path(name);
        if (platform::process::find_program(probe)) return std::vector<std::string>{name};
    }
    return std::nullopt;
}

void set_terminal_runner(TerminalRunner runner) {
    std::lock_guard lock(g_runner_mutex);
    g_runner = std::move(runner);
}

common::Status open_in_terminal(const std::string& title, const std::string& command) {
    const auto path = state::temp_dir() / ("kestrova-setup-" + state::uuid_v4() + ".command");
    const std::string script = "#!/bin/bash\nrm -f \"$0\"\nset -o pipefail\n"
                               "export PATH=\"$HOME/.local/bin:/opt/homebrew/bin:/usr/local/bin:$PATH\"\n"
                               "clear\necho " + single_quoted(title) + "\n" + state::trim(command) + "\n";
    // A fresh name, created exclusively and executable by its owner alone:
    // nobody else can swap in their own script between writing and running.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return common::Error{"Could not write the setup script: " + state::os_error_text(errno)};
    // The creation mode is filtered by the umask; the owner must be able to run it.
    ::fchmod(fd, 0700);
    auto written = state::write_fd_all(fd, script);
    ::close(fd);
    if (!written.ok()) return common::Error{"Could not write the setup script: " + written.message()};

    TerminalRunner runner;
    {
        std::lock_guard lock(g_runner_mutex);
        runner = g_runner;
    }
    auto opened = runner ? runner(path.native()) : run_in_terminal(path.native());
    if (!opened.ok()) return common::Error{"Could not open Terminal: " + opened.message()};
    return {};
}

common::Status open_url(const std::string& url) {
    auto cmd = command_with_path("xdg-open");
    cmd.args.push_back(url);
    return platform::process::launch_detached(cmd);
}

}  // namespace shell_env
