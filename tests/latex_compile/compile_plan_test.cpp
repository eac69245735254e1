// The plan of a compile: output folder, engine arguments, bibliography pass
// and rerun, decided without running anything.

#include <gtest/gtest.h>

#include "latex/compile_plan.h"

namespace {

namespace fs = std::filesystem;
using latex::BibliographyFacts;
using latex::BibliographyPass;

// The folder comes from the target, the PDF name from the main file. A target that is a file
// stands for its parent folder: /p/build/paper.pdf gives /p/build and the relative folder build. A
// target outside the root falls back to the root, so nothing is written elsewhere.
TEST(CompilePlan, writes_beside_the_target_inside_the_project_only) {
    struct Case {
        const char* name;
        fs::path target;
        bool is_folder;
        fs::path main_file;
        fs::path out_dir;
        // Empty when the output folder is the project root itself.
        std::optional<std::string> rel_out;
        fs::path pdf;
        std::string stem;
    };
    const fs::path root = "/p";
    // thesis.v2.tex loses just its last extension, and its folder src does not carry over into
    // /p/out/x. For a name that is not UTF-8 the PDF path keeps the raw byte, while stem, a plain
    // text, becomes main.
    const std::vector<Case> cases = {
        {"the project folder", "/p", true, "/p/main.tex", "/p", std::nullopt, "/p/main.pdf", "main"},
        {"a file in it", "/p/main.pdf", false, "/p/main.tex", "/p", std::nullopt, "/p/main.pdf", "main"},
        {"a PDF in build", "/p/build/paper.pdf", false, "/p/paper.tex", "/p/build", "build", "/p/build/paper.pdf",
         "paper"},
        {"a subfolder", "/p/out/x", true, "/p/src/thesis.v2.tex", "/p/out/x", "out/x", "/p/out/x/thesis.v2.pdf",
         "thesis.v2"},
        {"outside the project", "/elsewhere/a.pdf", false, "/p/main.tex", "/p", std::nullopt, "/p/main.pdf", "main"},
        {"a name that is not UTF-8", "/p", true, "/p/\xff.tex", "/p", std::nullopt, "/p/\xff.pdf", "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = latex::plan_compile_target(c.target, c.is_folder, root, c.main_file);
        EXPECT_EQ(t.out_dir, c.out_dir);
        EXPECT_EQ(t.rel_out, c.rel_out);
        EXPECT_EQ(t.pdf, c.pdf);
        EXPECT_EQ(t.stem, c.stem);
    }
}

TEST(CompilePlan, engine_arguments_forbid_shell_escape_and_name_the_output_folder) {
    using Args = std::vector<std::string>;
    // Without a relative output folder the -output-directory argument is left out. The source file
    // comes last in each form.
    EXPECT_EQ(latex::engine_arguments("pdflatex", std::nullopt, "main.tex"),
              (Args{"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "-recorder",
                    "main.tex"}));
    EXPECT_EQ(latex::engine_arguments("xelatex", "build", "src/main.tex"),
              (Args{"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "-recorder",
                    "-output-directory=build", "src/main.tex"}));
    // latexmk starts the engine itself, so the ban on shell escape has to be passed on through
    // -latexoption.
    EXPECT_EQ(latex::engine_arguments("latexmk", "build", "main.tex"),
              (Args{"-pdf", "-interaction=nonstopmode", "-file-line-error", "-synctex=1",
                    "-latexoption=-no-shell-escape", "-output-directory=build", "main.tex"}));
}

TEST(CompilePlan, bibliography_pass_follows_what_the_first_run_left) {
    using Program = BibliographyPass::Program;
    struct Case {
        const char* name;
        bool has_bib;
        bool bcf;
        const char* aux;  // nullptr: no .aux written
        std::string output;
        const char* rel_out;
        std::optional<Program> program;
        std::vector<std::string> args;
    };
    // Without a .bib file no pass is planned, whatever else was found. A .bcf leads to Biber even
    // when there is no .aux. Otherwise BibTeX needs an .aux and a sign of a citation, in the .aux
    // or in the output: "Citation" in the output is enough beside an empty .aux, but not without
    // one. An undefined command cancels the pass when nothing is cited, even with a .bcf, yet not
    // beside a citation.
    const std::vector<Case> cases = {
        {"no .bib file", false, true, "\\citation{a}", "", nullptr, std::nullopt, {}},
        {"biblatex wrote a .bcf", true, true, nullptr, "", nullptr, Program::Biber, {"main"}},
        {"biber into the output folder", true, true, nullptr, "", "build", Program::Biber,
         {"--output-directory=build", "main"}},
        {"the .aux cites", true, false, "\\citation{key}", "", "build", Program::Bibtex, {"main"}},
        {"the output mentions a citation", true, false, "", "LaTeX Warning: Citation `x' undefined", nullptr,
         Program::Bibtex, {"main"}},
        {"nothing is cited", true, false, "\\relax", "", nullptr, std::nullopt, {}},
        {"no .aux was written", true, false, nullptr, "Citation", nullptr, std::nullopt, {}},
        {"an undefined command stopped the document", true, true, nullptr, "! Undefined control sequence.", nullptr,
         std::nullopt, {}},
        {"an undefined command beside a citation", true, false, "\\citation{k}",
         "! Undefined control sequence.\nCitation", nullptr, Program::Bibtex, {"main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BibliographyFacts facts;
        facts.has_bib_file = c.has_bib;
        facts.bcf_exists = c.bcf;
        // Left unset for nullptr, which is not the same as an empty text: the first means that no
        // .aux exists, the second that it has no content.
        if (c.aux) facts.aux_text = c.aux;
        const auto rel_out = c.rel_out ? std::optional<std::string>(c.rel_out) : std::nullopt;
        const auto pass = latex::plan_bibliography_pass(facts, c.output, rel_out, "main");
        // Must come before the dereferences below: once both sides agree, a pass that is present
        // means that c.program holds a value too.
        ASSERT_EQ(pass.has_value(), c.program.has_value());
        if (!pass) continue;
        EXPECT_EQ(pass->program, *c.program);
        EXPECT_EQ(pass->args, c.args);
        // BibTeX reads the .aux where it was written; biber is told the folder.
        EXPECT_EQ(pass->in_output_folder, *c.program == Program::Bibtex);
    }
}

// The exit code is looked at as well as the text: the same request for a rerun counts after 0 and
// is ignored after 1 or -1. Both spellings, "Rerun to get" and "rerun LaTeX", must be recognised.
TEST(CompilePlan, reruns_once_when_a_successful_run_asks_for_it) {
    struct Case {
        int exit_code;
        const char* output;
        bool rerun;
    };
    const std::vector<Case> cases = {
        {0, "LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.", true},
        {0, "Package rerunfilecheck Warning: File `main.out' has changed. Rerun to get outlines right", true},
        {0, "Package biblatex Warning: Please rerun LaTeX.", true},
        {0, "Output written on main.pdf (1 page).", false},
        {1, "Rerun to get cross-references right.", false},
        {-1, "Please rerun LaTeX.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(latex::needs_rerun(c.exit_code, c.output), c.rerun) << c.output;
}

}  // namespace
