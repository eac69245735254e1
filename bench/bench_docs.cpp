// PDF document tools through "kestrova --mcp" over a pipe, as an agent
// calls them, against outside programs read by the same client in the same
// run:
//  - read_pdf_chunk over a 50 MB PDF in 1 MiB chunks, against `base64 -w0`
//    of the same file (target: at least 0.8 of its speed) and `cat`;
//  - list_annotations on a store of 5,000 annotations: the first call after
//    the store changed and a repeated call, against `jq` giving the same
//    list from the same file. With KESTROVA_BENCH_EARLIER set to the path
//    of an earlier build's executable, the same calls to that build, made in
//    the same runs, are the peers of the targets (first: at most 1.1 of its
//    first call, repeated: at most 0.3 of its repeated call).
// Absolute times are for reading only; the figures are the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mcp_server.h"
#include "outside.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Fn>
double timed(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return seconds_since(start);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void write_big_pdf(const fs::path& path, std::size_t size) {
    std::string bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length " + std::to_string(size) + " >>\nstream\n";
    std::mt19937_64 rng(42);
    while (bytes.size() + 8 < size) {
        const auto v = rng();
        bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
    bytes += "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << bytes;
}

// The number after `"key":` in a reply line, read without parsing the line.
// The answer's keys come in order, "bytesRead" before "data": the search
// runs forward and stops ahead of the base64 text, so that the client
// spends on the reply no more than it spends on the output of base64.
std::uint64_t number_after(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) {
        std::fprintf(stderr, "bench: no %.*s in the reply\n", static_cast<int>(key.size()), key.data());
        std::exit(1);
    }
    return std::strtoull(line.data() + at + key.size(), nullptr, 10);
}

// Reads the whole file chunk by chunk; returns the bytes of base64 text read.
std::size_t read_in_chunks(bench::McpServer& server, const fs::path& pdf) {
    std::size_t text = 0;
    for (std::uint64_t offset = 0;;) {
        const auto line = server.call_raw("read_pdf_chunk", {{"path", pdf.string()}, {"offset", offset}, {"length", 1 << 20}});
        text += line.size();
        offset += number_after(line, "\"bytesRead\":");
        // "done" follows the data, near the end of the line.
        const auto done = line.rfind("\"done\":");
        if (done != std::string_view::npos && line.substr(done + 7).starts_with("true")) break;
    }
    return text;
}

void bench_chunks(const fs::path& data, const fs::path& pdf) {
    bench::McpServer server(data);
    const auto size = fs::file_size(pdf);
    read_in_chunks(server, pdf);  // warm: the file in the page cache, the server's pages in memory
    std::vector<double> ours, base64, cat;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(timed([&] { read_in_chunks(server, pdf); }));
        base64.push_back(timed([&] { bench::read_output_of("base64", {"-w0", pdf.string()}); }));
        cat.push_back(timed([&] { bench::read_output_of("cat", {pdf.string()}); }));
    }
    const double o = bench::median(ours), b = bench::median(base64), c = bench::median(cat);
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("read_pdf_chunk, %.0f MB in 1 MiB chunks over MCP: %.0f MB/s; base64 -w0 %.0f MB/s; cat %.0f MB/s "
                "(medians of %d)\n",
                mb, mb / o, mb / b, mb / c, kRuns);
    std::printf("  speed / base64 -w0: %.2f  target >= 0.80: %s   (speed / cat: %.2f)\n", b / o, verdict(b / o >= 0.8),
                c / o);
}

json annotation_store(const std::string& key) {
    json list = json::array();
    for (int i = 0; i < 5000; ++i) {
        list.push_back({{"id", "ann_1700000000_" + std::to_string(100000 + i)},
                        {"path", key},
                        {"page", 1 + i % 40},
                        {"comment", "A comment on the passage number " + std::to_string(i) + "."},
                        {"quote", "the quoted text of the selection, a line or two of it"},
                        {"rect", {{"x", 0.1}, {"y", 0.2}, {"w", 0.5}, {"h", 0.02}}},
                        {"rects", json::array({{{"x", 0.1}, {"y", 0.2}, {"w", 0.5}, {"h", 0.02}}})},
                        {"kind", "Selection"},
                        {"pageWidthPt", 612.0},
                        {"pageHeightPt", 792.0},
                        {"imagePath", nullptr},
                        {"includeScreenshot", false},
                        {"sourceFile", "main.tex"},
                        {"sourceLine", i},
                        {"status", i % 3 ? "pending" : "sent"},
                        {"createdAt", 1700000000.5 + i}});
    }
    return json{{key, list}};
}

struct ListTimes {
    double first = 0;     // the call after the store was written anew
    double repeated = 0;  // a call with the store as it was at the last one
};

// Median times of list_annotations by the server of each of `exes`, each on
// a data folder of its own, in the same runs: the load of a shared machine
// then falls on all of them alike.
std::vector<ListTimes> time_lists(const std::vector<std::string>& exes, const fs::path& root, const fs::path& pdf,
                                  const json& store) {
    const json args = {{"path", pdf.string()}, {"onlyPending", true}};
    std::vector<std::unique_ptr<bench::McpServer>> servers;
    std::vector<fs::path> stores;
    for (std::size_t i = 0; i < exes.size(); ++i) {
        const auto data = root / ("data-list-" + std::to_string(i));
        servers.push_back(std::make_unique<bench::McpServer>(data, std::map<std::string, std::optional<std::string>>{},
                                                             exes[i]));
        stores.push_back(data / "annotations.json");
    }
    std::vector<std::vector<double>> first(exes.size()), repeated(exes.size());
    for (int run = 0; run < kRuns; ++run) {
        for (const auto& file : stores) (void)state::write_json_atomic(file, store);
        // Unchanged files are trusted only a while after their last change.
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        // Who goes first alternates from run to run.
        for (std::size_t k = 0; k < servers.size(); ++k) {
            const auto i = run % 2 ? servers.size() - 1 - k : k;
            first[i].push_back(timed([&] { servers[i]->call_raw("list_annotations", args); }));
        }
        for (std::size_t i = 0; i < servers.size(); ++i)
            for (int n = 0; n < 10; ++n)
                repeated[i].push_back(timed([&] { servers[i]->call_raw("list_annotations", args); }));
    }
    std::vector<ListTimes> out;
    for (std::size_t i = 0; i < exes.size(); ++i) out.push_back({bench::median(first[i]), bench::median(repeated[i])});
    return out;
}

void bench_list(const fs::path& root, const fs::path& pdf) {
    const auto key = state::path_to_string(pdf);
    const auto store = annotation_store(key);
    const char* earlier = std::getenv("KESTROVA_BENCH_EARLIER");
    std::vector<std::string> exes = {KESTROVA_EXE};
    if (earlier && *earlier) exes.push_back(earlier);
    const auto times = time_lists(exes, root, pdf, store);
    const auto& ours = times.front();

    (void)state::write_json_atomic(root / "jq" / "annotations.json", store);
    std::vector<double> jq;
    for (int run = 0; run < kRuns; ++run)
        jq.push_back(timed([&] {
            bench::read_output_of("jq", {"-c", "--arg", "k", key, ".[$k] | map(select(.status != \"sent\"))",
                                         (root / "jq" / "annotations.json").string()});
        }));
    const double j = bench::median(jq);
    std::printf("list_annotations, 5,000 annotations over MCP: first call %.2f ms, repeated %.2f ms; jq %.2f ms\n",
                ours.first * 1e3, ours.repeated * 1e3, j * 1e3);
    std::printf("  first / jq: %.2f   repeated / jq: %.2f   repeated / first: %.2f\n", ours.first / j, ours.repeated / j,
                ours.repeated / ours.first);

    if (times.size() < 2) {
        std::printf("  (set KESTROVA_BENCH_EARLIER to an earlier build's kestrova for the targets against it)\n");
        return;
    }
    const auto& then = times.back();
    // The earlier build reads the store anew at every call. Each first call
    // is compared with the earlier build's first call after the same write
    // and the same pause, each repeated call with its repeated call.
    std::printf("  earlier build: first call %.2f ms, repeated %.2f ms\n", then.first * 1e3, then.repeated * 1e3);
    std::printf("  first / earlier first: %.2f  target <= 1.10: %s   repeated / earlier repeated: %.2f  target <= 0.30: %s\n",
                ours.first / then.first, verdict(ours.first / then.first <= 1.1), ours.repeated / then.repeated,
                verdict(ours.repeated / then.repeated <= 0.3));
}

}  // namespace

int main() {
    const auto root = state::temp_dir() / ("vlx_bench_docs_" + state::random_hex6());
    std::error_code ec;
    fs::create_directories(root, ec);
    const auto pdf = root / "big.pdf";
    write_big_pdf(pdf, 50u * 1000 * 1000);
    bench_chunks(root / "data", pdf);
    bench_list(root, pdf);
    fs::remove_all(root, ec);
    return 0;
}
