// The provider command-line engines, each figure a ratio against a baseline
// measured in the same run:
//   1. a whole chat job through a tool that answers at once (send, then poll until done)  vs  running that same tool
//      directly with the same prompt  (target <= 1.2x + 5 ms)
//   2. an agy job whose tool prints a 20 MB stream-json stream  vs  reading the same stream with cat  (target <= 2x)
//
// The job is polled as the page polls it, every 250 ms, so that the polls'
// replies do not load the server while it runs; the job's time is its
// "finishedAt" less the wall time just before the send.
//
//   bench_cli_engines [rounds]   (default 100; medians are compared)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "mcp_server.h"
#include "platform/process/process.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_cli_engines: %s\n", why.c_str());
    std::exit(1);
}

using bench::ms_since;

using bench::median;

double wall_secs() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Polls the thread's job every 250 ms until it ends, and hands back its record.
json finished_job(bench::McpServer& server, const json& thread) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        auto job = server.call("get_standalone_ai_job", {{"threadId", thread}})["structuredContent"];
        if (job["status"] != "running") return job;
    }
}

// Milliseconds from `sent_at` (wall seconds) to the job's end.
double job_ms(const json& job, double sent_at) {
    if (!job["finishedAt"].is_number()) die("the job has no end time: " + job.dump().substr(0, 400));
    return (job["finishedAt"].get<double>() - sent_at) * 1000.0;
}

void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    if (auto s = state::write_file_atomic(p, text); !s.ok()) die(s.message());
    fs::permissions(p, perms);
}

std::string read_text(const fs::path& p) {
    auto bytes = state::read_file(p);
    if (!bytes.ok()) die(bytes.message());
    return bytes.release_value();
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// A Gemini CLI that answers at once. It keeps the prompt it was given, so
// the baseline runs it with exactly the prompt of the job.
constexpr const char* kInstantTool = "#!/bin/sh\ncat > \"$0.prompt\"\necho 'Nothing to change.'\n";

void bench_whole_job(const fs::path& root, int rounds) {
    const auto proj = root / "proj", data = root / "data", tool = root / "bin" / "gemini";
    write_text(proj / "main.tex", "\\documentclass{article}\n\\begin{document}\nSome text.\n\\end{document}\n");
    write_text(tool, kInstantTool, fs::perms::owner_all);
    const auto tool_text = state::path_to_string(tool);
    write_text(data / "ai_config.json", json{{"provider", "gemini_cli"}, {"geminiCliPath", tool_text}}.dump());
    bench::McpServer server(data, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                   {"XDG_RUNTIME_DIR", std::nullopt},
                                   {"HOME", (root / "home").native()}});
    const json send_args = {{"path", state::path_to_string(proj / "main.tex")}, {"message", "Any comments?"}};
    std::vector<double> send_ms, whole_ms;
    auto run_job = [&] {
        const double sent_at = wall_secs();
        const auto t0 = clock_type::now();
        const auto started = server.call("send_ai_chat", send_args)["structuredContent"];
        send_ms.push_back(ms_since(t0));
        if (started["started"] != true) die("send did not start: " + started.dump());
        const auto job = finished_job(server, started["threadId"]);
        if (job["status"] != "done") die("the job failed: " + job.dump());
        whole_ms.push_back(job_ms(job, sent_at));
    };
    for (int i = 0; i < 5; ++i) run_job();  // warm up, and give the thread some history as in use
    send_ms.clear();
    whole_ms.clear();

    std::vector<double> direct_ms;
    for (int i = 0; i < rounds; ++i) {
        run_job();

        proc::Command direct;
        direct.program = tool_text;
        direct.args = {"-p", "Follow all instructions provided via stdin."};
        direct.cwd = proj;
        direct.in = proc::Stdio::Pipe;
        direct.stdin_data = read_text(tool.native() + ".prompt");
        const auto t0 = clock_type::now();
        const auto r = proc::run(direct);
        direct_ms.push_back(ms_since(t0));
        if (!r.ok() || !r->success()) die("the tool did not run directly");
    }
    const double job = median(whole_ms), direct = median(direct_ms);
    std::printf("whole job through a command-line tool %.3f ms  the tool run directly %.3f ms  ratio %.2fx  "
                "target <= 1.2x + 5 ms: %s\n",
                job, direct, job / direct, verdict(job <= 1.2 * direct + 5));
    std::printf("  of which send_ai_chat's own answer %.3f ms\n", median(send_ms));
}

// About 20 MB of what agy prints while it answers: many small text pieces
// between steps, and the result at the end.
std::string agy_stream() {
    std::string out;
    const std::string piece(60, 'w');
    for (int i = 0; out.size() < 20u * 1024 * 1024; ++i) {
        if (i % 50 == 0) out += R"({"event":"step_update","step_update":{"conversation_id":"c1","step_type":"tool_call"}})" "\n";
        out += R"({"event":"step_update","step_update":{"conversation_id":"c1","step_type":"agent_response","text_delta":")" +
               piece + " " + std::to_string(i) + "\"}}\n";
    }
    return out + R"({"event":"result","result":{"conversation_id":"c1","response":"done","usage":{"input_tokens":5,"output_tokens":7}}})" "\n";
}

// The agy engine through "--mcp" on a tool that prints the stream at once;
// the job's own cost beside reading the stream is small (see above).
void bench_stream_reader(const fs::path& root, int rounds) {
    const auto stream = root / "stream.jsonl", proj = root / "agy-proj", data = root / "agy-data", tool = root / "bin" / "agy";
    write_text(stream, agy_stream());
    write_text(proj / "main.tex", "\\documentclass{article}\n\\begin{document}\nSome text.\n\\end{document}\n");
    write_text(tool, "#!/bin/sh\nexec cat '" + stream.native() + "'\n", fs::perms::owner_all);
    write_text(data / "ai_config.json", json{{"provider", "agy"}, {"agyPath", state::path_to_string(tool)}}.dump());
    bench::McpServer server(data, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                   {"XDG_RUNTIME_DIR", std::nullopt},
                                   {"HOME", (root / "home").native()}});
    const json send_args = {{"path", state::path_to_string(proj / "main.tex")}, {"message", "Go on."}};
    std::vector<double> ours, baseline;
    for (int i = 0; i < rounds; ++i) {
        const double sent_at = wall_secs();
        const auto started = server.call("send_ai_chat", send_args)["structuredContent"];
        if (started["started"] != true) die("send did not start: " + started.dump());
        const auto job = finished_job(server, started["threadId"]);
        ours.push_back(job_ms(job, sent_at));
        if (job["status"] != "done" || job["replyText"] != "done") die("the agy job failed: " + job.dump().substr(0, 400));

        proc::Command cat;
        cat.program = "/bin/cat";
        cat.args = {stream.native()};
        const auto t0 = clock_type::now();
        const auto r = proc::run(cat);
        baseline.push_back(ms_since(t0));
        if (!r.ok() || r->out.size() != fs::file_size(stream)) die("cat failed");
    }
    const double a = median(ours), b = median(baseline);
    std::printf("agy job reading a 20 MB stream %.3f ms  cat of the stream %.3f ms  ratio %.2fx  target <= 2x: %s\n", a, b,
                a / b, verdict(a <= 2 * b));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 100;
    const auto root = fs::temp_directory_path() / ("vlx_bench_cli_" + state::uuid_v4());
    fs::create_directories(root / "home");
    bench_whole_job(root, rounds);
    bench_stream_reader(root, std::max(3, rounds / 10));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
