// Pure parts of compiling and SyncTeX: log parsing, engine choice, reading
// the synctex program's numbers, the text-match fallback.

#include <gtest/gtest.h>

#include "latex/latex.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

// Feeds fixed strings and small temporary folders to the parsing and matching functions, so no TeX
// has to be installed. Diagnostic rows pair TeX output with the exact list of errors and warnings
// expected, and expect_diagnostics compares them in order. The remaining tests give an input and
// its one expected answer: the engine chosen from a source text, a number read from synctex
// output, or the source line that best fits a text hint. An empty optional stands for no match.
struct DiagnosticCase {
    const char* name;
    std::string text;
    std::vector<latex::CompileDiagnostic> errors;
    std::vector<std::string> warnings;
};

void expect_diagnostics(const std::vector<DiagnosticCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the file given to errors whose own line names none, such as those
        // that start with "!".
        const auto d = latex::parse_compile_diagnostics(c.text, "main.tex");
        // The counts are asserted before the loops, which index both lists by the expected size. A
        // shorter result would otherwise be read past its end.
        ASSERT_EQ(d.errors.size(), c.errors.size()) << json(d.errors).dump();
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(d.errors[i].file, c.errors[i].file);
            EXPECT_EQ(d.errors[i].line, c.errors[i].line);
            EXPECT_EQ(d.errors[i].message, c.errors[i].message);
            EXPECT_EQ(d.errors[i].context, c.errors[i].context);
        }
        ASSERT_EQ(d.warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_EQ(d.warnings[i].message, c.warnings[i]);
            EXPECT_EQ(d.warnings[i].line, 0);
        }
    }
}

TEST(CompileDiagnostics, reads_errors_and_warnings_from_tex_output) {
    expect_diagnostics({
        {"file_line_error_and_its_log_copy", "./main.tex:12: Undefined control sequence.\n./main.tex:12: Undefined control sequence.\n",
         {{"main.tex", 12, "Undefined control sequence.", ""}}, {}},
        {"error_in_subfolder_file", "chapters/intro.tex:7: LaTeX Error: Environment foo undefined.",
         {{"chapters/intro.tex", 7, "LaTeX Error: Environment foo undefined.", ""}}, {}},
        {"bang_error_takes_line_from_context", "! Emergency stop.\na\nb\nc\nl.5 \\end{documen\n",
         {{"main.tex", 5, "Emergency stop.", "\\end{documen"}}, {}},
        {"the_next_error_keeps_its_context", "! Missing number.\n\n./main.tex:9: Extra }.\nl.9 a}\n",
         {{"main.tex", 0, "Missing number.", ""}, {"main.tex", 9, "Extra }.", "a}"}}, {}},
        {"only_leading_bangs_removed", "!  ==> Fatal error occurred, no output PDF file produced!",
         {{"main.tex", 0, "==> Fatal error occurred, no output PDF file produced!", ""}}, {}},
        {"other_extensions_are_no_errors", "foo.py:3: bad", {}, {}},
        {"extension_compared_in_lower_case", "Main.TEX:3: x", {{"Main.TEX", 3, "x", ""}}, {}},
        {"backslashes_become_slashes", "sec\\a.tex:2: oops", {{"sec/a.tex", 2, "oops", ""}}, {}},
        {"warnings_deduplicated_by_text",
         "LaTeX Warning: Reference `fig:a' on page 1 undefined on input line 9.\n"
         "LaTeX Warning: Reference `fig:a' on page 1 undefined on input line 9.\n"
         "LaTeX Warning: Reference `fig:a' on page 2 undefined on input line 9.\n"
         "Package hyperref Warning: Token not allowed.\n",
         {},
         {"LaTeX Warning: Reference `fig:a' on page 1 undefined on input line 9.",
          "LaTeX Warning: Reference `fig:a' on page 2 undefined on input line 9.",
          "Package hyperref Warning: Token not allowed."}},
        {"box_reports_ignored", "Underfull \\hbox (badness 10000) in paragraph at lines 3--4\r\n", {}, {}},
        {"empty_text", "", {}, {}},
    });
}

// What pdflatex (TeX Live 2022) printed for small documents, with the
// options of the compile; the log repeats the terminal's lines.
TEST(CompileDiagnostics, takes_line_and_text_from_the_context_of_real_pdflatex_output) {
    // Raw strings keep TeX's backslashes and its trailing spaces as printed. The not-found error
    // has neither a file nor an "l." line of its own; both appear only with the "Emergency stop."
    // that follows.
    const std::string missing_input_terminal = R"(No file main.aux.

! LaTeX Error: File `sections/missing.tex' not found.

Type X to quit or <RETURN> to proceed,
or enter new name. (Default extension: tex)

Enter file name: 
./main.tex:3: Emergency stop.
<read *> 
         
l.3 \input{sections/missing}
                            ^^M
./main.tex:3:  ==> Fatal error occurred, no output PDF file produced!
Transcript written on main.log.
)";
    // The log shows the same errors with other lines between them, such as the memory report
    // before the fatal error. Joined to the terminal text, it must add no further entries.
    const std::string missing_input_log = R"(LaTeX Font Info:    ... okay on input line 2.

! LaTeX Error: File `sections/missing.tex' not found.

Type X to quit or <RETURN> to proceed,
or enter new name. (Default extension: tex)

Enter file name: 
./main.tex:3: Emergency stop.
<read *> 
         
l.3 \input{sections/missing}
                            ^^M
*** (cannot \read from terminal in nonstop modes)

 
Here is how much of TeX's memory you used:
 422 strings out of 478051
./main.tex:3:  ==> Fatal error occurred, no output PDF file produced!
)";
    const std::string not_found = "LaTeX Error: File `sections/missing.tex' not found.";
    const std::string fatal = "==> Fatal error occurred, no output PDF file produced!";
    expect_diagnostics({
        {"missing_input_of_the_main_file", missing_input_terminal + "\n" + missing_input_log,
         {{"main.tex", 3, not_found, "\\input{sections/missing}"},
          {"main.tex", 3, "Emergency stop.", "\\input{sections/missing}"},
          {"main.tex", 3, fatal, ""}},
         {}},
        {"missing_input_of_an_input_file", R"(
! LaTeX Error: File `sections/missing.tex' not found.

Type X to quit or <RETURN> to proceed,
or enter new name. (Default extension: tex)

Enter file name: 
./sections/intro.tex:2: Emergency stop.
<read *> 
         
l.2 \input{sections/missing}
                            ^^M
./sections/intro.tex:2:  ==> Fatal error occurred, no output PDF file produced!
)",
         {{"sections/intro.tex", 2, not_found, "\\input{sections/missing}"},
          {"sections/intro.tex", 2, "Emergency stop.", "\\input{sections/missing}"},
          {"sections/intro.tex", 2, fatal, ""}},
         {}},
        {"missing_input_without_file_line_errors", R"(
! LaTeX Error: File `sections/missing.tex' not found.

Type X to quit or <RETURN> to proceed,
or enter new name. (Default extension: tex)

Enter file name: 
! Emergency stop.
<read *> 
         
l.4 \input{sections/missing}
                            ^^M
!  ==> Fatal error occurred, no output PDF file produced!
Transcript written on p.log.
)",
         {{"main.tex", 4, not_found, "\\input{sections/missing}"},
          {"main.tex", 4, "Emergency stop.", "\\input{sections/missing}"},
          {"main.tex", 0, fatal, ""}},
         {}},
        {"undefined_macro_and_a_wrapped_latex_error", R"(No file main.aux.
./main.tex:3: Undefined control sequence.
l.3 Hello \foo
               bar

./main.tex:7: LaTeX Error: \begin{itemize} on input line 5 ended by \end{enumer
ate}.

See the LaTeX manual or LaTeX Companion for explanation.
Type  H <return>  for immediate help.
 ...                                              
                                                  
l.7 \end{enumerate}
                   
[1{/var/lib/texmf/fonts/map/pdftex/updmap/pdftex.map}] (./main.aux) )
)",
         {{"main.tex", 3, "Undefined control sequence: \\foo", "Hello \\foo"},
          {"main.tex", 7, "LaTeX Error: \\begin{itemize} on input line 5 ended by \\end{enumer", "\\end{enumerate}"}},
         {}},
        {"undefined_macros_inside_a_macro_and_an_argument", R"(./main.tex:4: Undefined control sequence.
\wrap #1->[#1 \bogus 
                     ]
l.4 Text \wrap{x}
                  more.
./main.tex:6: Missing $ inserted.
<inserted text> 
                $
l.6 \section
            {Intro \undefinedinside}
./main.tex:6: Undefined control sequence.
<argument> Intro \undefinedinside 
                                  
l.6 \section{Intro \undefinedinside}
                                    
./main.tex:6: Undefined control sequence.
<argument> ...dcsname }\fi Intro \undefinedinside 
                                                  }{\thepage }{}\protected@f...
l.6 \section{Intro \undefinedinside}
)",
         {{"main.tex", 4, "Undefined control sequence: \\bogus", "Text \\wrap{x}"},
          {"main.tex", 6, "Missing $ inserted.", "\\section"},
          {"main.tex", 6, "Undefined control sequence: \\undefinedinside", "\\section{Intro \\undefinedinside}"}},
         {}},
    });
}


TEST(CompileDiagnostics, keeps_only_the_first_forty_errors) {
    std::string text;
    // The messages are all alike but the lines differ, so none is dropped as a duplicate and 55
    // errors compete for the 40 places.
    for (int i = 1; i <= 55; ++i) text += "main.tex:" + std::to_string(i) + ": bad\n";
    const auto d = latex::parse_compile_diagnostics(text, "main.tex");
    ASSERT_EQ(d.errors.size(), 40u);
    EXPECT_EQ(d.errors.back().line, 40);
}

TEST(EngineChoice, follows_argument_then_magic_comment_then_packages) {
    std::string thirty_five_blank_lines;
    for (int i = 0; i < 35; ++i) thirty_five_blank_lines += "\n";
    struct Case {
        const char* requested;
        std::string text;
        const char* engine;
    };
    // The argument is trimmed and compared without regard to case, and an unknown one such as
    // "bogus" counts as "auto". A magic comment naming an unsupported program is passed over and
    // the next one taken. "%%" does not start a magic comment. After 35 blank lines lualatex is
    // not seen, so ctexart decides for xelatex. fontenc does not ask for xelatex as fontspec does.
    const std::vector<Case> cases = {
        {"  XeLaTeX ", "\\usepackage{fontspec}", "xelatex"},
        {"AUTO", "\\documentclass{article}", "pdflatex"},
        {"", "%\n%\n% !TEX program = lualatex\n\\documentclass{ctexart}", "lualatex"},
        {"auto", thirty_five_blank_lines + "% !TEX program = lualatex\n\\documentclass{ctexart}", "xelatex"},
        {"auto", "%!TEX TS-program=LuaLaTeX\n", "lualatex"},
        {"auto", "  % !TeX engine = latexmk\r\n", "latexmk"},
        {"auto", "% !TEX program = context\n% !TEX program = xelatex\n", "xelatex"},
        {"auto", "%% !TEX program = xelatex\n", "pdflatex"},
        {"auto", "% !TEX root = main.tex\n", "pdflatex"},
        {"bogus", "\\usepackage{fontspec}", "xelatex"},
        {"auto", "\\usepackage[T1]{fontenc}", "pdflatex"},
        {"auto", "\\documentclass[a4paper]{ctexart}\n\\usepackage[T1]{fontenc}", "xelatex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(latex::choose_engine(c.requested, c.text), c.engine);
    }
}

TEST(SynctexOutput, reads_the_first_numeric_value_of_a_key) {
    // The first Page line has no number and the third comes too late, which leaves 2 as the
    // answer. The h line has leading spaces, an exponent and a carriage return, and still has to
    // read as 150.
    const std::string out = "SyncTeX result begin\nOutput:a.pdf\nPage: x\nPage:2\n  h: 1.5e2\r\nPage:3\nW:inf\n";
    EXPECT_EQ(latex::synctex_output_number(out, "Page"), 2.0);
    EXPECT_EQ(latex::synctex_output_number(out, "h"), 150.0);
    // Keys are compared with their case: the output has "h" and "Page", so "H" and "page" find
    // nothing.
    EXPECT_FALSE(latex::synctex_output_number(out, "H").has_value());
    EXPECT_FALSE(latex::synctex_output_number(out, "page").has_value());
}

TEST(SynctexTextMatch, finds_the_best_scoring_source_line) {
    TempDir dir;
    write_file(dir / "main.tex",
               "\\documentclass{article}\n"
               "\\begin{document}\n"
               "% Updated $y^2$ in a comment\n"
               "\n"
               "The word updated alone.\n"
               "\\emph{alpha} beta gamma\n"
               "Updated $y^2$ here.\n"
               "a b c\n"
               "\\end{document}\n");
    // Holds the very line that the first hint looks for, but it is no .tex file, so the match must
    // still name main.tex.
    write_file(dir / "notes.md", "Updated $y^2$ here.\n");
    write_file(dir / "main.pdf", test_support::minimal_pdf());
    const auto pdf = dir / "main.pdf";

    struct Case {
        const char* hint;
        std::optional<int> line;
    };
    const std::vector<Case> cases = {
        {"Updated $y^2$", 7},  // the comment line never counts, the word-only line scores less
        {"alpha   beta\n", 6}, // markup removed before comparing
        {"a b c", 8},          // too short for any needle but the whole hint
        {"ab", std::nullopt},
        {"   \n ", std::nullopt},
        {"nothing like this anywhere", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        const auto match = latex::synctex_text_match(c.hint, pdf);
        // Presence is compared first and asserted, so past the next line both the match and the
        // expected line hold a value.
        ASSERT_EQ(match.has_value(), c.line.has_value());
        if (!match) continue;
        EXPECT_EQ(match->line, *c.line);
        EXPECT_EQ(match->rel_path, "main.tex");
        // Marks the result as found by text, so a caller can tell it from a position given by the
        // synctex program.
        EXPECT_TRUE(match->text_fallback);
    }
}

TEST(SynctexTextMatch, quotes_at_most_180_characters_of_the_trimmed_line) {
    TempDir dir;
    const std::string long_line(250, 'z');
    // The line is three spaces and 260 letters. Trimming has to come before the cut: the other way
    // round, the quote would lose three of its 180 letters to the spaces.
    write_file(dir / "main.tex", "   zzzzzzzzzz" + long_line + "\n");
    write_file(dir / "main.pdf", test_support::minimal_pdf());
    const auto match = latex::synctex_text_match("zzzzzzzzzz", dir / "main.pdf");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->snippet, std::string(180, 'z'));
}

}  // namespace
