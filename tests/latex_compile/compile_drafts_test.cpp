// Draft runs (no PDF, no SyncTeX) for the runs another run certainly
// follows: the same PDF, byte for byte, and the same answer as the plan
// that makes every run in full, on a table of documents.

#include <gtest/gtest.h>

#include "latex/latex.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

const char* kBib =
    "@article{knuth84,\n  author={Donald Knuth},\n  title={Literate Programming},\n"
    "  journal={The Computer Journal},\n  year={1984}\n}\n"
    "@book{lamport94,\n  author={Leslie Lamport},\n  title={LaTeX},\n  publisher={Addison-Wesley},\n  year={1994}\n}\n"
    "@misc{broken,\n  author={Nobody},\n  title={Uses \\nosuchmacro here},\n  year={2000}\n}\n";

std::string document(const std::string& body) {
    return "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n" + body + "\n\\end{document}\n";
}

// Everything but the sources.
void clean(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "main.tex" && e.path().filename() != "refs.bib") fs::remove_all(e.path());
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Compiled {
    json answer;
    std::string pdf;
    bool synctex = false;
    std::size_t drafts = 0;  // runs in the log that wrote no PDF
};

Compiled compile_from_clean(const fs::path& dir, bool drafts) {
    clean(dir);
    latex::detail::use_draft_runs(drafts);
    Compiled c;
    c.answer = latex::compile_project(dir / "main.tex", "pdflatex", "");
    latex::detail::use_draft_runs(true);
    if (fs::exists(dir / "main.pdf")) c.pdf = test_support::read_file(dir / "main.pdf");
    c.synctex = fs::exists(dir / "main.synctex.gz");
    c.drafts = count_of(c.answer.value("logTail", ""), "\\pdfdraftmode enabled");
    return c;
}

TEST(CompileDrafts, give_the_pdf_and_answer_of_full_runs) {
    if (!latex::find_tex_binary("pdflatex") || !latex::find_tex_binary("bibtex")) GTEST_SKIP() << "no TeX";
    // The same dates and document identifier in both PDFs.
    test_support::ScopedEnv env;
    env.set("SOURCE_DATE_EPOCH", "1700000000");
    env.set("FORCE_SOURCE_DATE", "1");
    const std::string bibliography = "\n\\bibliographystyle{plain}\n\\bibliography{refs}";
    struct Case {
        const char* name;
        std::string main;
        std::size_t drafts;  // of the compile with drafts
    };
    const std::vector<Case> cases = {
        {"no bibliography", document("\\section{A}\\label{a}\nSee \\ref{a}."), 0},
        {"bibliography", document("\\section{A}\nAs \\cite{knuth84} says." + bibliography), 2},
        {"labels needing a rerun",
         document("\\section{A}\\label{a}\nAs \\cite{knuth84} and \\cite{lamport94}, see \\ref{b}.\n"
                  "\\section{B}\\label{b}\nSee \\ref{a}." + bibliography),
         2},
        {"an error document", document("\\section{A}\nAs \\cite{knuth84}, \\undefinedmacro." + bibliography), 1},
        // The first run, a draft, turns out to be followed by no BibTeX run:
        // it is undone (its table of contents too) and made in full.
        {"citations the document never reaches",
         document("\\section{A}\nText.\n\\iffalse As \\cite{knuth84}." + bibliography + "\n\\fi"), 0},
        // The run after BibTeX, a draft, ends with an error and asks for no
        // rerun: it is undone and made in full.
        {"an entry that breaks the run after BibTeX",
         document("\\section{A}\nAs \\cite{broken}." + bibliography), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "main.tex", c.main);
        write_file(dir / "refs.bib", kBib);
        const Compiled full = compile_from_clean(dir.path(), false);
        const Compiled drafted = compile_from_clean(dir.path(), true);
        EXPECT_EQ(full.drafts, 0u);
        EXPECT_EQ(drafted.drafts, c.drafts) << drafted.answer["logTail"];
        ASSERT_FALSE(full.pdf.empty()) << full.answer.dump();
        EXPECT_TRUE(drafted.pdf == full.pdf) << "the PDFs differ";
        EXPECT_TRUE(drafted.synctex);
        for (const char* key : {"ok", "exitCode", "errors", "warnings", "pdfUpdated", "pdfSize"})
            EXPECT_EQ(drafted.answer[key], full.answer[key]) << key;
        // As many runs in the log: an undone draft is not counted.
        EXPECT_EQ(count_of(drafted.answer["logTail"], "Transcript written"),
                  count_of(full.answer["logTail"], "Transcript written"));
    }
}

}  // namespace
