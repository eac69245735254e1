// write_pdf_native through "kestrova --mcp" over a pipe, on a 500-page PDF
// made by pdflatex (object streams, a cross-reference stream, a page of
// text each) with 1,000 highlights and 50 bookmarks, against `cp` of the
// marked file followed by an fsync of the copy: the floor of an update that
// leaves the original bytes as they are (the tool flushes what it wrote
// before it replaces the PDF). Printed pinned to one core (the server and
// cp under `taskset -c 0`) and free, each with the server's CPU time over
// its wall time. Targets: at most 2x the floor, CPU at most 1.5x wall.
// `qpdf in.pdf out.pdf` + fsync, a whole rewrite, stands beside them for
// reference. With KESTROVA_BENCH_EARLIER set to an earlier build's
// executable, its server makes the same calls in the same runs. Ratios of
// the medians; the CPU ratio of the sums.

#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp_server.h"
#include "outside.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 500;
constexpr int kHighlightsPerPage = 2;
constexpr int kRuns = 7;

// The source as a paper is made: pdflatex, its objects packed into object
// streams behind a cross-reference stream, a page of running text each.
void write_source(const fs::path& dir, const fs::path& path) {
    // Words of two to four syllables, as varied as a paper's, and a formula
    // a page, for the math fonts.
    static const char* syllables[] = {"con", "ti", "nu", "ous", "func", "tion", "com", "pact", "sup", "pose",
                                      "in",  "te", "gral", "van", "ish", "es", "mea", "sure", "bound", "ed",
                                      "se",  "ries", "ver", "ges", "al", "ge", "bra", "lem", "ma", "pro",
                                      "of",  "the", "o", "rem", "de", "fi", "ni", "ly"};
    std::string tex =
        "\\pdfobjcompresslevel=2\\pdfcompresslevel=9\n\\documentclass{article}\n\\begin{document}\n";
    std::uint32_t x = 2463534242u;
    const auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    for (int page = 0; page < kPages; ++page) {
        if (page % 10 == 0) tex += "\\section{Part " + std::to_string(page / 10 + 1) + "}\n";
        for (int word = 0; word < 300; ++word) {
            for (auto n = 2 + next() % 3; n > 0; --n) tex += syllables[next() % 38];
            tex += word % 75 == 74 ? "\n\n" : " ";
        }
        tex += "\\[ \\int_0^{" + std::to_string(page) + "} f(x)\\,dx = \\sum_{k=1}^{n} \\frac{a_k}{k^2} \\]\n";
        tex += "\n\\clearpage\n";
    }
    tex += "\\end{document}\n";
    {
        std::FILE* f = std::fopen((dir / "source.tex").c_str(), "wb");
        if (!f || std::fwrite(tex.data(), 1, tex.size(), f) != tex.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "bench: cannot write source.tex\n");
            std::exit(1);
        }
    }
    bench::run_quietly("pdflatex", {"-interaction=batchmode", "-halt-on-error", "-output-directory=" + dir.string(),
                                    (dir / "source.tex").string()});
    fs::rename(dir / "source.pdf", path);
    QPDF doc;
    doc.processFile(path.c_str());
    const auto pages = doc.getAllPages().size();
    if (pages != kPages || doc.getTrailer().getKey("/Type").unparse() != "/XRef") {
        std::fprintf(stderr, "bench: pdflatex made %zu pages, not %d with a cross-reference stream\n", pages, kPages);
        std::exit(1);
    }
}

json marks_args(const fs::path& pdf) {
    json highlights = json::array();
    for (int p = 1; p <= kPages; ++p)
        for (int k = 0; k < kHighlightsPerPage; ++k)
            highlights.push_back({{"page", p},
                                  {"id", "ann_" + std::to_string(p) + "_" + std::to_string(k)},
                                  {"comment", "Check this claim."},
                                  {"rects", json::array({{{"x", 0.1}, {"y", 0.1 + 0.2 * k}, {"w", 0.6}, {"h", 0.02}},
                                                         {{"x", 0.1}, {"y", 0.12 + 0.2 * k}, {"w", 0.4}, {"h", 0.02}}})}});
    json bookmarks = json::array();
    for (int p = 1; p <= kPages; p += 10) bookmarks.push_back({{"page", p}, {"title", "Section " + std::to_string(p)}});
    return {{"path", pdf.string()}, {"highlights", highlights}, {"bookmarks", bookmarks}};
}

using bench::median;

// What the tool does to its file before the rename publishes it.
void flush_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::fprintf(stderr, "bench: cannot flush %s\n", path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The children of a process, from every thread's list.
std::set<int> child_pids(const std::string& pid) {
    std::set<int> out;
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task")) {
        std::FILE* f = std::fopen((task.path() / "children").c_str(), "r");
        if (!f) continue;
        for (int child; std::fscanf(f, "%d", &child) == 1;) out.insert(child);
        std::fclose(f);
    }
    return out;
}

std::string command_name(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    char name[64] = {};
    if (f) {
        if (!std::fgets(name, sizeof name, f)) name[0] = 0;
        std::fclose(f);
    }
    return std::string(name, strcspn(name, "\n"));
}

// The server among the processes started since `before` were listed, and
// their children (the process layer may start it from a helper).
int started_since(const std::set<int>& before) {
    // Until it has started the program, under its name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::vector<int> todo;
        for (const int pid : child_pids("self"))
            if (!before.count(pid)) todo.push_back(pid);
        while (!todo.empty()) {
            const int pid = todo.back();
            todo.pop_back();
            if (command_name(pid) == "kestrova") return pid;
            for (const int child : child_pids(std::to_string(pid))) todo.push_back(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "bench: cannot find the server's process\n");
    std::exit(1);
}

// User and system time of a process and all its threads, gone ones too.
double cpu_seconds(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    char line[1024] = {};
    const bool read = f && std::fgets(line, sizeof line, f);
    if (f) std::fclose(f);
    const char* rest = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long utime = 0, stime = 0;
    // After the name: state and eleven more fields before utime and stime.
    if (!rest || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        std::fprintf(stderr, "bench: cannot read the CPU time of %d\n", pid);
        std::exit(1);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A server and what its calls and the floor took.
struct Mode {
    const char* name;
    bool pinned;
    std::unique_ptr<bench::McpServer> server;
    int pid = 0;
    std::vector<double> ours, floor;
    double cpu = 0, wall = 0;
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main() {
    const auto dir = state::temp_dir() / ("vlx_bench_" + state::uuid_v4());
    fs::create_directories(dir);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{dir};
    const auto source = dir / "paper.pdf";
    write_source(dir, source);
    const auto work = dir / "work.pdf";
    const auto marked = dir / "marked.pdf";
    const auto copy = dir / "copy.pdf";

    // The pinned server runs under taskset, as a user would start it so.
    const auto pin = dir / "pinned.sh";
    {
        std::FILE* f = std::fopen(pin.c_str(), "wb");
        const std::string script = std::string("#!/bin/sh\nexec taskset -c 0 '") + KESTROVA_EXE + "' \"$@\"\n";
        if (!f || std::fwrite(script.data(), 1, script.size(), f) != script.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "bench: cannot write %s\n", pin.c_str());
            return 1;
        }
        fs::permissions(pin, fs::perms::owner_all);
    }
    std::vector<Mode> modes;
    modes.push_back({"one core (taskset -c 0)", true, nullptr});
    modes.push_back({"all cores", false, nullptr});
    for (auto& mode : modes) {
        const auto before = child_pids("self");
        mode.server = std::make_unique<bench::McpServer>(dir / (mode.pinned ? "data-pinned" : "data-free"),
                                                         std::map<std::string, std::optional<std::string>>{},
                                                         mode.pinned ? pin.string() : std::string(KESTROVA_EXE));
        mode.pid = started_since(before);
    }
    const char* earlier_exe = std::getenv("KESTROVA_BENCH_EARLIER");
    std::unique_ptr<bench::McpServer> earlier;
    if (earlier_exe && *earlier_exe)
        earlier = std::make_unique<bench::McpServer>(dir / "data-earlier", std::map<std::string, std::optional<std::string>>{},
                                                     earlier_exe);
    const auto args = marks_args(work);
    const json no_marks = {{"path", work.string()}};
    auto& free_server = *modes.back().server;

    // One marked file for cp to copy: the source with the marks appended.
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    if (free_server.call("write_pdf_native", args).value("isError", false)) {
        std::fprintf(stderr, "write_pdf_native failed\n");
        return 1;
    }
    fs::copy_file(work, marked, fs::copy_options::overwrite_existing);

    // The request lines are built before the clock starts, as the peers'
    // command lines are: what an agent spends making its JSON is its own.
    const auto marks_line = free_server.request("write_pdf_native", args);
    const auto no_marks_line = free_server.request("write_pdf_native", no_marks);
    std::vector<double> unmarked, then, qpdf_synced;
    for (int run = 0; run < kRuns; ++run) {
        for (auto& mode : modes) {
            fs::copy_file(source, work, fs::copy_options::overwrite_existing);
            const double cpu = cpu_seconds(mode.pid);
            const auto start = Clock::now();
            const auto reply = mode.server->send(marks_line);
            const double wall = seconds_since(start);
            mode.ours.push_back(wall);
            mode.wall += wall;
            mode.cpu += cpu_seconds(mode.pid) - cpu;
            if (reply.find(R"("isError":true)") != std::string_view::npos) {
                std::fprintf(stderr, "write_pdf_native failed: %.*s\n", static_cast<int>(reply.size()), reply.data());
                return 1;
            }
            if (fs::file_size(work) != fs::file_size(marked)) {
                std::fprintf(stderr, "write_pdf_native wrote another file than the first call\n");
                return 1;
            }
            const auto floor_start = Clock::now();
            if (mode.pinned) bench::run_quietly("taskset", {"-c", "0", "cp", marked.string(), copy.string()});
            else bench::run_quietly("cp", {marked.string(), copy.string()});
            flush_to_disk(copy);
            mode.floor.push_back(seconds_since(floor_start));
        }
        fs::copy_file(source, work, fs::copy_options::overwrite_existing);
        auto start = Clock::now();
        free_server.send(no_marks_line);
        unmarked.push_back(seconds_since(start));
        if (earlier) {
            fs::copy_file(source, work, fs::copy_options::overwrite_existing);
            start = Clock::now();
            const auto r = earlier->call("write_pdf_native", args);
            then.push_back(seconds_since(start));
            if (r.value("isError", false)) {
                std::fprintf(stderr, "write_pdf_native of the earlier build failed: %s\n", r.dump().c_str());
                return 1;
            }
        }
        start = Clock::now();
        bench::run_quietly("qpdf", {source.string(), copy.string()});
        flush_to_disk(copy);
        qpdf_synced.push_back(seconds_since(start));
    }

    std::printf("pdf_write over MCP: %d pages by pdflatex with object streams (%.1f MB, marked %.1f MB), %d highlights, "
                "%zu bookmarks, %d runs\n",
                kPages, static_cast<double>(fs::file_size(source)) / 1e6, static_cast<double>(fs::file_size(marked)) / 1e6,
                kPages * kHighlightsPerPage, args["bookmarks"].size(), kRuns);
    for (const auto& mode : modes) {
        const double o = median(mode.ours), c = median(mode.floor);
        std::printf("  %s: floor cp + fsync of the marked file %.1f ms\n", mode.name, c * 1e3);
        std::printf("    write_pdf_native %.1f ms, / (cp + fsync): %.2f  target <= 2.00: %s\n", o * 1e3, o / c,
                    verdict(o / c <= 2.0));
        std::printf("    CPU / wall of the server: %.2f  target <= 1.50: %s\n", mode.cpu / mode.wall,
                    verdict(mode.cpu / mode.wall <= 1.5));
    }
    const double q = median(qpdf_synced);
    std::printf("  all cores, for reference: qpdf in.pdf out.pdf + fsync %.1f ms (write_pdf_native / it: %.2f); "
                "without marks %.1f ms\n",
                q * 1e3, median(modes.back().ours) / q, median(unmarked) * 1e3);
    if (earlier)
        std::printf("  earlier build %.1f ms; write_pdf_native / earlier: %.2f\n", median(then) * 1e3,
                    median(modes.back().ours) / median(then));
    return 0;
}
