// Workspace and PDF document tools against in-process baselines:
//  - read_pdf_chunk over a 50 MB PDF in 1 MiB chunks, against reading the
//    file whole and base64-encoding it (target: at most 1.3);
//  - list_annotations on a store of 5,000 annotations, against parsing the
//    same annotations.json alone.
// Figures are ratios measured in this run; absolute times are for reading only.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "main/dispatch/dispatch.h"
#include "state/state.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Best of `runs` timings of `fn`, which keeps the figures stable on a busy machine.
template <class Fn>
double best_of(int runs, Fn&& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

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

void bench_chunks(const state::AppStatePtr& app, const fs::path& pdf) {
    std::size_t sink = 0;
    const double baseline = best_of(5, [&] {
        auto bytes = state::read_file(pdf);
        sink += state::base64_encode(bytes.value()).size();
    });
    const double chunked = best_of(5, [&] {
        for (std::uint64_t offset = 0;;) {
            const auto r = dispatch_tool_call(app, "read_pdf_chunk",
                                              {{"path", pdf.string()}, {"offset", offset}, {"length", 1'048'576}});
            const auto& s = r.at("structuredContent");
            sink += s.at("data").get_ref<const std::string&>().size();
            offset += s.at("bytesRead").get<std::uint64_t>();
            if (s.at("done").get<bool>()) break;
        }
    });
    std::printf("read_pdf_chunk, 50 MB in 1 MiB chunks: %.1f ms; read + base64 whole: %.1f ms; ratio %.2f (target <= 1.3)\n",
                chunked * 1e3, baseline * 1e3, chunked / baseline);
    if (sink == 0) std::printf("(nothing read)\n");
}

void bench_list(const state::AppStatePtr& app, const fs::path& pdf) {
    json list = json::array();
    const auto key = state::path_to_string(pdf);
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
    const auto store_file = app->data_dir / "annotations.json";
    (void)state::write_json_atomic(store_file, json{{key, list}});

    constexpr int kCalls = 10;
    std::size_t sink = 0;
    // One untimed call of each so that neither side pays for a cold cache.
    sink += state::read_json_file(store_file)->size();
    sink += dispatch_tool_call(app, "list_annotations", {{"path", key}}).at("structuredContent").size();
    const double parse_only = best_of(5, [&] {
        for (int i = 0; i < kCalls; ++i) sink += state::read_json_file(store_file)->size();
    });
    const double listed = best_of(5, [&] {
        for (int i = 0; i < kCalls; ++i)
            sink += dispatch_tool_call(app, "list_annotations", {{"path", key}, {"onlyPending", true}})
                        .at("structuredContent").at("annotations").size();
    });
    std::printf("list_annotations, 5,000 annotations: %.2f ms per call; parsing annotations.json alone: %.2f ms; ratio %.2f\n",
                listed / kCalls * 1e3, parse_only / kCalls * 1e3, listed / parse_only);
    if (sink == 0) std::printf("(nothing listed)\n");
}

}  // namespace

int main() {
    const auto root = state::temp_dir() / ("vlx_bench_docs_" + state::random_hex6());
    std::error_code ec;
    fs::create_directories(root, ec);
    const auto app = state::AppState::create(root / "data", std::nullopt);
    const auto pdf = root / "big.pdf";
    write_big_pdf(pdf, 50u * 1000 * 1000);
    bench_chunks(app, pdf);
    bench_list(app, pdf);
    fs::remove_all(root, ec);
    return 0;
}
