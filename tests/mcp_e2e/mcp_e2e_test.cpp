// The real executable in "--mcp" mode, driven over its standard streams.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// A final line break adds no extra entry, and a last line without one is still kept, so "a\nb\n"
// and "a\nb" both give two lines. A blank line between replies would come out as an empty string
// and make the comparisons below fail.
std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream ss(out);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
}

// The whole input is handed over at once and the result holds the exit code and both output
// streams, so this fits tests where the server ends by itself at the end of its input. Tests that
// must act while the server runs spawn it themselves.
test_support::RunResult serve(const fs::path& data, const std::string& input) {
    return test_support::run_kestrova({"--mcp", "--data-dir", data.native()}, input);
}

// The replies are compared as text, so key order counts: "content" before "isError" before
// "structuredContent", the sorted order in which nlohmann::json writes objects. The error text
// stands twice, once for a reader and once as a field.
const std::string kUnknownRestart =
    R"({"content":[{"text":"Unknown or disallowed tool: restart_app","type":"text"}],"isError":true,"structuredContent":{"error":"Unknown or disallowed tool: restart_app"}})";

TEST(mcp_server, answers_requests_in_order_and_ignores_notifications) {
    TempDir tmp;
    struct Case {
        std::string line;
        // An empty optional is not the same as an empty string: the first adds nothing to the
        // expected lines, the second would demand a blank line in the output.
        std::optional<std::string> reply;  // none: no output for this line
    };
    // One server process gets all these lines in this order, so what a line changes is still there
    // for the later ones. Ids are not unique: "abc" is used twice and 5 appears both in a batch
    // array that gets no reply and in a later request that gets one. Replies are therefore matched
    // by position, not by id.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"  {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}  \r", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"abc","method":"initialize","params":{"x":1}})",
         R"({"id":"abc","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kestrova","version":"2.0.5"}}})"},
        {R"({"id":"abc","method":"initialize"})",
         R"({"id":"abc","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kestrova","version":"2.0.5"}}})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"k":[1]},"method":"ping","jsonrpc":"1.0"})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})"},
        // 128 levels (the request object and 127 arrays) are still served.
        {R"({"id":)" + std::string(127, '[') + std::string(127, ']') + R"(,"method":"ping"})",
         R"({"id":)" + std::string(127, '[') + std::string(127, ']') + R"(,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"method":"tools/call","params":{"name":"save_editor_prefs","arguments":{"fontSize":20}}})", std::nullopt},
        {R"([{"id":5,"method":"ping"}])", std::nullopt},
        {"5", std::nullopt},
        {R"({"id":2,"method":"resources/list"})", R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":7})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":5,"method":"PING"})", R"({"error":{"code":-32601,"message":"Method not found: PING"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"id":6,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":"tools/call","params":[1]})", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"tools/call","params":{}})", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":9,"method":"tools/call","params":{"name":5}})", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":9,"jsonrpc":"2.0"})"},
        {R"({"id":10,"method":"tools/call","params":{"name":""}})", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":10,"jsonrpc":"2.0"})"},
        {R"({"id":11,"method":"tools/call","params":{"name":"restart_app"}})", R"({"id":11,"jsonrpc":"2.0","result":)" + kUnknownRestart + "}"},
        {R"({"id":12,"method":"tools/call","params":{"name":"nonexistent_tool","arguments":null}})",
         R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown or disallowed tool: nonexistent_tool","type":"text"}],"isError":true,"structuredContent":{"error":"Unknown or disallowed tool: nonexistent_tool"}}})"},
        // A tool outside the advertised nine is still served, with its arguments.
        {R"({"id":13,"method":"tools/call","params":{"name":"save_editor_prefs","arguments":{"fontSize":40}}})",
         R"({"id":13,"jsonrpc":"2.0","result":{"content":[{"text":"Saved editor preferences.","type":"text"}],"structuredContent":{"editorPrefs":{"customFont":"","fontFamily":"mono","fontSize":28,"lineHeight":1.55,"lineWrap":true}}}})"},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    input += R"({"id":99,"method":"ping"})";  // the last line has no line break
    const auto r = serve(tmp / "data", input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the whole list checks three things at once: the text of each reply, their order,
    // and silence for the lines without one. An unexpected answer to a notification would shift
    // the entries after it and fail the test.
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.reply) expected.push_back(*c.reply);
    expected.push_back(R"({"id":99,"jsonrpc":"2.0","result":{}})");
    // Request 13 asks for a font size of 40 and gets 28 back, while the notification asked for 20.
    // The saved 28 therefore also shows that the number written to the state file is the adjusted
    // one, not the one sent.
    EXPECT_EQ(split_lines(r.out), expected);
    // The notification "tools/call" ran nothing: only request 13 saved prefs.
    EXPECT_EQ(json::parse(test_support::read_file(tmp / "data/state.json"))["editor_prefs"]["fontSize"], 28);
    EXPECT_TRUE(fs::is_directory(tmp / "data/annotations"));
}

TEST(mcp_server, answers_a_parse_error_with_a_null_id_and_goes_on) {
    TempDir tmp;
    // A value nested far deeper than any request needs would overflow the
    // stack when its "id" is written back; it is refused as a parse error.
    const std::size_t depth = 100000;
    // The opening text before the brackets is 6 characters long, so column 134 in the expected
    // message is the 128th bracket. With the request object around it that is level 129, one more
    // than the 128 levels that the first test expects to be served.
    const std::string deep = "{\"id\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"method\":\"ping\"}";
    struct Case {
        std::string line;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"{\"id\":1,", "line 1, column"},
        {deep, "recursion limit exceeded at line 1, column 134"},
        {R"({"id":1,"method":"ping","x":1e400})", "number overflow"},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    input += "{\"id\":2,\"method\":\"ping\"}\n";
    const auto r = serve(tmp / "data", input);
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = split_lines(r.out);
    // This has to be an assertion that stops the test, since the loop indexes the lines by case
    // number. The one extra line is the reply to the valid request at the end.
    ASSERT_EQ(lines.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto err = json::parse(lines[i]);
        EXPECT_EQ(err["id"], nullptr);
        EXPECT_EQ(err["error"]["code"], -32700);
        const auto msg = err["error"]["message"].get<std::string>();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The case's own part may stand anywhere after it.
        EXPECT_EQ(msg.rfind("Parse error: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(cases[i].message_part), std::string::npos) << msg;
    }
    EXPECT_EQ(lines.back(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST(mcp_server, answers_lines_that_are_not_one_clean_json_text_with_a_parse_error_and_goes_on) {
    TempDir tmp;
    struct Case {
        std::string line;
        std::string message_part;
    };
    // The byte 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character that "(" cannot
    // complete. The NUL cases need explicit lengths, as a plain conversion would stop at the first
    // NUL. Those lengths, 30 and 26, also take in the literal's own closing NUL. The request
    // before it is 24 characters long, so the first NUL stands at column 25 and is the one
    // reported.
    const std::vector<Case> cases = {
        {"{\"id\":2,\"method\":\"\xff\"}", "not valid UTF-8"},
        {"\xc3(", "not valid UTF-8"},
        // Text after a NUL byte must not be cut off and ignored.
        {std::string("{\"id\":3,\"method\":\"ping\"}\0junk", 30), "NUL byte at line 1, column 25"},
        {std::string("{\"id\":4,\"method\":\"ping\"}\0", 26), "NUL byte at line 1, column 25"},
    };
    // A valid request on each side of the bad lines shows that the server answered before them and
    // still does after them.
    std::string input = "{\"id\":1,\"method\":\"ping\"}\n";
    for (const auto& c : cases) input += c.line + "\n";
    input += "{\"id\":5,\"method\":\"ping\"}\n";
    const auto r = serve(tmp / "data", input);
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = split_lines(r.out);
    // Two more than the cases, for the valid requests at both ends. This also guards the shifted
    // index in the loop, where the reply to case i is line i + 1.
    ASSERT_EQ(lines.size(), cases.size() + 2) << r.out;
    EXPECT_EQ(lines.front(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto err = json::parse(lines[i + 1]);
        EXPECT_EQ(err["id"], nullptr);
        EXPECT_EQ(err["error"]["code"], -32700);
        const auto msg = err["error"]["message"].get<std::string>();
        EXPECT_EQ(msg.rfind("Parse error: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(cases[i].message_part), std::string::npos) << msg;
    }
    EXPECT_EQ(lines.back(), R"({"id":5,"jsonrpc":"2.0","result":{}})");
}

// The peak resident memory of a running process, in bytes.
std::size_t peak_memory_of(int pid) {
    // The process must still be running when this is read: a zombie's status file no longer has
    // the memory lines.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The line looks like "VmHWM:    2048 kB". Cutting off the 6 characters of the label leaves
    // the spaces, which the number conversion skips, and the unit, at which it stops. 2048 becomes
    // 2048 * 1024 = 2097152 bytes.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    // Reached when the file could not be opened or has no such line, so 0 means that no figure was
    // found.
    return 0;
}

TEST(mcp_server, refuses_a_line_longer_than_64_mib_without_holding_it) {
    TempDir tmp;
    // This test needs the process id and has to read replies while it is still sending, so it
    // cannot use the helper that runs the server to its end. The error stream is discarded because
    // nobody here reads it.
    platform::process::Command cmd{.program = KESTROVA_EXE,
                                   .args = {"--mcp", "--data-dir", (tmp / "data").native()},
                                   .in = platform::process::Stdio::Pipe,
                                   .err = platform::process::Stdio::Null};
    auto started = platform::process::spawn(cmd);
    ASSERT_TRUE(started.ok()) << started.message();
    auto child = started.release_value();
    // The two descriptors now belong to the test, which must close them itself. The server sees
    // the end of its input only once this one is closed.
    const int in = child.take_stdin();
    const int out = child.take_stdout();
    constexpr std::size_t kMiB = 1024 * 1024;
    // A valid request just over the bound, then 320 MiB of junk without a
    // line break, then a request that must still be served.
    std::thread writer([in] {
        // The writing has a thread of its own because a pipe holds little. If one thread sent
        // everything before reading, the server could block on a full output pipe while the test
        // blocked on a full input pipe.
        const std::string chunk(kMiB, 'x');
        // Sends all the bytes or returns false. A write to a pipe may take only part of them, so
        // the loop drops what was accepted and goes on with the rest.
        auto put = [&](std::string_view bytes) {
            while (!bytes.empty()) {
                const auto n = ::write(in, bytes.data(), bytes.size());
                if (n <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        };
        // The text around the padding is 31 characters before it and 2 after it, so this line has
        // 67108864 + 33 bytes. It would be a valid request if it were shorter, which leaves its
        // length as the only ground for refusing it.
        bool ok = put(R"({"id":1,"method":"ping","pad":")");
        for (std::size_t i = 0; ok && i < 64; ++i) ok = put(chunk);
        ok = ok && put("\"}\n");
        // 320 MiB is more than the 200 MiB allowed for the peak below, so a server that kept the
        // line in memory until its end would be caught by that check.
        for (std::size_t i = 0; ok && i < 320; ++i) ok = put(chunk);
        ok = ok && put("\n{\"id\":2,\"method\":\"ping\"}\n");
    });
    std::string replies;
    char buf[4096];
    // Counting line breaks tells when the three replies are in. Waiting for the end of the output
    // would hang, since the server's input is still open and it has no reason to end.
    while (std::count(replies.begin(), replies.end(), '\n') < 3) {
        const auto n = ::read(out, buf, sizeof buf);
        if (n <= 0) break;
        replies.append(buf, static_cast<std::size_t>(n));
    }
    // The join comes before the closing of the input, as the thread still uses that descriptor.
    writer.join();
    // The peak is taken while the open input still keeps the server running. After the closing it
    // may have ended, and its figure would be gone.
    const auto peak = peak_memory_of(child.pid());
    ::close(in);
    ::close(out);
    child.wait();

    const auto lines = split_lines(replies);
    ASSERT_EQ(lines.size(), 3u) << replies.substr(0, 400);
    // The first two replies refuse the two long lines. Both carry a null id, even the first, whose
    // line did hold an id of 1.
    for (int i = 0; i < 2; ++i) {
        const auto err = json::parse(lines[i]);
        EXPECT_EQ(err["id"], nullptr);
        EXPECT_EQ(err["error"]["code"], -32700);
        EXPECT_EQ(err["error"]["message"], "Parse error: line longer than 67108864 bytes");
    }
    EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","result":{}})");
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own bookkeeping would blur the number.
    EXPECT_LT(peak, 200 * kMiB);
#else
    (void)peak;
#endif
}

TEST(mcp_server, stops_with_code_zero_when_a_reply_cannot_be_written) {
    TempDir tmp;
    platform::process::Command cmd{.program = KESTROVA_EXE,
                                   .args = {"--mcp", "--data-dir", (tmp / "data").native()},
                                   .in = platform::process::Stdio::Pipe};
    auto started = platform::process::spawn(cmd);
    ASSERT_TRUE(started.ok()) << started.message();
    auto child = started.release_value();
    // The client is gone before the first reply: writing it fails.
    ::close(child.take_stdout());
    // The second request would leave a visible trace, a saved state file. That file is how the
    // test can tell whether the server went on after the first reply failed.
    const std::string input = "{\"id\":1,\"method\":\"ping\"}\n"
                              R"({"id":2,"method":"tools/call","params":{"name":"save_editor_prefs","arguments":{"fontSize":20}}})"
                              "\n";
    const int in = child.take_stdin();
    // The input is far smaller than a pipe's buffer, so a single write takes it whole and no loop
    // is needed.
    ASSERT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in);
    const auto status = child.wait();
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. A signal
    // of 0 here means the server met the failure as an error and ended by itself.
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.exit_code, 0);
    // Nothing after the failed reply was run.
    EXPECT_FALSE(fs::exists(tmp / "data/state.json"));
}

// What /proc tells of one process: its parent and name; none once it is
// gone or only a zombie waiting to be reaped.
struct ProcInfo {
    int ppid = 0;
    std::string name;
    // User and system time together, in clock ticks; divide by the system's ticks per second to
    // get seconds.
    long cpu_ticks = 0;
};
std::optional<ProcInfo> proc_info(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // A process that has ended has no such file. The open then fails and so does this read, which
    // gives the empty result.
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    // The cut is made at the last closing parenthesis. For "7 (a (b) c) S 1 ..." the name is "a
    // (b) c" and the rest starts with the state S and the parent 1; splitting the whole line at
    // spaces would misplace each later field.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    ProcInfo info;
    rest >> state >> info.ppid;
    // Fields 5 to 13 of the line, then the user and system CPU time.
    std::string skip;
    for (int i = 0; i < 9; ++i) rest >> skip;
    long user = 0, system = 0;
    rest >> user >> system;
    info.cpu_ticks = user + system;
    // A zombie keeps its entry in /proc until its parent reaps it. Counting it as alive would make
    // the test for left-over processes fail on ones that have already ended.
    if (state == 'Z' || state == 'X') return std::nullopt;
    info.name = stat.substr(open + 1, close - open - 1);
    return info;
}

// The kernel separates the arguments with NUL bytes, and they stay in the string, so it is good
// for searching but not for use as a C string. The result is empty when the process is gone.
std::string command_line(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every living process below `root`, with its name.
std::map<int, std::string> descendants(int root) {
    // The processes are recorded first and their relations worked out afterwards, so the walk
    // below runs on one fixed list.
    std::map<int, ProcInfo> all;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().native();
        // /proc also holds entries that are not processes, such as "meminfo", and the conversion
        // to a number would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto info = proc_info(std::stoi(name))) all[std::stoi(name)] = *info;
    }
    std::map<int, std::string> found;
    // One pass is not enough, because the map goes by process id and a child can have a lower id
    // than its parent. With root 10, process 30 under 10 and process 20 under 30, the first pass
    // finds only 30, the second finds 20, and the third adds nothing and ends the loop. The root
    // itself is not part of the result.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, info] : all)
            if ((info.ppid == root || found.count(info.ppid)) && !found.count(pid)) {
                found[pid] = info.name;
                grew = true;
            }
    }
    return found;
}

TEST(mcp_server, a_stopped_or_killed_server_leaves_no_tex_running) {
    if (!platform::process::find_program({.program = "pdflatex"}) ||
        !platform::process::find_program({.program = "latexmk"}))
        GTEST_SKIP() << "no TeX on this machine";
    struct Case {
        int signal;
        const char* engine;  // latexmk starts pdflatex as a grandchild
    };
    // SIGKILL leaves the server no moment of its own: latexmk's pdflatex
    // ends only because the server's children are supervised.
    const std::vector<Case> cases = {
        {SIGTERM, "latexmk"}, {SIGINT, "latexmk"}, {SIGKILL, "pdflatex"}, {SIGKILL, "latexmk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " during " + c.engine);
        TempDir tmp;
        // The macro expands to itself without end and without using more memory, so TeX neither
        // finishes nor stops with an error. Only a signal ends it.
        test_support::write_file(tmp / "doc/main.tex",
                                 "\\documentclass{article}\n\\begin{document}\n\\def\\x{\\x}\\x\n\\end{document}\n");
        // Declared outside the block because the processes seen there are looked up again after
        // the session is gone.
        std::map<int, std::string> running;
        {
            // Started as an MCP client starts it: a supervisor of the test's
            // own would end what the server leaves behind.
            platform::process::Command server;
            server.program = KESTROVA_EXE;
            server.args = {"--mcp", "--data-dir", (tmp / "data").native()};
            server.on_exit = platform::process::OnExit::KeepChild;
            test_support::McpSession session(server);
            // The compile never finishes, so the test does not wait for a reply and goes straight
            // on to watching the processes.
            session.send_line(test_support::tools_call_line(
                1, "compile_latex", {{"path", (tmp / "doc/main.tex").native()}, {"engine", c.engine}}));
            // The run on the document, caught in its loop: a second of CPU
            // is far past TeX's start (a TeX still printing its banner would
            // end by itself on the closed pipe).
            const long second = ::sysconf(_SC_CLK_TCK);
            // Each call also renews the list of running processes that the checks after the signal
            // rely on. The details are read a second time for each entry, as a process may have
            // ended since the list was made.
            const auto has_tex = [&] {
                running = descendants(session.pid());
                return std::any_of(running.begin(), running.end(), [&](const auto& p) {
                    const auto info = proc_info(p.first);
                    return p.second == "pdflatex" && info && info->cpu_ticks >= second &&
                           command_line(p.first).find("main") != std::string::npos;
                });
            };
            // Up to 1200 waits of 50 ms, about a minute, for a slow machine; the loop ends as soon
            // as the engine is seen.
            for (int i = 0; i < 1200 && !has_tex(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Asking once more also brings the list up to date right before the signal is sent.
            ASSERT_TRUE(has_tex()) << "pdflatex never got into the loop";
            ASSERT_EQ(::kill(session.pid(), c.signal), 0);
        }
        // The name is compared as well as the id, since the system may give the id of an ended
        // process to an unrelated one. The same test guards the killing at the end.
        const auto alive = [&] {
            std::vector<std::string> left;
            for (const auto& [pid, name] : running)
                if (auto info = proc_info(pid); info && info->name == name) left.push_back(name);
            return left;
        };
        // Ending takes a moment after the signal, so the processes get up to 40 waits of 50 ms,
        // about two seconds, before any left over counts as a failure.
        for (int i = 0; i < 40 && !alive().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(alive(), std::vector<std::string>{});
        // A runaway must not outlive the test either.
        for (const auto& [pid, name] : running)
            if (auto info = proc_info(pid); info && info->name == name) ::kill(pid, SIGKILL);
    }
}

TEST(mcp_server, ends_with_code_zero_at_the_end_of_input) {
    TempDir tmp;
    const auto r = serve(tmp / "data", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A marks write leaves what it read to be freed once its reply is out; the
// server still ends cleanly when its input ends right after.
TEST(mcp_server, writes_marks_and_ends_cleanly_right_after_the_reply) {
    TempDir tmp;
    const auto pdf = tmp / "paper.pdf";
    test_support::write_file(pdf, test_support::minimal_pdf(2));
    const json args = {{"path", pdf.native()},
                       {"highlights", json::array({{{"page", 2}, {"id", "a"}, {"rect", {{"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.05}}}}})}};
    // Written without indentation, the call is a single line, which this protocol needs, as one
    // line is one request.
    const json call = {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "write_pdf_native"}, {"arguments", args}}}};
    // The second call finds the same marks in place and writes nothing.
    const auto r = serve(tmp / "data", call.dump() + "\n" + call.dump() + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const auto& line : lines) EXPECT_EQ(json::parse(line)["result"]["structuredContent"]["ok"], true) << line;
    const auto bytes = test_support::read_file(pdf);
    EXPECT_EQ(bytes.rfind(test_support::minimal_pdf(2), 0), 0u) << "the update follows the original bytes";
    EXPECT_NE(bytes.find("/Subtype /Highlight"), std::string::npos);
    // Files whose names start with a dot and the document's name would be temporary ones left
    // beside it by the write.
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_FALSE(e.path().filename().native().starts_with(".paper.pdf")) << e.path();
}

// A large marks call starts reading its file before its line is read
// whole: the file written is the one the same call makes in a server that
// reads small requests only, and a broken line that named the file leaves
// nothing behind.
TEST(mcp_server, a_large_marks_call_writes_what_a_small_one_would) {
    TempDir tmp;
    // The page count also sets the size of the request: two marks a page make 800 entries of about
    // 100 bytes, near 80000 bytes against the 65536 demanded below. With 300 pages the request
    // would be too small.
    constexpr int kPages = 400;
    const auto source = test_support::minimal_pdf(kPages);
    json highlights = json::array();
    for (int page = 1; page <= kPages; ++page)
        for (int k = 0; k < 2; ++k)
            highlights.push_back({{"page", page},
                                  {"id", "n" + std::to_string(page) + "-" + std::to_string(k)},
                                  {"comment", "Check this claim."},
                                  {"rect", {{"x", 0.1}, {"y", 0.1 + 0.3 * k}, {"w", 0.5}, {"h", 0.05}}}});
    // Calls made by this differ only in path and id, so the marks are the same for the file under
    // test and for the reference.
    const auto call_on = [&](const fs::path& pdf, int id) {
        const json args = {{"path", pdf.native()}, {"highlights", highlights}};
        return json{{"id", id}, {"method", "tools/call"}, {"params", {{"name", "write_pdf_native"}, {"arguments", args}}}}.dump();
    };
    const auto pdf = tmp / "paper.pdf";
    test_support::write_file(pdf, source);
    const auto line = call_on(pdf, 1);
    ASSERT_GT(line.size(), 64u * 1024) << "the request must be large enough to be read ahead";
    // Without its last two characters the text lacks the closing braces of the parameters and of
    // the request. It is broken only at its very end, after the path and all the marks have gone
    // by.
    const auto broken = line.substr(0, line.size() - 2);
    // The same file is named in all three lines. The final comparison with the reference then
    // shows that neither the broken line nor the repeated call changed what the first one wrote.
    const auto r = serve(tmp / "data", line + "\n" + broken + "\n" + call_on(pdf, 3) + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(json::parse(lines[0])["result"]["structuredContent"]["ok"], true) << lines[0];
    EXPECT_EQ(json::parse(lines[1])["error"]["code"], -32700) << lines[1];
    EXPECT_EQ(json::parse(lines[2])["result"]["structuredContent"]["ok"], true) << lines[2];

    // The same call with its method written with an escape, which the
    // reading ahead does not take: read whole first, as a small one is.
    const auto alone = tmp / "alone.pdf";
    test_support::write_file(alone, source);
    auto plain = call_on(alone, 1);
    const auto method = plain.find("\"tools/call\"");
    ASSERT_NE(method, std::string::npos);
    // The 12 characters are the 10 of the name and its two quotes. JSON allows a slash to be
    // written as "\/", so the parsed method is the same and only the raw bytes differ.
    plain.replace(method, 12, "\"tools\\/call\"");
    // A separate data directory keeps anything the first server stored from having a part in the
    // reference.
    const auto reference = serve(tmp / "data-alone", plain + "\n");
    ASSERT_EQ(split_lines(reference.out).size(), 1u);
    EXPECT_EQ(json::parse(split_lines(reference.out)[0])["result"]["structuredContent"]["ok"], true) << reference.out;
    // Compared inside a plain truth check so that a failure prints the short message and not two
    // whole PDF files.
    EXPECT_TRUE(test_support::read_file(pdf) == test_support::read_file(alone)) << "the written files differ";
    const auto check = platform::process::run({.program = "qpdf", .args = {"--check", pdf.native()}},
                                              {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(check.ok()) << check.message();
    // qpdf ends with 0 only if it found neither errors nor warnings, so a file it could merely
    // repair fails here too.
    EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
}

TEST(mcp_server, lists_the_nine_advertised_tools_byte_for_byte) {
    TempDir tmp;
    // The order of the tools and of the keys within each is part of what is compared, so a
    // reordered list or a reworded description fails this test.
    const std::string tools =
        R"([{"description":"List PDF files in a directory or recently opened PDFs in Kestrova.","inputSchema":{"properties":{"directory":{"description":"Optional directory path to scan.","type":"string"}},"type":"object"},"name":"list_pdfs"},)"
        R"({"description":"Open a PDF file in Kestrova and return its metadata and annotation summary.","inputSchema":{"properties":{"page":{"description":"Optional 1-based page number.","type":"integer"},"path":{"description":"Absolute path to the PDF file.","type":"string"}},"required":["path"],"type":"object"},"name":"open_pdf"},)"
        R"({"description":"Get page count and file metadata for a PDF.","inputSchema":{"properties":{"path":{"description":"Absolute path to the PDF file.","type":"string"}},"required":["path"],"type":"object"},"name":"stat_pdf"},)"
        R"({"description":"List PDF box/text annotations created by the user in Kestrova (including sourceRef links to .tex lines).","inputSchema":{"properties":{"includeSent":{"description":"Include annotations already marked as sent.","type":"boolean"},"path":{"description":"Absolute path to the PDF file (defaults to last opened).","type":"string"}},"type":"object"},"name":"list_annotations"},)"
        R"({"description":"Mark one or more PDF annotations as sent/handled after revising the LaTeX source.","inputSchema":{"properties":{"ids":{"description":"Annotation IDs to mark.","items":{"type":"string"},"type":"array"},"path":{"description":"Absolute path to the PDF file.","type":"string"}},"required":["ids"],"type":"object"},"name":"mark_annotations_sent"},)"
        R"({"description":"List LaTeX and asset files in the same project folder as a PDF or .tex file.","inputSchema":{"properties":{"path":{"description":"Path to the PDF or project folder.","type":"string"}},"required":["path"],"type":"object"},"name":"list_project_files"},)"
        R"({"description":"Read a .tex file (or line range) in the Kestrova project.","inputSchema":{"properties":{"endLine":{"type":"integer"},"path":{"description":"Path to the PDF or project folder.","type":"string"},"relPath":{"description":"Relative path to the .tex file (e.g. main.tex).","type":"string"},"startLine":{"type":"integer"}},"required":["path","relPath"],"type":"object"},"name":"read_tex_file"},)"
        R"({"description":"Write updated content to a .tex file in the Kestrova project (automatically creates a snapshot).","inputSchema":{"properties":{"content":{"description":"Full updated LaTeX content.","type":"string"},"path":{"description":"Path to the PDF or project folder.","type":"string"},"relPath":{"description":"Relative path to the .tex file.","type":"string"}},"required":["path","relPath","content"],"type":"object"},"name":"write_tex_file"},)"
        R"({"description":"Compile the LaTeX project locally using pdflatex/xelatex/lualatex/latexmk and return diagnostics.","inputSchema":{"properties":{"engine":{"description":"Optional engine: auto, pdflatex, xelatex, lualatex, latexmk.","type":"string"},"path":{"description":"Path to the PDF or project folder.","type":"string"}},"required":["path"],"type":"object"},"name":"compile_latex"}])";
    const auto r = serve(tmp / "data", "{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":2,\"method\":\"tools/list\"}\n");
    const std::string reply = R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + tools + "}}";
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], reply);
    // The two replies differ in their id, 1 and 2, which comes first. Comparing from the next key
    // on shows that asking again gives the same list.
    EXPECT_EQ(lines[1].substr(lines[1].find(",\"jsonrpc\"")), reply.substr(reply.find(",\"jsonrpc\"")));
    // "list_project_files" is advertised but no tool has that name.
    const auto result = test_support::mcp_call(tmp / "data", "list_project_files", json::object());
    EXPECT_EQ(result["isError"], true);
}

TEST(mcp_server, get_mcp_config_names_the_launcher_that_serves_mcp) {
    TempDir tmp;
    // Links are resolved first, because the path in the answer is compared as text with the real
    // location of the executable.
    const auto exe = fs::canonical(KESTROVA_EXE).native();
    // The window's companion executable answers too, and names the launcher
    // beside it rather than itself.
    const auto desktop = fs::path(exe).parent_path() / "kestrova-desktop";
    std::vector<fs::path> callers = {exe};
    if (fs::exists(desktop)) callers.push_back(desktop);
    // The arguments are an array where other calls pass an object, and the call must still
    // succeed.
    const std::string request =
        R"({"id":1,"method":"tools/call","params":{"name":"get_mcp_config","arguments":[1]}})" "\n";
    for (const auto& caller : callers) {
        platform::process::Command cmd{.program = caller.native(),
                                       .args = {"--mcp", "--data-dir", (tmp / "data").native()},
                                       .in = platform::process::Stdio::Pipe,
                                       .stdin_data = request};
        const auto r = platform::process::run(cmd, {.timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(r.ok()) << caller;
        const auto result = json::parse(r->out)["result"];
        // A successful result has no "isError" key at all, so its absence is checked and not a
        // value of false.
        EXPECT_FALSE(result.contains("isError")) << caller;
        const auto& sc = result["structuredContent"];
        EXPECT_EQ(sc.size(), 2u);
        EXPECT_EQ(sc["exePath"], exe) << caller;
        const auto config_text = sc["configJson"].get<std::string>();
        // The configuration is JSON text inside a JSON string, hence the second parse. In the
        // expected value, the braces around the lone "--mcp" make an array of one entry, while the
        // lists of pairs become objects.
        EXPECT_EQ(json::parse(config_text), (json{{"mcpServers", {{"kestrova", {{"args", {"--mcp"}}, {"command", exe}}}}}}));
        // Comparing parsed values says nothing about layout, so the line breaks are counted apart:
        // nine of them mean indented text with none at the end.
        EXPECT_EQ(std::count(config_text.begin(), config_text.end(), '\n'), 9);  // ten lines
        EXPECT_EQ(result["content"][0]["text"], "Generated Kestrova MCP configuration.");
    }
}

}  // namespace

namespace {

// A digest module that cannot be loaded is a broken installation: the call
// that needs a digest answers the loader's error instead of reaching the
// dispatcher's catch for bugs.
TEST(mcp_server, a_digest_module_that_cannot_load_is_the_calls_error_not_an_internal_one) {
    TempDir dir;
    // An empty file is not a shared library, so loading it fails, and LD_LIBRARY_PATH makes the
    // loader look in this directory before the system's own.
    test_support::write_file(dir / "modules" / "kestrova-digest_openssl.so", "");
    // The file to read exists and is readable, which leaves the digest as the thing that can fail
    // in this call.
    test_support::write_file(dir / "paper" / "main.tex", "hi\n");
    test_support::McpSession session(dir / "data", {{"LD_LIBRARY_PATH", (dir / "modules").native()},
                                                    {"HOME", dir.path().native()}});
    const auto r = session.call("read_tex_file", {{"path", (dir / "paper" / "main.tex").native()}, {"relPath", "main.tex"}});
    EXPECT_EQ(r["isError"], true) << r;
    // If the field were missing, the empty default would fail the check below with a clear message
    // instead of throwing.
    const auto error = r["structuredContent"].value("error", std::string());
    // Only the start is compared, as the rest is the system loader's own wording and contains a
    // path that changes with each run.
    EXPECT_TRUE(error.starts_with("Cannot load the digest_openssl module: ")) << error;
}

}  // namespace
