// Compiling and SyncTeX through a running "kestrova --mcp" against the TeX
// programs run directly, in the same run, on generated documents with
// labels, references and a BibTeX bibliography (30 and 300 pages):
//   nothing changed:  compile_latex  vs  latexmk on an up-to-date copy    (target <= 1.5)
//   one edit that moves no label or citation:  vs  one pdflatex pass     (target <= 1.1)
//   from clean:  compile_latex  vs  latexmk from clean                    (target <= 0.7)
// and SyncTeX at about 1,100 pages through the server:
//   the first query of a new index  vs  one `synctex` run                 (target <= 1.2)
//   every later query                                                     (target <= 5 ms)
//
//   bench_latex [rounds] [compile|synctex]   (default 5 rounds and both parts; medians of
//   the rounds, the two sides alternating)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "latex/latex.h"
#include "mcp_server.h"
#include "outside.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;
using bench::median;

// Page p cites entry p % 40: page 40 cites ref0, the 30-page document cites ref1 to ref30, and the
// 300-page one reaches all 40.
constexpr int kBibEntries = 40;
// Half of this is the page the queries aim at, so the lookup lands deep inside the index.
constexpr int kSynctexPages = 1100;

// std::exit does not destroy the callers' local objects, so after a failure the work directory
// stays on disk. Callers rely on this not returning and go on without a check.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_latex: %s\n", why.c_str());
    std::exit(1);
}

void write_text(const fs::path& p, const std::string& text) {
    if (auto s = state::write_file_atomic(p, text); !s.ok()) die(s.message());
}

std::string bibliography() {
    std::string bib;
    for (int i = 0; i < kBibEntries; ++i)
        bib += "@article{ref" + std::to_string(i) + ",\n  author={Author " + std::to_string(i) +
               "},\n  title={Title number " + std::to_string(i) + "},\n  journal={Journal},\n  year={" +
               std::to_string(1970 + i) + "}\n}\n";
    return bib;
}

// One section per page, each labelled, referring to the one before and
// citing an entry; `word` is the one word an edit changes (same length,
// so no label or citation moves).
std::string document(int pages, const char* word, bool with_bibliography) {
    // The line layout is fixed, since paragraph_line counts on it: two lines of preamble, then 14
    // per page, made of the section line, six paragraphs of two lines each, and \newpage. Adding
    // or splitting a line here means changing the 14 there.
    std::string doc = "\\documentclass{article}\n\\begin{document}\n";
    for (int page = 1; page <= pages; ++page) {
        const std::string n = std::to_string(page);
        doc += "\\section{Part " + n + "}\\label{sec:" + n + "}\n";
        for (int para = 0; para < 6; ++para) {
            doc += "Paragraph " + std::to_string(para) + " of page " + n + " with some " +
                   (page == 1 && para == 0 ? word : "words") + " to typeset, $x^" + std::to_string(para) +
                   " + y = z$, and more words";
            // Page 1 has no section before it, so it carries no reference; page 2 refers to sec:1.
            if (para == 2 && page > 1) doc += ", as Section~\\ref{sec:" + std::to_string(page - 1) + "} shows";
            if (para == 3 && with_bibliography) doc += ", after \\cite{ref" + std::to_string(page % kBibEntries) + "}";
            doc += ".\n\n";
        }
        doc += "\\newpage\n";
    }
    if (with_bibliography) doc += "\\bibliographystyle{plain}\n\\bibliography{refs}\n";
    return doc + "\\end{document}\n";
}

// The line of the first paragraph of `page` in `document`.
int paragraph_line(int page) { return 2 + (page - 1) * 14 + 2; }

// The two file names written here are the ones clean() spares. A further source file would have to
// be added there too, or the rounds from clean would delete it.
void write_project(const fs::path& dir, int pages, bool with_bibliography) {
    fs::create_directories(dir);
    write_text(dir / "main.tex", document(pages, "words", with_bibliography));
    if (with_bibliography) write_text(dir / "refs.bib", bibliography());
}

// Everything but the sources.
void clean(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "main.tex" && e.path().filename() != "refs.bib") fs::remove_all(e.path());
}

// Wall-clock time of everything inside `fn`, so whatever should stay out of a figure has to happen
// before or after the call.
template <class Fn>
double seconds_of(Fn&& fn) {
    const auto t0 = clock_type::now();
    fn();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string path_of(const latex::TexBinary& b) { return b.path.string(); }

// The peers run in their copy of the project, as a user runs them there.
struct InDir {
    // Changes the directory of the whole process, and nothing changes it back when the object goes
    // out of scope. It stays until the next InDir, or until main leaves the work directory to
    // remove it.
    explicit InDir(const fs::path& dir) {
        if (::chdir(dir.c_str()) != 0) die("cannot enter " + dir.string());
    }
};

// A ratio equal to the target still counts as ok. OVER is just printed; the exit status stays 0.
void report(const std::string& what, double ratio, double target) {
    std::printf("  %-52s %7.3f  (target <= %.2f) %s\n", what.c_str(), ratio, target, ratio <= target ? "ok" : "OVER");
}

// Sees no more than the end of the log that the tool returns, so runs whose output has scrolled
// out of that tail are not counted.
std::size_t count_in(const json& sc, const std::string& part) {
    const std::string tail = sc["logTail"].get<std::string>();
    std::size_t n = 0;
    for (auto at = tail.find(part); at != std::string::npos; at = tail.find(part, at + 1)) ++n;
    return n;
}

// The TeX engine prints this phrase once at the end of a run that kept a log, so its count stands
// for the number of passes.
std::size_t passes_in(const json& sc) { return count_in(sc, "Transcript written"); }

// Runs that wrote no PDF, another run following them.
std::size_t drafts_in(const json& sc) { return count_in(sc, "\\pdfdraftmode enabled"); }

// The phases build on each other: the first builds leave both copies up to date for the unchanged
// rounds, the settled .aux files let an edit do with one pass, and cleaning comes last because it
// throws those files away.
void compile_figures(bench::McpServer& server, const fs::path& work, int pages, int rounds,
                     const latex::TexBinary& pdflatex, const latex::TexBinary& latexmk) {
    // Each side has its own copy, so neither finds auxiliary files or a PDF that the other has
    // just written.
    const fs::path mine = work / ("mine" + std::to_string(pages));
    const fs::path peer = work / ("peer" + std::to_string(pages));
    write_project(mine, pages, true);
    write_project(peer, pages, true);
    const json args = {{"path", (mine / "main.tex").string()}, {"engine", "pdflatex"}};
    // Checks each answer as well as fetching it: an unchanged project must report that the PDF was
    // not updated, and an edit or a clean build that it was. A figure for the wrong kind of work
    // therefore ends the benchmark.
    const auto compile = [&](bool expect_update) {
        const json sc = server.call("compile_latex", args)["structuredContent"];
        if (sc["ok"] != true) die("the generated document does not compile: " + sc.dump().substr(0, 2000));
        if (sc["pdfUpdated"] != expect_update) die("pdfUpdated is not " + std::to_string(expect_update));
        return sc;
    };
    const std::vector<std::string> latexmk_args = {"-pdf", "-interaction=nonstopmode", "-synctex=1", "-silent",
                                                   "main.tex"};
    // One bare engine run, with no BibTeX and no rerun. It can be compared with a full compile
    // because latexmk has already left the .aux and .bbl files in the peer's copy.
    const std::vector<std::string> pass_args = {"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error",
                                                "-synctex=1", "-recorder", "main.tex"};
    const InDir in_peer(peer);
    // Both first builds stay outside the timings; without them the first unchanged round would
    // measure a full compile.
    compile(true);
    bench::run_quietly(path_of(latexmk), latexmk_args);

    std::vector<double> nothing_mine, nothing_peer, edit_mine, edit_peer, clean_mine, clean_peer;
    std::size_t edit_passes = 0, clean_passes = 0, clean_drafts = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto tool = [&] { nothing_mine.push_back(seconds_of([&] { compile(false); })); };
        const auto outside = [&] { nothing_peer.push_back(seconds_of([&] { bench::run_quietly(path_of(latexmk), latexmk_args); })); };
        // Swapping the order from round to round keeps one side from always running on a machine
        // the other has just warmed up. With 5 rounds the outside program goes first in rounds 0,
        // 2 and 4.
        if (i % 2) { tool(); outside(); } else { outside(); tool(); }
    }
    for (int i = 0; i < rounds; ++i) {
        // The projects were built with "words", so round 0 writes "terms", round 1 "words" again,
        // and so on: each round is a real change. Starting with "words" would leave round 0 with
        // nothing to compile.
        const std::string text = document(pages, i % 2 ? "words" : "terms", true);
        write_text(mine / "main.tex", text);
        write_text(peer / "main.tex", text);
        const auto tool = [&] {
            // Keeps the highest pass count of the rounds, so a single edit that needed a second
            // pass shows in the printed line.
            edit_mine.push_back(seconds_of([&] { edit_passes = std::max(edit_passes, passes_in(compile(true))); }));
        };
        const auto outside = [&] { edit_peer.push_back(seconds_of([&] { bench::run_quietly(path_of(pdflatex), pass_args); })); };
        if (i % 2) { tool(); outside(); } else { outside(); tool(); }
    }
    for (int i = 0; i < rounds; ++i) {
        // Both copies are emptied before either side is timed, so the deleting counts for neither.
        clean(mine);
        clean(peer);
        const auto tool = [&] {
            json sc;
            // The answer is kept so that the log is searched after the clock has stopped. The
            // counts printed later are those of the last round.
            clean_mine.push_back(seconds_of([&] { sc = compile(true); }));
            clean_passes = passes_in(sc);
            clean_drafts = drafts_in(sc);
        };
        const auto outside = [&] { clean_peer.push_back(seconds_of([&] { bench::run_quietly(path_of(latexmk), latexmk_args); })); };
        if (i % 2) { tool(); outside(); } else { outside(); tool(); }
    }
    std::printf("%d pages, %d rounds (medians; engine passes in the log tail of an edit: %zu, from clean: %zu, %zu of them drafts)\n",
                pages, rounds, edit_passes, clean_passes, clean_drafts);
    std::printf("  nothing changed %.1f ms / latexmk %.1f ms; edit %.1f ms / pdflatex pass %.1f ms; "
                "clean %.1f ms / latexmk %.1f ms\n",
                median(nothing_mine) * 1e3, median(nothing_peer) * 1e3, median(edit_mine) * 1e3,
                median(edit_peer) * 1e3, median(clean_mine) * 1e3, median(clean_peer) * 1e3);
    // Each ratio divides one median by the other; it is not the median of the per-round ratios.
    report("compile_latex, nothing changed / latexmk", median(nothing_mine) / median(nothing_peer), 1.5);
    report("compile_latex, one edit / one pdflatex pass", median(edit_mine) / median(edit_peer), 1.1);
    report("compile_latex from clean / latexmk from clean", median(clean_mine) / median(clean_peer), 0.7);
}

// A new modification time: the index counts as a new version.
void touch(const fs::path& file, int seconds) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) die("no " + file.string());
    // Moves the modification time forward from its present value and leaves the access time and
    // the contents alone, so the answers to the queries stay the same.
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + seconds, st.st_mtim.tv_nsec}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) die("cannot touch " + file.string());
}

// Compiles once, then finds one place forward and back before timing anything, so the timed calls
// repeat queries already known to give the right answer.
void synctex_figures(bench::McpServer& server, const fs::path& work, int rounds, const latex::TexBinary& synctex) {
    const fs::path dir = work / "long";
    write_project(dir, kSynctexPages, false);
    const std::string pdf = (dir / "main.pdf").string();
    const json done = server.call("compile_latex", {{"path", (dir / "main.tex").string()}, {"engine", "pdflatex"}})["structuredContent"];
    if (done["ok"] != true) die("the long document does not compile");
    const InDir in_dir(dir);

    const int page = kSynctexPages / 2;
    const int line = paragraph_line(page);
    const json fwd_args = {{"path", pdf}, {"relPath", "main.tex"}, {"line", line}};
    const json place = server.call("synctex_forward", fwd_args)["structuredContent"];
    // The page can be compared directly because each section fills one page; text that ran over
    // would shift the later ones.
    if (place["found"] != true || place["page"] != page) die("forward search missed: " + place.dump());
    // Steps two units right and two up from the reported corner, as v grows downwards, so the
    // point falls inside the text and not on the edge of its box.
    const double h = place["h"].get<double>() + 2, v = place["v"].get<double>() - 2;
    const json inv_args = {{"path", pdf}, {"page", page}, {"x", h}, {"y", v}};
    const json back = server.call("synctex_inverse", inv_args)["structuredContent"];
    if (back["line"] != line) die("inverse search missed: " + back.dump());
    char coords[96];
    // The same point in the page:x:y:file form that `synctex edit -o` takes, so both sides look up
    // the same spot.
    std::snprintf(coords, sizeof coords, "%d:%.2f:%.2f:main.pdf", page, h, v);
    const std::string input = (dir / "main.tex").string();

    std::vector<double> cli_view, cli_edit, first_fwd, first_inv, later_fwd, later_inv;
    const fs::path index = dir / "main.synctex.gz";
    // Grows with each touch, which adds it to the time already on the file: the offsets run 1, 3,
    // 6, 10 seconds, and no modification time comes twice.
    int shift = 0;
    for (int i = 0; i < rounds; ++i) {
        cli_view.push_back(seconds_of([&] {
            bench::run_quietly(path_of(synctex), {"view", "-i", std::to_string(line) + ":1:" + input, "-o", "main.pdf"});
        }));
        touch(index, ++shift);
        first_fwd.push_back(seconds_of([&] { server.call("synctex_forward", fwd_args); }));
        cli_edit.push_back(seconds_of([&] { bench::run_quietly(path_of(synctex), {"edit", "-o", coords}); }));
        // The forward query has just taken in this version of the index, so without a second touch
        // the inverse one would be timed as a later query.
        touch(index, ++shift);
        first_inv.push_back(seconds_of([&] { server.call("synctex_inverse", inv_args); }));
        // The index is not touched again in this round, so these are the later queries: ten of
        // each kind, or 50 over the default 5 rounds.
        for (int k = 0; k < 10; ++k) {
            later_fwd.push_back(seconds_of([&] { server.call("synctex_forward", fwd_args); }));
            later_inv.push_back(seconds_of([&] { server.call("synctex_inverse", inv_args); }));
        }
    }
    std::printf("SyncTeX, %d pages, %d rounds (medians): synctex view %.1f ms, edit %.1f ms\n", kSynctexPages, rounds,
                median(cli_view) * 1e3, median(cli_edit) * 1e3);
    report("synctex_forward, first of an index / synctex view", median(first_fwd) / median(cli_view), 1.2);
    report("synctex_inverse, first of an index / synctex edit", median(first_inv) / median(cli_edit), 1.2);
    // Held to a fixed time instead of a ratio, hence printed here and not through report().
    std::printf("  %-52s %7.3f ms (target <= 5 ms) %s\n", "synctex_forward, later query", median(later_fwd) * 1e3,
                median(later_fwd) * 1e3 <= 5 ? "ok" : "OVER");
    std::printf("  %-52s %7.3f ms (target <= 5 ms) %s\n", "synctex_inverse, later query", median(later_inv) * 1e3,
                median(later_inv) * 1e3 <= 5 ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1 round. The part is looked for in the
    // second argument, so choosing one means giving the rounds too.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string part = argc > 2 ? argv[2] : "";
    if (!part.empty() && part != "compile" && part != "synctex") die("the part is compile or synctex");
    const auto pdflatex = latex::find_tex_binary("pdflatex");
    const auto latexmk = latex::find_tex_binary("latexmk");
    const auto synctex = latex::find_tex_binary("synctex");
    // All four must be present whichever part is chosen. bibtex is looked up but never started
    // from here; building the bibliography needs it.
    if (!pdflatex || !latexmk || !synctex || !latex::find_tex_binary("bibtex"))
        die("pdflatex, bibtex, latexmk and synctex are needed");

    const fs::path work = state::temp_dir() / ("vlx_bench_latex_" + state::random_hex6());
    {
        // Started once, as an agent keeps it running.
        bench::McpServer server(work / "data");
        std::printf("bench_latex: compile_latex and SyncTeX through --mcp\n");
        // An empty part passes this test and the one below, so both halves run.
        if (part != "synctex")
            for (const int pages : {30, 300}) compile_figures(server, work, pages, rounds, *pdflatex, *latexmk);
        if (part != "compile") synctex_figures(server, work, rounds, *synctex);
    }
    std::error_code ec;
    // By now the block above has ended and the server object is gone, so its data directory can be
    // removed. The process may still be standing inside the work directory because of InDir, so it
    // moves out first; if that fails, the directory is left in place.
    if (::chdir("/") == 0) fs::remove_all(work, ec);
    return 0;
}
