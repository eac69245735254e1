// write_pdf_native through "kestrova --mcp" over a pipe, on a generated
// 500-page PDF with 1,000 highlights and 50 bookmarks, against outside
// programs run in the same run: `cp` of the marked file (the floor of an
// update that leaves the original bytes as they are; target: at most 1.2)
// and `qpdf in.pdf out.pdf`, a whole rewrite (target: at most 0.3). The
// tool flushes the file it wrote to disk before it replaces the PDF, and
// neither peer does: the targets compare with each peer followed by an
// fsync of what it wrote, and the ratios to the bare peers stand beside
// them. The library's rewrite in process stays for reference. With
// KESTROVA_BENCH_EARLIER set to an earlier build's executable, its server
// makes the same calls in the same runs, for the change between builds.
// Ratios of the medians.

#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <cstdio>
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

// A line as TeX sets it: words in a TJ array with kerning and inter-word
// spacing, which is most of the bytes of a typical paper's content streams.
std::string tex_line(int page, int line) {
    static const char* words[] = {"Let", "f", "be", "a", "con", "tin", "u", "ous", "func", "tion", "on", "the",
                                  "com", "pact", "set", "and", "sup", "pose", "that", "its", "in", "te", "gral"};
    std::string out = "[";
    for (int w = 0; w < 14; ++w) {
        out += "(" + std::string(words[(page * 7 + line * 3 + w) % 23]) + ")";
        out += std::to_string(-((page + line + w) % 40) - 10) + "(" + words[(w * 5 + line) % 23] + ")-333";
    }
    return out + "]TJ 0 -13.5 Td\n";
}

// Font programs are embedded compressed; their bytes are not text, so they
// compress only moderately.
std::string font_program(int seed) {
    std::string out;
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
    for (int i = 0; i < 60000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out += static_cast<char>((x % 7 == 0) ? x & 0xFF : 'A' + x % 16);
    }
    return out;
}

void write_source(const fs::path& path) {
    QPDF doc;
    doc.emptyPDF();
    auto fonts = QPDFObjectHandle::newDictionary();
    for (int f = 0; f < 8; ++f) {
        auto file = QPDFObjectHandle::newStream(&doc, font_program(f));
        auto descriptor = QPDFObjectHandle::parse("<< /Type /FontDescriptor /Flags 4 /FontBBox [0 -250 1000 750] >>");
        descriptor.replaceKey("/FontFile", file);
        auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>");
        font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/CMR" + std::to_string(f + 10)));
        font.replaceKey("/FontDescriptor", doc.makeIndirectObject(descriptor));
        fonts.replaceKey("/F" + std::to_string(f), doc.makeIndirectObject(font));
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    resources = doc.makeIndirectObject(resources);
    for (int i = 0; i < kPages; ++i) {
        std::string content = "BT /F" + std::to_string(i % 8) + " 10 Tf 72 740 Td\n";
        for (int line = 0; line < 48; ++line) content += tex_line(i, line);
        content += "ET\n";
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));
        doc.addPage(doc.makeIndirectObject(page), false);
    }
    QPDFWriter w(doc, path.c_str());
    w.write();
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

}  // namespace

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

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
    const auto source = dir / "source.pdf";
    write_source(source);
    const auto work = dir / "work.pdf";
    const auto marked = dir / "marked.pdf";
    const auto copy = dir / "copy.pdf";
    bench::McpServer server(dir / "data");
    const char* earlier_exe = std::getenv("KESTROVA_BENCH_EARLIER");
    std::unique_ptr<bench::McpServer> earlier;
    if (earlier_exe && *earlier_exe)
        earlier = std::make_unique<bench::McpServer>(dir / "data-earlier", std::map<std::string, std::optional<std::string>>{},
                                                     earlier_exe);
    const auto args = marks_args(work);
    const json no_marks = {{"path", work.string()}};

    // One marked file for cp to copy: the source with the marks appended.
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    if (server.call("write_pdf_native", args).value("isError", false)) {
        std::fprintf(stderr, "write_pdf_native failed\n");
        return 1;
    }
    fs::copy_file(work, marked, fs::copy_options::overwrite_existing);

    // The request lines are built before the clock starts, as the peers'
    // command lines are: what an agent spends making its JSON is its own.
    const auto marks_line = server.request("write_pdf_native", args);
    const auto no_marks_line = server.request("write_pdf_native", no_marks);
    std::vector<double> ours, unmarked, then, cp, cp_synced, qpdf_cli, qpdf_synced, qpdf_lib;
    for (int run = 0; run < kRuns; ++run) {
        for (const auto* line : {&marks_line, &no_marks_line}) {
            fs::copy_file(source, work, fs::copy_options::overwrite_existing);
            const auto start = Clock::now();
            const auto reply = server.send(*line);
            (line == &marks_line ? ours : unmarked).push_back(seconds_since(start));
            if (reply.find(R"("isError":true)") != std::string_view::npos) {
                std::fprintf(stderr, "write_pdf_native failed: %.*s\n", static_cast<int>(reply.size()), reply.data());
                return 1;
            }
        }
        if (earlier) {
            fs::copy_file(source, work, fs::copy_options::overwrite_existing);
            const auto start = Clock::now();
            const auto r = earlier->call("write_pdf_native", args);
            then.push_back(seconds_since(start));
            if (r.value("isError", false)) {
                std::fprintf(stderr, "write_pdf_native of the earlier build failed: %s\n", r.dump().c_str());
                return 1;
            }
        }
        auto start = Clock::now();
        bench::run_quietly("cp", {marked.string(), copy.string()});
        cp.push_back(seconds_since(start));
        flush_to_disk(copy);
        cp_synced.push_back(seconds_since(start));
        start = Clock::now();
        bench::run_quietly("qpdf", {source.string(), copy.string()});
        qpdf_cli.push_back(seconds_since(start));
        flush_to_disk(copy);
        qpdf_synced.push_back(seconds_since(start));

        // The document is freed inside the timed span, as the tool frees its own.
        start = Clock::now();
        {
            QPDF doc;
            doc.processFile(source.c_str());
            QPDFWriter w(doc, copy.c_str());
            w.write();
        }
        qpdf_lib.push_back(seconds_since(start));
    }

    const double o = median(ours), c = median(cp_synced), q = median(qpdf_synced);
    const double bare_c = median(cp), bare_q = median(qpdf_cli);
    std::printf("pdf_write over MCP: %d pages (%.1f MB), %d highlights, %zu bookmarks, %d runs\n", kPages,
                static_cast<double>(fs::file_size(source)) / 1e6, kPages * kHighlightsPerPage, args["bookmarks"].size(),
                kRuns);
    std::printf("  write_pdf_native %.1f ms; cp of the marked file %.1f ms (%.1f with fsync); qpdf in.pdf out.pdf %.1f ms "
                "(%.1f with fsync)\n",
                o * 1e3, bare_c * 1e3, c * 1e3, bare_q * 1e3, q * 1e3);
    std::printf("  write_pdf_native / (cp + fsync): %.2f  target <= 1.20: %s   (/ cp alone: %.2f)\n", o / c,
                verdict(o / c <= 1.2), o / bare_c);
    std::printf("  write_pdf_native / (qpdf + fsync): %.2f  target <= 0.30: %s   (/ qpdf alone: %.2f)\n", o / q,
                verdict(o / q <= 0.3), o / bare_q);
    // Without marks: what reading the file and finding its old marks cost.
    std::printf("  without marks / qpdf: %.2f   (qpdf library rewrite in process / qpdf: %.2f)\n", median(unmarked) / q,
                median(qpdf_lib) / q);
    if (earlier)
        std::printf("  earlier build %.1f ms; write_pdf_native / earlier: %.2f\n", median(then) * 1e3, o / median(then));
    return 0;
}
