// The MCP server over a pipe: time from start to the "initialize" reply
// (target: at most 3 times the echo's), and sequential request throughput
// for "ping" and "tools/call" (a tool that answers a cached text, and one
// that does a stat of a file), each against a line echo written in C
// (bench/line_echo.c) in the same run. Every figure is printed twice: with
// the processes free to run on any CPU, where a round trip pays for waking
// the other side on another CPU, and all pinned to one CPU, where it
// measures the work per request.
//
//   bench_mcp [requests]   (default 20000)

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "state/ids.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using clock_type = std::chrono::steady_clock;

// One child with a line protocol over its standard streams.
class LineChild {
public:
    explicit LineChild(const proc::Command& cmd) {
        auto c = cmd;
        c.in = proc::Stdio::Pipe;
        c.out = proc::Stdio::Pipe;
        c.err = proc::Stdio::Inherit;
        // The program alone: a supervisor of the bench's own would add its
        // start to the server's and the echo's alike.
        c.on_exit = proc::OnExit::KeepChild;
        auto started = proc::spawn(c);
        if (!started.ok()) {
            std::fprintf(stderr, "cannot start %s: %s\n", cmd.program.c_str(), started.message().c_str());
            std::exit(1);
        }
        m_child = started.release_value();
    }
    ~LineChild() {
        m_child.close_stdin();
        m_child.wait();
    }

    void send(const std::string& line) {
        const std::string data = line + "\n";
        std::size_t done = 0;
        while (done < data.size()) {
            const auto n = ::write(m_child.stdin_fd(), data.data() + done, data.size() - done);
            if (n <= 0) { std::fprintf(stderr, "write failed\n"); std::exit(1); }
            done += static_cast<std::size_t>(n);
        }
    }

    std::string read_line() {
        for (;;) {
            const auto nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                auto line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return line;
            }
            char chunk[65536];
            const auto n = ::read(m_child.stdout_fd(), chunk, sizeof chunk);
            if (n <= 0) { std::fprintf(stderr, "child ended early\n"); std::exit(1); }
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    proc::Child m_child;
    std::string m_buf;
};

proc::Command server_command(const fs::path& data) {
    proc::Command c;
    c.program = KESTROVA_EXE;
    c.args = {"--mcp", "--data-dir", data.native()};
    return c;
}

proc::Command echo_command() {
    proc::Command c;
    c.program = LINE_ECHO_EXE;
    return c;
}

double start_to_first_reply_ms(const proc::Command& cmd, const std::string& request) {
    const auto t0 = clock_type::now();
    LineChild child(cmd);
    child.send(request);
    child.read_line();
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

using bench::median;

int g_count = 20000;

struct Rates {
    double server, echo;
};

// Requests per second for `count` sequential round trips of `request` to the
// server and to the echo child. The two run in alternating blocks, so that
// the load of a shared machine falls on both alike.
Rates throughput(const proc::Command& server_cmd, const proc::Command& echo_cmd, const std::string& request, int count) {
    LineChild server(server_cmd), echo(echo_cmd);
    for (auto* child : {&server, &echo}) {  // warm up
        child->send(request);
        child->read_line();
    }
    constexpr int kBlock = 500;
    double server_secs = 0, echo_secs = 0;
    for (int done = 0; done < count; done += kBlock) {
        const int n = std::min(kBlock, count - done);
        for (auto [child, secs] : {std::pair{&server, &server_secs}, std::pair{&echo, &echo_secs}}) {
            const auto t0 = clock_type::now();
            for (int i = 0; i < n; ++i) {
                child->send(request);
                child->read_line();
            }
            *secs += std::chrono::duration<double>(clock_type::now() - t0).count();
        }
    }
    return {count / server_secs, count / echo_secs};
}

void run_all(const char* placement, const fs::path& data) {
    const auto server = server_command(data);
    const auto echo = echo_command();
    const auto stated = data / "stat.pdf";
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_mcp_config","arguments":{}}})";
    const std::string stat_call = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"stat_pdf","arguments":{"path":")" +
                                  stated.native() + R"("}}})";

    std::printf("-- %s\n", placement);
    std::vector<double> server_start, echo_start;
    for (int i = 0; i < 15; ++i) {
        server_start.push_back(start_to_first_reply_ms(server, init));
        echo_start.push_back(start_to_first_reply_ms(echo, init));
    }
    const double start_ms = median(server_start), echo_ms = median(echo_start);
    std::printf("start to initialize reply: %.2f ms (median of 15); C line echo %.2f ms; ratio %.2f  target <= 3.00: %s\n",
                start_ms, echo_ms, start_ms / echo_ms, start_ms / echo_ms <= 3 ? "met" : "MISSED");

    for (const auto& [label, request] :
         {std::pair{"ping", ping}, std::pair{"tools/call", call}, std::pair{"tools/call stat", stat_call}}) {
        const auto r = throughput(server, echo, request, g_count);
        std::printf("%-16s %9.0f req/s  echo %9.0f req/s  ratio %.2f  target >= 0.50: %s\n", label, r.server, r.echo,
                    r.server / r.echo, r.server / r.echo >= 0.5 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const auto data = fs::temp_directory_path() / ("vlx_bench_mcp_" + state::uuid_v4());
    fs::create_directories(data);
    if (std::FILE* f = std::fopen((data / "stat.pdf").c_str(), "wb")) {
        std::fputs("%PDF-1.4\n%%EOF\n", f);
        std::fclose(f);
    }

    run_all("free to run on any CPU", data);
    // Then all processes on one CPU (children inherit the mask).
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
        run_all("all pinned to one CPU", data);
    }

    std::error_code ec;
    fs::remove_all(data, ec);
    return 0;
}
