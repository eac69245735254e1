// A compile with nothing to do answers from the record of the last one,
// and one after an edit runs only the passes the edit calls for, through
// the real executable's MCP server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "latex/latex.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Compiles a small project, changes something, compiles again and judges from the two results
// whether TeX ran the second time. pdfUpdated tells a fresh compile from a recorded answer, and
// marker lines counted in logTail tell which programs ran. The first test drives a table of
// changes through one MCP session, with a new project folder per row. The second calls the library
// directly and takes one folder through success, failure and repair, so the order of its compiles
// matters. Both skip when the TeX programs they need are not found.
const char* kBib =
    "@article{knuth84,\n  author={Donald Knuth},\n  title={Literate Programming},\n"
    "  journal={The Computer Journal},\n  year={1984}\n}\n"
    "@book{lamport94,\n  author={Leslie Lamport},\n  title={LaTeX},\n  publisher={Addison-Wesley},\n  year={1994}\n}\n";

// A citation, a label, an \input file and a reference that stays undefined
// (a warning every compile gives).
void write_project(const fs::path& root) {
    // The bibliography holds two entries but only knuth84 is cited here, which leaves lamport94
    // free for the row that adds a new citation.
    write_file(root / "main.tex",
               "\\documentclass{article}\n\\begin{document}\n\\section{Intro}\\label{intro}\n"
               "As \\cite{knuth84} says, see \\ref{intro} and \\ref{missing}.\n\\input{chapter}\n"
               "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n");
    write_file(root / "chapter.tex", "Chapter text.\n");
    write_file(root / "refs.bib", kBib);
}

// Counts by searching again one character after each hit, so overlapping hits would count too.
// Text without the part gives 0.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool has_warning(const json& warnings, const std::string& part) {
    for (const auto& w : warnings)
        if (w["message"].get<std::string>().find(part) != std::string::npos) return true;
    return false;
}

// A new modification time for a file whose bytes stay.
void touch(const fs::path& file) {
    // The access time is kept and the modification time moves 7 whole seconds ahead, so the change
    // shows even where a file system stores times coarsely.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 7, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(CompileRecord, answers_from_the_record_only_when_nothing_changed) {
    if (!latex::find_tex_binary("pdflatex") || !latex::find_tex_binary("bibtex")) GTEST_SKIP() << "no TeX";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // Also the expected pdfUpdated of the second call, since an answer from the record writes
        // no PDF.
        bool recompiles;
        bool runs_bibtex;  // when it recompiles
    };
    // The rows separate what forces a compile from what forces BibTeX. New chapter text needs only
    // the engine, while a changed .bib or a new \cite also changes what BibTeX must produce. The
    // broken record is cut-off JSON, so nothing about the last compile can be read from it and
    // both programs are expected to run.
    const std::vector<Case> cases = {
        {"nothing changed", [](const fs::path&) {}, false, false},
        {"an input touched, its bytes the same", [](const fs::path& d) { touch(d / "chapter.tex"); }, false, false},
        {"the \\input file edited", [](const fs::path& d) { write_file(d / "chapter.tex", "Other chapter text.\n"); },
         true, false},
        {"the .bib edited",
         [](const fs::path& d) { write_file(d / "refs.bib", std::string(kBib) + "@misc{extra,title={X}}\n"); }, true,
         true},
        {"a new citation",
         [](const fs::path& d) { write_file(d / "chapter.tex", "Chapter text, and \\cite{lamport94}.\n"); }, true, true},
        {"the PDF replaced by the user",
         [](const fs::path& d) { write_file(d / "main.pdf", test_support::minimal_pdf(1)); }, true, false},
        {"the record broken", [](const fs::path& d) { write_file(d / ".main.kestrova-compile.json", "{\"version\": 1"); },
         true, true},
    };
    // The session outlives the loop while each row makes its own project, so a row starts without
    // a record or output files from the row before.
    TempDir data;
    test_support::McpSession mcp(data.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_project(dir.path());
        // The engine is named, and the same arguments serve both calls, so the change made between
        // them is the one difference.
        const json args = {{"path", (dir / "main.tex").string()}, {"engine", "pdflatex"}};
        const json first = mcp.call("compile_latex", args)["structuredContent"];
        ASSERT_EQ(first["ok"], true) << first.dump();
        EXPECT_EQ(first["pdfUpdated"], true);
        // The citation the bibliography pass resolved is no warning of the compile.
        EXPECT_FALSE(has_warning(first["warnings"], "Citation")) << first["warnings"].dump();
        // This warning has to exist in the first result, or comparing the two warning lists below
        // would prove little.
        EXPECT_TRUE(has_warning(first["warnings"], "Reference `missing'")) << first["warnings"].dump();

        c.change(dir.path());
        const json again = mcp.call("compile_latex", args)["structuredContent"];
        ASSERT_EQ(again["ok"], true) << again.dump();
        EXPECT_EQ(again["pdfUpdated"], c.recompiles);
        // Holds for recompiled rows as well: no change touches the undefined reference, and the
        // added citation is resolved within the same call.
        EXPECT_EQ(again["warnings"], first["warnings"]);
        EXPECT_EQ(again["errors"], first["errors"]);
        EXPECT_EQ(again["pdfPath"], first["pdfPath"]);
        if (!c.recompiles) {
            // An equal time shows that the PDF on disk was left alone, and an equal logTail that
            // the earlier output was handed back.
            EXPECT_EQ(again["pdfMtime"], first["pdfMtime"]);
            EXPECT_EQ(again["logTail"], first["logTail"]);
            continue;
        }
        const std::string tail = again["logTail"];
        // BibTeX prints "Database file" for each .bib it reads, so one or more hits mean it ran.
        // The text stands in the program output and not in the engine's.
        EXPECT_EQ(count_of(tail, "Database file") > 0, c.runs_bibtex) << tail;
        // An edit that moves no label or citation takes one pass.
        if (!c.runs_bibtex) {
            // The engine prints "Transcript written" once at the end of a run, so the count is the
            // number of engine passes.
            EXPECT_EQ(count_of(tail, "Transcript written"), 1u) << tail;
        }
        // rfind with position 0 tests for a prefix: the result is 0 only if the file starts with
        // %PDF.
        EXPECT_EQ(test_support::read_file(dir / "main.pdf").rfind("%PDF", 0), 0u);
        const std::string log = test_support::read_file(dir / "main.log");
        // main.log is rewritten by each engine run, so this looks at the last pass only. Earlier
        // passes may well have warned about a citation.
        EXPECT_EQ(log.find("Citation `"), std::string::npos) << log;
    }
}

// A failed compile is never answered from a record: not the older
// success, not itself.
TEST(CompileRecord, a_failed_compile_is_not_answered_again) {
    if (!latex::find_tex_binary("pdflatex")) GTEST_SKIP() << "no TeX";
    TempDir dir;
    // Wraps a body in the smallest article, so the versions of main.tex below differ in their body
    // line alone.
    const auto doc = [](const char* body) {
        return std::string("\\documentclass{article}\n\\begin{document}\n") + body + "\n\\end{document}\n";
    };
    write_file(dir / "main.tex", doc("Fine."));
    ASSERT_TRUE(latex::compile_project(dir.path(), "pdflatex", "").pdf_updated);
    // The first compile left a record and nothing changed since, so this one reports no new PDF.
    // It proves that a record exists before the failing edit.
    EXPECT_FALSE(latex::compile_project(dir.path(), "pdflatex", "").pdf_updated);
    write_file(dir / "main.tex", doc("Fine.\\undefinedmacro"));
    const auto failed = latex::compile_project(dir.path(), "pdflatex", "");
    ASSERT_FALSE(failed.ok);
    const auto failed_again = latex::compile_project(dir.path(), "pdflatex", "");
    EXPECT_FALSE(failed_again.ok);
    // The engine goes on past an undefined macro and still writes a PDF, so true here means that
    // it ran again. A repeated old answer would give false, as the second call above does.
    EXPECT_TRUE(failed_again.pdf_updated);
    EXPECT_EQ(failed_again.errors.size(), failed.errors.size());
    // These are the same bytes as in the first success. The failed compile came in between and
    // replaced the PDF, so the older record must not answer for them.
    write_file(dir / "main.tex", doc("Fine."));
    const auto fixed = latex::compile_project(dir.path(), "pdflatex", "");
    EXPECT_TRUE(fixed.ok);
    EXPECT_TRUE(fixed.pdf_updated);
}

}  // namespace
