// Compiling and SyncTeX through the program against the TeX programs run
// directly, on a generated 50-page document, in the same run:
//   compile_latex over a running "--mcp" server  vs  pdflatex itself  (target <= 1.10)
//   synctex_forward / synctex_inverse through the dispatcher  vs  synctex itself  (target <= 1.2)
//
//   bench_latex [rounds]   (default 9; the median of the rounds is compared)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "latex/latex.h"
#include "mcp_server.h"
#include "main/dispatch/dispatch.h"
#include "platform/process/process.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr int kPages = 50;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_latex: %s\n", why.c_str());
    std::exit(1);
}

void write_text(const fs::path& p, const std::string& text) {
    if (auto s = state::write_file_atomic(p, text); !s.ok()) die(s.message());
}

// 50 pages of sections and paragraphs; no labels, so one pass is enough.
std::string generated_document() {
    std::string doc = "\\documentclass{article}\n\\begin{document}\n";
    for (int page = 1; page <= kPages; ++page) {
        doc += "\\section{Part " + std::to_string(page) + "}\n";
        for (int para = 0; para < 6; ++para)
            doc += "Paragraph " + std::to_string(para) + " of page " + std::to_string(page) +
                   " with some words to typeset, $x^" + std::to_string(para) + " + y = z$, and more words.\n\n";
        doc += "\\newpage\n";
    }
    return doc + "\\end{document}\n";
}

template <class Fn>
double seconds_of(Fn&& fn) {
    const auto t0 = clock_type::now();
    fn();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

using bench::median;

std::string run_direct(const latex::TexBinary& bin, const std::vector<std::string>& args, const fs::path& cwd) {
    auto r = latex::run_tex_tool(bin.path, args, cwd, bin.bin_dir, std::chrono::minutes(5));
    if (!r.ok()) die(r.message());
    return r.value().output;
}

void report(const char* what, double program, double baseline, double target) {
    const double ratio = program / baseline;
    std::printf("%-34s ratio %.3f (target <= %.2f) %s\n", what, ratio, target, ratio <= target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const auto pdflatex = latex::find_tex_binary("pdflatex");
    const auto synctex = latex::find_tex_binary("synctex");
    if (!pdflatex || !synctex) die("pdflatex and synctex are needed");

    const fs::path work = state::temp_dir() / ("vlx_bench_latex_" + state::random_hex6());
    const fs::path project = work / "project";
    write_text(project / "main.tex", generated_document());
    const std::vector<std::string> tex_args = {"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error",
                                               "-synctex=1", "main.tex"};

    // Compile: the server is started once, as an agent keeps it running.
    std::vector<double> via_mcp, direct;
    {
        bench::McpServer server(work / "data");
        const json warm = server.call("compile_latex", {{"path", project.string()}, {"engine", "pdflatex"}});
        if (warm["structuredContent"]["ok"] != true) die("the generated document does not compile");
        for (int i = 0; i < rounds; ++i) {
            direct.push_back(seconds_of([&] { run_direct(*pdflatex, tex_args, project); }));
            via_mcp.push_back(seconds_of(
                [&] { server.call("compile_latex", {{"path", project.string()}, {"engine", "pdflatex"}}); }));
        }
    }

    // SyncTeX: a line on page 25 forward, then its place back.
    const auto app = state::AppState::create(work / "data", std::nullopt);
    const std::string pdf = (project / "main.pdf").string();
    const int line = 3 + 25 * 8;
    const json fwd = dispatch_tool_call(app, "synctex_forward", {{"path", pdf}, {"relPath", "main.tex"}, {"line", line}});
    const json& place = fwd["structuredContent"];
    if (place["found"] != true) die("forward search found nothing: " + place.dump());
    const double h = place["h"].get<double>() + 2, v = place["v"].get<double>() - 2;
    const std::int64_t page = place["page"];
    char coords[96];
    std::snprintf(coords, sizeof coords, "%lld:%.2f:%.2f:main.pdf", static_cast<long long>(page), h, v);

    const json back = dispatch_tool_call(app, "synctex_inverse", {{"path", pdf}, {"page", page}, {"x", h}, {"y", v}});
    if (back["structuredContent"]["line"] != line) die("inverse search missed: " + back.dump());
    std::vector<double> fwd_tool, fwd_direct, inv_tool, inv_direct;
    for (int i = 0; i < rounds * 10; ++i) {
        fwd_direct.push_back(seconds_of([&] {
            run_direct(*synctex, {"view", "-i", std::to_string(line) + ":1:" + (project / "main.tex").string(), "-o", "main.pdf"},
                       project);
        }));
        fwd_tool.push_back(seconds_of([&] {
            dispatch_tool_call(app, "synctex_forward", {{"path", pdf}, {"relPath", "main.tex"}, {"line", line}});
        }));
        inv_direct.push_back(seconds_of([&] { run_direct(*synctex, {"edit", "-o", coords}, project); }));
        inv_tool.push_back(seconds_of([&] {
            dispatch_tool_call(app, "synctex_inverse", {{"path", pdf}, {"page", page}, {"x", h}, {"y", v}});
        }));
    }

    std::printf("bench_latex: %d-page document, %d rounds (medians)\n", kPages, rounds);
    report("compile_latex via --mcp / pdflatex", median(via_mcp), median(direct), 1.10);
    report("synctex_forward / synctex view", median(fwd_tool), median(fwd_direct), 1.2);
    report("synctex_inverse / synctex edit", median(inv_tool), median(inv_direct), 1.2);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
