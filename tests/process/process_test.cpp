/*
 * Runs real shell scripts and programs through the platform::process API and checks what comes
 * back: exit code or signal, captured bytes, streamed lines, timeouts, stops and start errors.
 * Most tests build a Command with sh, hand it to proc::run, which blocks until the child has
 * ended, and then inspect the result. Tests that must act while the child lives use proc::spawn
 * and drive the Child handle instead. To prove that descendants died too, scripts leave pids in a
 * temporary folder or carry a mark in their environment, and the helpers look those up under
 * /proc, so these checks need Linux.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using test_support::TempDir;

// The script travels as one argument after -c, so only the shell parses it and callers need no
// quoting beyond the shell's own.
proc::Command sh(const std::string& script) {
    proc::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// A child ended by a signal is expected to report exit code -1 plus the signal number, while one
// that exits reports signal 0. The two kinds of ending can thus be told apart without a further
// flag.
TEST(run, reports_exit_codes_and_signals) {
    struct Case {
        std::string script;
        int exit_code;
        int signal;
    };
    const std::vector<Case> cases = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"exit 255", 255, 0},
        {"kill -TERM $$", -1, SIGTERM},
        {"kill -KILL $$", -1, SIGKILL},
        // A signal to its own group reaches the child alone.
        {"trap 'sleep 0.3; exit 7' TERM; kill -TERM 0; sleep 5", 7, 0},
    };
    // Without pipes the loop has only the child's end to wait for.
    for (const auto streams : {proc::Stdio::Pipe, proc::Stdio::Null})
        for (const auto& c : cases) {
            auto cmd = sh(c.script);
            cmd.out = cmd.err = streams;
            auto r = proc::run(cmd);
            ASSERT_TRUE(r.ok()) << r.message();
            EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
            EXPECT_EQ(r->signal, c.signal) << c.script;
            // Holds for signalled children as well, because their exit code of -1 is not 0.
            EXPECT_EQ(r->success(), c.exit_code == 0) << c.script;
        }
}

// A parent that read one pipe to its end before turning to the other would hang here: the child
// would block on the full pipe nobody reads and never close the first.
TEST(run, drains_large_output_on_both_streams_without_deadlock) {
    // 4 MiB on each stream, interleaved, far beyond a pipe's buffer.
    auto r = proc::run(sh("i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; i=$((i+1)); done"));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->exit_code, 0);
    // 64 rounds of 65536 bytes make 4194304 bytes per stream, so a lost or repeated chunk shows up
    // in the size.
    EXPECT_EQ(r->out.size(), 64u * 65536);
    EXPECT_EQ(r->err.size(), 64u * 65536);
}

TEST(run, feeds_standard_input_while_reading_output) {
    auto cmd = sh("cat; echo done >&2");
    cmd.in = proc::Stdio::Pipe;
    // cat writes back while it reads. If the 3 MiB were written in full before any output was
    // read, both pipes would fill and both sides would wait for each other. The short tail shows
    // that the last bytes arrive too.
    cmd.stdin_data = std::string(3 * 1024 * 1024, 'x') + "\nend";
    auto r = proc::run(cmd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, cmd.stdin_data);
    EXPECT_EQ(r->err, "done\n");
}

TEST(run, survives_a_child_that_never_reads_its_input) {
    // The child exits at once; writing the rest must give EPIPE, not a
    // SIGPIPE that ends the test program.
    auto cmd = sh("exit 4");
    cmd.in = proc::Stdio::Pipe;
    // 8 MiB is far more than a pipe holds, so the write cannot finish into the buffer alone and
    // has to meet the closed reading end.
    cmd.stdin_data = std::string(8 * 1024 * 1024, 'x');
    auto r = proc::run(cmd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 4);
}

TEST(run, keeps_output_bytes_raw) {
    auto r = proc::run(sh("printf 'a\\377b\\000c'"));
    ASSERT_TRUE(r.ok());
    // The literal is split after \xff because the hex escape would otherwise take the b as another
    // digit. The length 5 is given because the string would end at the NUL without it.
    EXPECT_EQ(r->out, std::string("a\xff" "b\0c", 5));  // lossy UTF-8 is the caller's job
}

// True once the process is gone or only a zombie awaiting its reaper.
bool process_ended(const std::string& pid) {
    const auto stat = test_support::read_file("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    // The state letter follows the command name, which is in parentheses and may itself contain
    // some, hence the search from the right. In "812 (sh) Z 1" the last ')' is at index 7 and the
    // state at index 9.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(run, timeout_kills_the_whole_process_group) {
    TempDir tmp;
    // The grandchild writes its pid to a .tmp name and moves it into place, so the waiting child
    // never sees a half-written file. The exec keeps that pid valid for the sleep that follows.
    const auto pid_file = (tmp / "grandchild.pid").native();
    // The grandchild records its pid; the child waits for that, then hangs.
    const auto script = "(sh -c 'echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file +
                        "; exec sleep 30') & while [ ! -s " + pid_file + " ]; do :; done; sleep 30";
    proc::RunOptions opts;
    opts.timeout = std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    auto r = proc::run(sh(script), opts);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->success());
    // Both sleeps last 30 seconds, so a return within 10 shows that the timeout ended the run and
    // not the script.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto pid = test_support::read_file(pid_file);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty());
    // SIGKILL went to the group before run returned; allow its delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(process_ended(pid)) << "grandchild " << pid << " still runs";
}

TEST(run, timeout_and_stop_apply_to_a_child_without_open_streams) {
    proc::RunOptions opts;
    opts.timeout = std::chrono::milliseconds(300);
    // With both streams closed by the script, the reading side sees end of file at once while the
    // child lives on. The end of output must not be taken for the end of the child, or the timeout
    // would no longer apply.
    auto r = proc::run(sh("exec >&- 2>&-; sleep 30"), opts);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);

    auto quiet = sh("sleep 30");
    quiet.out = quiet.err = proc::Stdio::Null;
    r = proc::run(quiet, opts);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);

    std::atomic<bool> stop{false};
    proc::RunOptions stoppable;
    // This run has no timeout set and its child prints nothing, so the stop has to be noticed
    // without any event from the child.
    stoppable.should_stop = [&] { return stop.load(); };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    r = proc::run(quiet, stoppable);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    stopper.join();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->signal, SIGKILL);
}

TEST(run, stops_when_the_caller_asks) {
    std::atomic<int> lines{0};
    proc::RunOptions opts;
    opts.on_stdout_line = [&](const std::string& line) {
        EXPECT_EQ(line, "tick");
        ++lines;
    };
    // The script loops for ever, so the test ends only if should_stop is asked again after a line
    // was delivered. More ticks may arrive before that, hence the lower bound on the count below.
    opts.should_stop = [&] { return lines.load() >= 1; };
    auto r = proc::run(sh("while true; do echo tick; sleep 0.05; done"), opts);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->stopped);
    EXPECT_GE(lines.load(), 1);
}

// Gone, or a zombie waiting for whichever process adopted it.
bool process_gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A file that could not be opened fails here as well, so a pid without a /proc entry counts as
    // gone.
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(run, a_stop_reaches_a_silent_child_and_its_grandchild) {
    TempDir tmp;
    const auto pid_file = tmp / "grandchild.pid";
    std::atomic<bool> stop{false};
    proc::RunOptions opts;
    opts.should_stop = [&] { return stop.load(); };
    std::thread stopper([&] {
        // Waits up to 500 times 10 ms, about 5 seconds, for the pid file. The stop is set even if
        // it never appears, so that run still returns.
        for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    const auto r = proc::run(sh("sleep 60 & echo $! > '" + pid_file.native() + "'; wait"), opts);
    stopper.join();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->signal, SIGKILL);
    const int grandchild = std::stoi(test_support::read_file(pid_file));
    for (int i = 0; i < 100 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(grandchild));
}

// Every living process whose environment holds the mark: whatever a child
// starts inherits it, in any group or session.
std::vector<int> processes_marked(const std::string& mark) {
    const std::string entry = "KV_PROCESS_TEST_MARK=" + mark;
    std::vector<int> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().native();
        // Process folders have purely numeric names; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto env = test_support::read_file(e.path() / "environ");
        for (std::size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
            // The terminating NUL is part of the comparison, so the mark "812-1" does not match a
            // process marked "812-10".
            if (env.compare(at, entry.size() + 1, entry + '\0') == 0 && !process_gone(std::stoi(name)))
                found.push_back(std::stoi(name));
            // Without this break, npos + 1 would wrap to 0 and the scan would start over for ever
            // on text that lacks a final NUL.
            if (env.find('\0', at) == std::string::npos) break;
        }
    }
    return found;
}

TEST(supervision, ending_a_child_ends_all_it_started_in_any_group_or_session) {
    if (!proc::find_program({.program = "bash"}) || !proc::find_program({.program = "setsid"}))
        GTEST_SKIP() << "no bash or setsid here";
    TempDir tmp;
    // The grandchild notes its id once it runs; then the child says "ready".
    const std::string grandchild = "sh -c 'echo $$ > \"$0\"; exec sleep 1000' \"$READY\"";
    // "ready" is printed only once the pid file has content, so the grandchild is known to be
    // running before the child is ended.
    const std::string then_ready = "while [ ! -s \"$READY\" ]; do sleep 0.01; done; echo ready; ";
    struct Start {
        const char* what;
        std::string script;
    };
    // With set -m, bash gives a background job its own process group. In the second script the
    // subshell exits at once, leaving the setsid process without its parent and in a new session.
    // A kill aimed only at the child's group would miss both.
    const std::vector<Start> starts = {
        // As the agents' tools start each shell command.
        {"a grandchild in a process group of its own", "set -m; " + grandchild + " & " + then_ready},
        {"a grandchild double-forked into a session of its own", "(setsid " + grandchild + " &); " + then_ready},
    };
    enum class End { Stop, KillGroup, StartingThreadEnds };
    int n = 0;
    for (const auto& start : starts)
        for (const End end : {End::Stop, End::KillGroup, End::StartingThreadEnds}) {
            SCOPED_TRACE(std::string(start.what) + (end == End::Stop        ? ", stopped"
                                                    : end == End::KillGroup ? ", ended by kill_group"
                                                                            : ", its starting thread ended"));
            // Process id plus round number keeps marks distinct between rounds and between test
            // programs running at the same time; it names the pid file too.
            const auto mark = std::to_string(::getpid()) + "-" + std::to_string(++n);
            proc::Command cmd;
            cmd.program = "bash";
            // The exec turns the child itself into a long sleep, so within the test it ends only
            // by being killed.
            cmd.args = {"-c", start.script + "exec sleep 1000"};
            cmd.env["KV_PROCESS_TEST_MARK"] = mark;
            cmd.env["READY"] = (tmp / (mark + ".pid")).native();
            proc::Output status;
            if (end != End::Stop) {
                proc::Child child;
                std::string first_line;
                // Worker threads end while what they started may run on.
                std::thread([&] {
                    auto started = proc::spawn(cmd);
                    // No assertion here, since a return would leave just the lambda; first_line
                    // stays empty and the check after the join fails instead.
                    if (!started.ok()) return;
                    child = started.release_value();
                    first_line = test_support::read_first_line(child.stdout_fd(), std::chrono::seconds(60));
                }).join();
                ASSERT_EQ(first_line, "ready\n");
                if (end == End::KillGroup) child.kill_group();
                // In the StartingThreadEnds round nothing has asked for a kill: the SIGKILL
                // expected below has to follow from the end of the thread that called spawn.
                status = child.wait();
            } else {
                std::atomic<bool> ready{false};
                proc::RunOptions opts;
                opts.on_stdout_line = [&](const std::string& line) { ready = ready || line == "ready"; };
                opts.should_stop = [&] { return ready.load(); };
                auto r = proc::run(cmd, opts);
                ASSERT_TRUE(r.ok()) << r.message();
                EXPECT_TRUE(r->stopped);
                status = *r;
            }
            EXPECT_EQ(status.signal, SIGKILL);
            // All gone by the time the child's end is known.
            const auto left = processes_marked(mark);
            EXPECT_EQ(left, std::vector<int>{});
            // Clears up after a failed expectation, so that sleeps of 1000 seconds do not outlive
            // the test.
            for (const int pid : left) ::kill(pid, SIGKILL);
        }
}

// Reads until the stream ends; none when it stays open for the whole bound.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds bound) {
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The bound starts afresh with each poll, so it limits one silence and not the total time.
        // A failing poll also gives nullopt.
        if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
        char buf[256];
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(spawn, the_child_is_the_program_itself_to_its_caller) {
    for (const auto on_exit : {proc::OnExit::EndChild, proc::OnExit::KeepChild}) {
        SCOPED_TRACE(on_exit == proc::OnExit::EndChild ? "ends with us" : "kept");
        // The program closes its output, then waits for its input to end.
        auto cmd = sh("echo $$; exec >&-; read x; exit 5");
        cmd.in = proc::Stdio::Pipe;
        cmd.err = proc::Stdio::Null;
        cmd.on_exit = on_exit;
        auto child = proc::spawn(cmd);
        ASSERT_TRUE(child.ok()) << child.message();
        // Its id is the program's own, and the output ends when the
        // program closes it, not when it exits.
        EXPECT_EQ(read_to_end(child->stdout_fd(), std::chrono::seconds(60)), std::to_string(child->pid()) + "\n");
        // The script is still blocked in read, as its input is open. Closing stdin below gives
        // that read its end of file and lets the script go on to exit 5.
        EXPECT_FALSE(child->try_wait());
        child->close_stdin();
        const auto status = child->wait();
        EXPECT_EQ(status.exit_code, 5);
        EXPECT_EQ(status.signal, 0);
    }
}

TEST(spawn, starts_children_while_our_standard_streams_are_closed) {
    // The pipes made for the child then take the numbers of its streams.
    std::fflush(stdout);
    // The copies allow the streams to be put back after the run. New descriptors take the lowest
    // free numbers, which are 0 and 1 once these are closed.
    const int saved_in = ::dup(0), saved_out = ::dup(1);
    ASSERT_GE(saved_in, 0);
    ASSERT_GE(saved_out, 0);
    ::close(0);
    ::close(1);
    auto c = sh("exit 4");
    c.out = c.err = proc::Stdio::Null;
    const auto r = proc::run(c);
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    // Checked only after the streams are restored, because gtest reports to stdout and a failing
    // ASSERT would return with them still closed.
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->exit_code, 4);
}

// The script exists and is executable, so looking it up succeeds; it is exec that fails with
// ENOENT for the missing interpreter. That error has to reach the caller through spawn's result in
// both modes.
TEST(spawn, reports_why_a_program_it_found_cannot_start) {
    TempDir tmp;
    test_support::write_file(tmp / "bin/script", "#!/no/such/interpreter\n");
    fs::permissions(tmp / "bin/script", fs::perms::owner_all);
    for (const auto on_exit : {proc::OnExit::EndChild, proc::OnExit::KeepChild}) {
        proc::Command c;
        c.program = (tmp / "bin/script").native();
        c.on_exit = on_exit;
        const auto r = proc::spawn(c);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "No such file or directory (os error 2)");
    }
}

TEST(run, streamed_lines_can_be_left_out_of_the_output) {
    std::size_t count = 0;
    proc::RunOptions opts;
    opts.on_stdout_line = [&](const std::string&) { ++count; };
    opts.keep_streamed_output = false;
    const auto r = proc::run(sh("echo one; echo two; echo err >&2"), opts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "err\n");  // no callback for it: kept as ever
}

TEST(run, delivers_lines_without_their_breaks_and_the_last_partial_line) {
    std::vector<std::string> lines;
    proc::RunOptions opts;
    opts.on_stderr_line = [&](const std::string& l) { lines.push_back(l); };
    auto r = proc::run(sh("printf 'a\\r\\nb\\n\\nc' >&2"), opts);
    ASSERT_TRUE(r.ok());
    // Of "a\r\nb\n\nc", the first line loses its \r\n, the empty line is delivered as "", and c
    // arrives although no newline follows it.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(spawn, reports_a_missing_program_and_honours_the_path_override) {
    proc::Command missing;
    missing.program = "no-such-program-kestrova";
    auto r = proc::run(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "No such file or directory (os error 2)");

    TempDir tmp;
    test_support::write_file(tmp / "bin/hello", "#!/bin/sh\necho hi \"$PWD\"\n");
    std::filesystem::permissions(tmp / "bin/hello", std::filesystem::perms::owner_all);
    proc::Command c;
    c.program = "hello";
    // The override both locates the program and becomes the child's PATH, so the script keeps to
    // shell builtins.
    c.env["PATH"] = (tmp / "bin").native();
    c.cwd = tmp.path();
    auto ok = proc::run(c);
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(ok->out, "hi " + tmp.path().native() + "\n");
}

TEST(find_program, never_searches_relative_path_entries) {
    TempDir tmp;
    test_support::write_file(tmp / "bin/tool", "#!/bin/sh\n");
    std::filesystem::permissions(tmp / "bin/tool", std::filesystem::perms::owner_all);
    proc::Command c;
    c.program = "tool";
    c.cwd = tmp.path();
    // The entry bin would lead to the tool if it were resolved against cwd, so finding nothing
    // shows that it was not tried there.
    c.env["PATH"] = "bin:.";
    EXPECT_FALSE(proc::find_program(c));
    // The relative entry is skipped without ending the search, and the absolute one after it still
    // matches.
    c.env["PATH"] = "bin:" + (tmp / "bin").native();
    EXPECT_EQ(proc::find_program(c), (tmp / "bin/tool").native());
}

TEST(run, sets_and_removes_environment_variables) {
    test_support::ScopedEnv removed("KV_TEST_REMOVE", "1");
    auto c = sh("echo \"${KV_TEST_SET}-${KV_TEST_REMOVE:-gone}\"");
    c.env["KV_TEST_SET"] = "set";
    // A nullopt value removes a variable the child would otherwise inherit, and the script's :-
    // default then prints gone.
    c.env["KV_TEST_REMOVE"] = std::nullopt;
    auto r = proc::run(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "set-gone\n");
}

}  // namespace
