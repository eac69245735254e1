// AI chat and AI runs, each figure a ratio against a baseline measured in
// the same run:
//   1. send_ai_chat's own answer over a running "--mcp" server  vs  a ping over the same pipe  (target <= 3x)
//   2. a whole job whose reply edits nothing (send, then poll until done)  vs  a bare HTTP request to the same mock
//      (target <= 1.2x + 5 ms)
//   3. applying 50 edit blocks to a 10,000-line file  vs  one std::string search and replace per block  (target <= 2x),
//      and beside it sed making the same 50 replacements
//   4. building the project-files prompt of a 200-file project  vs  reading those files  (target <= 1.5x),
//      and beside it cat reading the same files
//
//   bench_ai [rounds]   (default 200; medians are compared)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "platform/http/http.h"
#include "platform/process/process.h"
#include "state/state.h"
#include "outside.h"
#include "support/mock_api.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// std::exit does not unwind the stack, so destructors of local objects do not run after a call to
// this; callers need no error path behind it.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_ai: %s\n", why.c_str());
    std::exit(1);
}

using bench::ms_since;

using bench::median;

// The callers pass paths in folders that main does not create beforehand (it makes only "home"),
// so they rely on this write to make the missing parents.
void write_text(const fs::path& p, const std::string& text) {
    if (auto s = state::write_file_atomic(p, text); !s.ok()) die(s.message());
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// One "--mcp" server with a line protocol over its standard streams.
class McpServer {
public:
    // Both pipes are needed by round_trip. The server's error stream is inherited, so its messages
    // reach the terminal and no third pipe has to be drained.
    McpServer(const fs::path& data, std::map<std::string, std::optional<std::string>> env) {
        proc::Command c;
        c.program = KESTROVA_EXE;
        c.args = {"--mcp", "--data-dir", data.native()};
        c.env = std::move(env);
        c.in = proc::Stdio::Pipe;
        c.out = proc::Stdio::Pipe;
        c.err = proc::Stdio::Inherit;
        auto started = proc::spawn(c);
        if (!started.ok()) die("cannot start kestrova: " + started.message());
        m_child = started.release_value();
    }
    // Closing stdin comes first: the server learns from the end of its input that it should leave,
    // and waiting with the pipe still open could block for good.
    ~McpServer() {
        m_child.close_stdin();
        m_child.wait();
    }
    // Sends one line and returns the next line the server prints, without its newline. Replies are
    // matched by order alone and ids are not compared, so each request must have its reply read
    // before the next is sent, and `line` must hold no newline of its own.
    std::string round_trip(const std::string& line) {
        const std::string data = line + "\n";
        // A pipe may take only part of the data in one write, so the loop goes on from the first
        // unsent byte.
        for (std::size_t done = 0; done < data.size();) {
            const auto n = ::write(m_child.stdin_fd(), data.data() + done, data.size() - done);
            if (n <= 0) die("write failed");
            done += static_cast<std::size_t>(n);
        }
        // The buffer is searched before reading, since an earlier read may already have brought
        // this reply. If a read brings `{"a":1}`, a newline and `{"b`, the first 7 bytes are
        // returned, 8 are erased and the last 3 wait in m_buf for the next call.
        for (;;) {
            if (const auto nl = m_buf.find('\n'); nl != std::string::npos) {
                auto reply = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return reply;
            }
            char chunk[65536];
            const auto n = ::read(m_child.stdout_fd(), chunk, sizeof chunk);
            if (n <= 0) die("server ended early");
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Wraps the arguments in a tools/call request and unwraps the structured part of the reply. A
    // reply without a "result" yields null here rather than an exception; a line that is not JSON
    // makes the parse throw.
    json call(const std::string& tool, const json& args) {
        const auto line = json{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
        return json::parse(round_trip(line.dump()))["result"]["structuredContent"];
    }

private:
    proc::Child m_child;
    std::string m_buf;
    int m_id = 0;
};

std::string project_tex(int lines) {
    std::string doc = "\\documentclass{article}\n\\begin{document}\n";
    for (int i = 0; i < lines; ++i) doc += "Line " + std::to_string(i) + " of the text, with $x_{" + std::to_string(i) + "}$ and words.\n";
    return doc + "\\end{document}\n";
}

// Ping, send, whole job and bare request are timed in turn within each round, so a change in the
// machine's load falls on all four.
void bench_send_and_job(const fs::path& root, int rounds) {
    test_support::MockApi api;
    const auto path = "/v1beta/models/gemini-2.5-pro:generateContent";
    // The answer is plain prose with nothing to apply, so main.tex is the same in every round.
    api.answer(path, {200, json{{"candidates", {{{"content", {{"parts", {{{"text", "Nothing to change."}}}}}}}}}}.dump()});
    const auto proj = root / "proj", data = root / "data";
    write_text(proj / "main.tex", project_tex(50));
    write_text(data / "ai_config.json", json{{"provider", "gemini"}, {"geminiApiKey", "bench"}}.dump());
    // The mock's address must be known here, so `api` is declared before the server; destruction
    // in reverse order then ends the server while the mock still exists.
    McpServer server(data, {{"VLX_GEMINI_API_BASE", api.base()},
                            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                            {"XDG_RUNTIME_DIR", std::nullopt},
                            {"HOME", (root / "home").native()}});
    const json send_args = {{"path", state::path_to_string(proj / "main.tex")}, {"message", "Any comments?"}};
    const std::string ping = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";
    // Polls without a pause, so the end of a job is noticed within about one round trip. Any
    // status but "running" ends the loop, a failed job's too.
    auto wait_done = [&](const json& thread) {
        while (server.call("get_standalone_ai_job", {{"threadId", thread}})["status"] == "running") {
        }
    };
    // Warm up, and leave the thread with a few messages as in use.
    for (int i = 0; i < 5; ++i) wait_done(server.call("send_ai_chat", send_args)["threadId"]);

    std::vector<double> send_ms, ping_ms, job_ms, http_ms;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = clock_type::now();
        server.round_trip(ping);
        ping_ms.push_back(ms_since(t0));

        // One start time serves both figures: the job's time includes the send's own answer.
        t0 = clock_type::now();
        const auto started = server.call("send_ai_chat", send_args);
        send_ms.push_back(ms_since(t0));
        if (started["started"] != true) die("send did not start: " + started.dump());
        wait_done(started["threadId"]);
        job_ms.push_back(ms_since(t0));

        // The job has ended by now and does not compete with this request. The body is minimal,
        // which leaves the cost of building a prompt out of the baseline.
        t0 = clock_type::now();
        auto r = platform::http::post(api.base() + path, R"({"contents":[]})", {{"Content-Type", "application/json"}});
        if (!r.ok()) die(r.message());
        http_ms.push_back(ms_since(t0));
    }
    const double send = median(send_ms), pinged = median(ping_ms), job = median(job_ms), http = median(http_ms);
    std::printf("send_ai_chat answer %.3f ms  ping %.3f ms  ratio %.2fx  target <= 3x: %s\n", send, pinged, send / pinged,
                verdict(send <= 3 * pinged));
    // The 5 ms allowance decides when the request is fast: with 2 ms for the request the limit is
    // 7.4 ms, so a job of 7 ms is met although the ratio printed is 3.50x.
    std::printf("whole job (no edits) %.3f ms  bare HTTP request %.3f ms  ratio %.2fx  target <= 1.2x + 5 ms: %s\n", job, http,
                job / http, verdict(job <= 1.2 * http + 5));
}

void bench_edit_blocks(const fs::path& root, int rounds) {
    const auto proj = root / "edits";
    constexpr int kLines = 10000, kBlocks = 50;
    const auto text = project_tex(kLines);
    write_text(proj / "main.tex", text);
    std::vector<ai::EditBlock> blocks;
    for (int b = 0; b < kBlocks; ++b) {
        // Spreads the blocks evenly over the file: 7, 207, 407 and so on up to 9807, within the
        // 10,000 lines.
        const int line = (b * kLines) / kBlocks + 7;
        blocks.push_back({"main.tex", "Line " + std::to_string(line) + " of the text", "Row " + std::to_string(line) + " of the text"});
    }
    std::vector<double> ours, baseline;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = clock_type::now();
        // The edits come back in memory. The file must stay as written, because each round, the
        // baseline below and sed all look for the original lines in it.
        const auto applied = ai::apply_edit_blocks(proj, blocks);
        ours.push_back(ms_since(t0));
        if (!applied.errors.empty()) die("an edit block failed: " + applied.errors[0]);

        // The baseline reads the file too, since apply_edit_blocks is given only the folder and
        // the blocks. Each search starts again from the top of the text.
        t0 = clock_type::now();
        auto bytes = state::read_file(proj / "main.tex");
        std::string current = bytes.release_value();
        for (const auto& b : blocks) {
            const auto at = current.find(b.search);
            if (at == std::string::npos) die("baseline search failed");
            current.replace(at, b.search.size(), b.replace);
        }
        baseline.push_back(ms_since(t0));
        // Compared after the time is taken, so the check costs the baseline nothing.
        if (current != applied.edits.at("main.tex").after) die("baseline and edit blocks disagree");
    }
    // The outside program of the same work: sed with one expression a block.
    std::vector<std::string> sed_args;
    // The texts hold only letters, digits and spaces, so they need no escaping in a sed
    // expression. Without a "g" flag one match per line is replaced, which is enough as each
    // phrase occurs once.
    for (const auto& b : blocks) sed_args.insert(sed_args.end(), {"-e", "s/" + b.search + "/" + b.replace + "/"});
    sed_args.push_back(state::path_to_string(proj / "main.tex"));
    std::vector<double> sed_ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = clock_type::now();
        // Each block's "Line" becomes "Row": one byte fewer.
        if (bench::read_output_of("sed", sed_args) != text.size() - kBlocks)
            die("sed gave another text");
        sed_ms.push_back(ms_since(t0));
    }
    const double a = median(ours), b = median(baseline), sed = median(sed_ms);
    std::printf("50 edit blocks on 10,000 lines %.3f ms  std::string search/replace %.3f ms  ratio %.2fx  target <= 2x: %s\n", a, b,
                a / b, verdict(a <= 2 * b));
    std::printf("  sed making the same 50 replacements %.3f ms  edit blocks / sed %.2fx\n", sed, a / sed);
}

void bench_prompt(const fs::path& root, int rounds) {
    const auto proj = root / "many";
    constexpr int kFiles = 200;
    write_text(proj / "main.tex", project_tex(100));
    std::vector<fs::path> files = {proj / "main.tex"};
    // Starts at 1 because main.tex is the first of the 200 files. Dividing by 50 spreads the other
    // 199 over sec0 to sec3, with 49 in sec0 and 50 in each of the rest.
    for (int i = 1; i < kFiles; ++i) {
        const auto f = proj / ("sec" + std::to_string(i / 50)) / ("part" + std::to_string(i) + ".tex");
        write_text(f, "\\section{Part " + std::to_string(i) + "}\n" + std::string(2000, 'w') + "\n");
        files.push_back(f);
    }
    std::vector<double> ours, baseline;
    // Collects the sizes from both sides and is used in the printf below, so that the compiler
    // cannot drop the measured work as unused.
    std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = clock_type::now();
        // The cast gives the largest size_t value, not a negative count.
        sink += ai::append_project_files(proj, static_cast<std::size_t>(-1)).size();
        ours.push_back(ms_since(t0));

        t0 = clock_type::now();
        for (const auto& f : files) sink += state::read_file(f)->size();
        baseline.push_back(ms_since(t0));
    }
    // The outside program of the same reading: cat of the same files.
    std::vector<std::string> cat_args;
    // The expected total is taken from the file system before any timing starts.
    std::size_t bytes = 0;
    for (const auto& f : files) {
        cat_args.push_back(state::path_to_string(f));
        bytes += fs::file_size(f);
    }
    std::vector<double> cat_ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = clock_type::now();
        if (bench::read_output_of("cat", cat_args) != bytes) die("cat read another size");
        cat_ms.push_back(ms_since(t0));
    }
    const double a = median(ours), b = median(baseline), cat = median(cat_ms);
    std::printf("prompt of a 200-file project %.3f ms  reading the files %.3f ms  ratio %.2fx  target <= 1.5x: %s%s\n", a, b, a / b,
                verdict(a <= 1.5 * b), sink ? "" : " ");
    std::printf("  cat of the same files %.3f ms  prompt / cat %.2fx\n", cat, a / cat);
}

}  // namespace

// An argument that is not a number reads as 0 and is raised to 3 rounds. The two file benchmarks
// run a quarter of the rounds, again at least 3: 200 gives 50, and 10 gives 3. A missed target is
// only printed; the exit status stays 0.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    const auto root = fs::temp_directory_path() / ("vlx_bench_ai_" + state::uuid_v4());
    fs::create_directories(root / "home");
    bench_send_and_job(root, rounds);
    bench_edit_blocks(root, std::max(3, rounds / 4));
    bench_prompt(root, std::max(3, rounds / 4));
    // With an error code, a failed clean-up does not throw after the figures have been printed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
