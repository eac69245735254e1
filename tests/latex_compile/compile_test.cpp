// The compile pipeline and its tools against the TeX Live of this machine.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "latex/latex.h"
#include "support/test_support.h"
#include "latex_compile/tool_call.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Runs the compile on small documents in temporary folders and checks the JSON it reports: engine,
// diagnostics, PDF facts and log tail. Some tests call the library directly, others go through the
// tool layer or the MCP server, where the text summary and the isError flag are checked too. Bad
// arguments are expected as tool errors, while a failed compile or a missing TeX comes back as
// ordinary data. The sandbox tests compile a proposed file and then compare the project with its
// earlier state. Environment variables that steer the search, the time limit or the temporary
// folder are set before the call they affect.
const char* kBrokenDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "Hello.\n"
    "\\undefinedmacro\n"
    "See \\ref{nope}.\n"
    "\\end{document}\n";

// File and line must match exactly and the message only in part, because TeX's wording can carry
// more text after the part that matters.
bool has_diagnostic(const json& list, const std::string& file, int line, const std::string& message_part) {
    for (const auto& d : list)
        if (d["file"] == file && d["line"] == line && d["message"].get<std::string>().find(message_part) != std::string::npos)
            return true;
    return false;
}

void require_tex() {
    if (!latex::find_tex_binary("pdflatex")) GTEST_SKIP() << "no pdflatex on this machine";
}

TEST(CompileProject, reports_error_and_warning_with_file_and_line) {
    require_tex();
    TempDir dir;
    write_file(dir / "main.tex", kBrokenDocument);
    // A folder is enough as path: the main file is found in it. With "auto" and a plain article
    // the choice falls on pdflatex.
    const json r = latex::compile_project(dir.path(), "auto", "");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["engine"], "pdflatex");
    EXPECT_EQ(r["mainTex"], "main.tex");
    EXPECT_NE(r["exitCode"], 0);
    ASSERT_EQ(r["errors"].size(), 1u) << r["errors"].dump();  // terminal and log copies count once
    EXPECT_TRUE(has_diagnostic(r["errors"], "main.tex", 4, "Undefined control sequence"));
    EXPECT_TRUE(has_diagnostic(r["warnings"], "main.tex", 0, "Reference `nope' on page 1 undefined"));
    // An error does not mean that there is no PDF: the engine skips the unknown macro, finishes
    // the page and writes the file.
    EXPECT_EQ(r["pdfUpdated"], true);
    EXPECT_EQ(r["pdfPath"], (dir / "main.pdf").string());
    EXPECT_GT(r["pdfSize"].get<std::uint64_t>(), 0u);
}

TEST(CompileProject, reruns_once_when_labels_change) {
    require_tex();
    TempDir dir;
    write_file(dir / "paper.tex",
               "\\documentclass{article}\n\\begin{document}\n\\section{A}\\label{s}\nSee \\ref{s}.\n\\end{document}\n");
    // The path names a PDF that does not exist yet, and the source is found as paper.tex beside
    // it.
    const json r = latex::compile_project(dir / "paper.pdf", "pdflatex", "");
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["pdfPath"], (dir / "paper.pdf").string());
    const std::string tail = r["logTail"];
    std::size_t runs = 0;
    for (auto at = tail.find("Transcript written"); at != std::string::npos; at = tail.find("Transcript written", at + 1))
        ++runs;
    // The first run writes the label to the .aux file and the second reads it back. After that the
    // labels are stable, so a third run would be wasted.
    EXPECT_EQ(runs, 2u);
    // Each run overwrites the log, so the first run's undefined reference is gone if the second
    // one resolved it.
    EXPECT_EQ(test_support::read_file(dir / "paper.log").find("undefined"), std::string::npos);
}

// The bibliography pass: BibTeX for \bibliography, biber for biblatex, each
// followed by the engine run that uses it.
TEST(CompileProject, bibliography_pass_resolves_citations) {
    require_tex();
    const std::string bib = "@article{knuth84,\n  author={Donald Knuth},\n  title={Literate Programming},\n"
                            "  journal={The Computer Journal},\n  year={1984}\n}\n";
    struct Case {
        const char* name;
        const char* program;
        std::string document;
        const char* bib_file;  // found by the search below the project folder
    };
    // The two rows differ in how the source asks for its bibliography: \bibliography leads to
    // BibTeX, and biblatex with the biber backend to biber. The BibTeX row also keeps its .bib in
    // a subfolder, named in the source by a relative path.
    const std::vector<Case> cases = {
        {"bibtex", "bibtex",
         "\\documentclass{article}\n\\begin{document}\nAs \\cite{knuth84} says.\n"
         "\\bibliographystyle{plain}\n\\bibliography{bib/refs}\n\\end{document}\n",
         "bib/refs.bib"},
        {"biber", "biber",
         "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n\\addbibresource{refs.bib}\n"
         "\\begin{document}\nAs \\cite{knuth84} says.\n\\printbibliography\n\\end{document}\n",
         "refs.bib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing program drops its own row only, so the other one is still tested. GTEST_SKIP
        // would end the whole test.
        if (!latex::find_tex_binary(c.program)) {
            std::printf("skipping %s: no %s\n", c.name, c.program);
            continue;
        }
        TempDir dir;
        write_file(dir / "paper.tex", c.document);
        write_file(dir / c.bib_file, bib);
        const fs::path out = dir.path();
        const json r = latex::compile_project(out / "paper.pdf", "auto", "");
        // Checked before the conversion to std::string below, which would throw on any other JSON
        // type and hide the result that explains the failure.
        ASSERT_TRUE(r["logTail"].is_string()) << r.dump();
        const std::string tail = r["logTail"];
        EXPECT_EQ(r["ok"], true) << tail;
        EXPECT_EQ(r["pdfPath"], (out / "paper.pdf").string());
        EXPECT_TRUE(fs::exists(out / "paper.bbl"));
        // Each program has its own mark in the output: biber starts its messages with "INFO - ",
        // BibTeX names its database file. The position found here is also where the next check
        // starts, so an engine run before it does not count.
        const auto program_output = tail.find(c.program == std::string("biber") ? "INFO - " : "Database file");
        ASSERT_NE(program_output, std::string::npos) << tail;
        // The engine ran again after the bibliography program.
        EXPECT_NE(tail.find("Transcript written", program_output), std::string::npos);
        // One compile leaves no citation unresolved.
        EXPECT_EQ(test_support::read_file(dir / "paper.log").find("undefined"), std::string::npos)
            << test_support::read_file(dir / "paper.log");
    }
}

TEST(CompileTools, magic_comment_chooses_the_engine) {
    require_tex();
    if (!latex::find_tex_binary("xelatex")) GTEST_SKIP() << "no xelatex";
    TempDir dir;
    // Without the first line this plain article would get pdflatex, so xelatex in the result can
    // only come from the comment.
    write_file(dir / "main.tex", "% !TEX program = xelatex\n\\documentclass{article}\n\\begin{document}\nHi.\n\\end{document}\n");
    const json r = latex_test::call_tool("compile_latex", json{{"path", (dir / "main.tex").string()}});
    EXPECT_EQ(r["structuredContent"]["engine"], "xelatex");
    EXPECT_EQ(r["structuredContent"]["ok"], true);
    // Only the start of the text is compared, because the elapsed time that follows differs from
    // run to run.
    EXPECT_EQ(r["content"][0]["text"].get<std::string>().rfind("LaTeX compile (xelatex) succeeded in ", 0), 0u);
    EXPECT_FALSE(r.contains("isError"));
}

// Through the real executable's MCP server: the line and the text of
// TeX's context line, and the undefined macro named.
TEST(CompileTools, errors_carry_the_line_and_text_of_their_context_over_mcp) {
    require_tex();
    struct Case {
        const char* name;
        const char* line3;
        // Compared as a whole object, so a missing or an additional field fails the test as well
        // as a wrong value.
        json first_error;
    };
    // The expected context ends where TeX stopped reading. For "Hello \foo bar" TeX breaks its
    // display after \foo and puts bar on the next line, so the context is "Hello \foo".
    const std::vector<Case> cases = {
        {"missing input file", "\\input{sections/missing}",
         {{"file", "main.tex"}, {"line", 3}, {"message", "LaTeX Error: File `sections/missing.tex' not found."},
          {"context", "\\input{sections/missing}"}}},
        {"undefined macro", "Hello \\foo bar",
         {{"file", "main.tex"}, {"line", 3}, {"message", "Undefined control sequence: \\foo"}, {"context", "Hello \\foo"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "main.tex", std::string("\\documentclass{article}\n\\begin{document}\n") + c.line3 + "\n\\end{document}\n");
        const json r = test_support::mcp_call(dir / "data", "compile_latex", {{"path", dir.path().string()}, {"engine", "pdflatex"}});
        const json& sc = r["structuredContent"];
        EXPECT_EQ(sc["ok"], false);
        ASSERT_FALSE(sc["errors"].empty()) << r.dump();
        // Only the first error is compared: a missing input file makes TeX stop, and that adds
        // further errors after it.
        EXPECT_EQ(sc["errors"][0], c.first_error) << sc["errors"].dump();
    }
}

TEST(CompileTools, refuses_a_path_that_does_not_exist) {
    TempDir dir;
    // A path that leads nowhere, no path at all and a path of the wrong type all have to end in
    // the same error, not in an exception from reading the argument.
    for (const json& args : {json{{"path", (dir / "nope" / "main.tex").string()}}, json::object(), json{{"path", 3}}}) {
        const json r = latex_test::call_tool("compile_latex", args);
        EXPECT_EQ(r["isError"], true);
        EXPECT_EQ(r["structuredContent"]["error"], "Invalid PDF path.");
        EXPECT_EQ(r["structuredContent"]["ok"], false);
    }
}

TEST(CompileTools, without_tex_reports_missing_tex_as_data) {
    TempDir dir;
    write_file(dir / "main.tex", kBrokenDocument);
    test_support::ScopedEnv env;
    env.set("PATH", "");
    // With HOME in the temporary folder, a TeX installed below the user's own home is not found.
    env.set("HOME", dir.path().string());
    // Asked after the environment is changed, since the answer must be the one the tool itself
    // will get. Folders that are searched regardless of the environment can still hold a TeX.
    if (latex::find_tex_binary("pdflatex")) GTEST_SKIP() << "TeX found in a fixed folder of this machine";

    const json r = latex_test::call_tool("compile_latex", json{{"path", dir.path().string()}});
    // Missing TeX is a state of the machine and not a bad call, so isError stays away. The summary
    // still names the engine as requested, "auto", and gives 0 ms because no run took place.
    EXPECT_FALSE(r.contains("isError"));
    EXPECT_EQ(r["content"][0]["text"], "LaTeX compile (auto) finished with errors in 0 ms.");
    EXPECT_EQ(r["structuredContent"]["missingTex"], true);
    EXPECT_NE(r["structuredContent"]["error"].get<std::string>().find("'pdflatex'"), std::string::npos);

    const json env_status = latex::check_tex_env();
    // Each program reports its flag and an empty path, and the comparison is exact, so a field
    // added to the status has to be added here too.
    EXPECT_EQ(env_status, json({{"structuredContent",
                                 {{"installed", false}, {"hasTex", false}, {"pdflatex", false}, {"pdflatexPath", ""},
                                  {"xelatex", false}, {"xelatexPath", ""}, {"lualatex", false}, {"lualatexPath", ""},
                                  {"latexmk", false}, {"latexmkPath", ""}}}}));
}

TEST(CompileTools, looping_document_is_stopped_at_the_bound) {
    require_tex();
    TempDir dir;
    // \a expands to itself and nothing else, so TeX loops without using up memory or reporting an
    // error. Only the time limit can end it.
    write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\def\\a{\\a}\\a\n\\end{document}\n");
    test_support::ScopedEnv env;
    // The limit is read from the environment, so it has to be set before the compile starts.
    env.set("VLX_TEX_TIMEOUT_SECS", "1");
    const auto started = std::chrono::steady_clock::now();
    const json r = latex::compile_project(dir.path(), "pdflatex", "");
    // Generous: the bound is 1 s; this only shows the call came back.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["timedOut"], true);
    // A stopped run has no exit code of its own to report, and -1 stands in its place.
    EXPECT_EQ(r["exitCode"], -1);
    EXPECT_NE(r["error"].get<std::string>().find("did not finish within 1 s"), std::string::npos);
    ASSERT_FALSE(r["errors"].empty());
    // The time-out message is also the first entry of the error list, so a caller that shows only
    // the errors still learns why the compile ended.
    EXPECT_EQ(r["errors"][0]["message"], r["error"]);
}

// Every file under a folder with its bytes, for before/after comparisons.
std::map<std::string, std::string> folder_contents(const fs::path& root) {
    // The map is ordered by relative path, so two snapshots compare equal whatever order the file
    // system lists its entries in. Folders themselves are not recorded, so an empty one goes
    // unnoticed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = test_support::read_file(e.path());
    return out;
}

// Looks only at the top level of the given folder and picks entries by the prefix of their names.
std::vector<std::string> sandboxes_in(const fs::path& tmp) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("vlx_sbx_", 0) == 0) found.push_back(e.path().string());
    return found;
}

TEST(CompileTools, sandbox_check_leaves_the_project_untouched) {
    require_tex();
    // The second folder serves as TMPDIR. Kept apart from the project, it shows leftover sandboxes
    // without mixing them into the snapshot of the project.
    TempDir dir, tmp;
    test_support::ScopedEnv env;
    env.set("TMPDIR", tmp.path().string());
    const fs::path project = dir / "proj";
    // The main file lies in src but its \input path starts at the project root, so the compile
    // works only when it runs from the root.
    write_file(project / "src" / "main.tex",
               "\\documentclass{article}\n\\begin{document}\n\\input{src/part}\n\\end{document}\n");
    write_file(project / "src" / "part.tex", "Original part.\n");
    ASSERT_EQ(latex::compile_project(project, "pdflatex", "").ok, true);
    // Taken after a real compile, so the snapshot includes the PDF, log and .aux files. A check
    // that wrote its output into the project would change them.
    const auto before = folder_contents(project);

    struct Case {
        const char* rel;
        const char* content;
        bool ok;
    };
    // The second row replaces the main file with one whose \input has no file behind it. The last
    // row changes the same file as the first and must succeed, so a broken proposal may not linger
    // into a later check.
    const std::vector<Case> cases = {
        {"src/part.tex", "Broken \\nosuchmacro part.\n", false},
        {"src/main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{src/extra}\n\\end{document}\n", false},
        {"src/part.tex", "Changed part, still fine.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const json r = latex_test::call_tool("test_compile_proposal", json{{"path", project.string()}, {"relPath", c.rel}, {"content", c.content}, {"engine", "pdflatex"}});
        EXPECT_FALSE(r.contains("isError"));
        EXPECT_EQ(r["structuredContent"]["ok"], c.ok) << r["structuredContent"]["logTail"];
        EXPECT_EQ(r["structuredContent"]["mainTex"], "src/main.tex");
        EXPECT_EQ(r["content"][0]["text"], std::string("Sandbox check ok=") + (c.ok ? "true" : "false"));
    }
    // Compared once after all rows, and by content: the rejected proposals must have left nothing
    // behind, nor the accepted one.
    EXPECT_EQ(folder_contents(project), before);
    EXPECT_TRUE(sandboxes_in(tmp.path()).empty());
}

TEST(CompileTools, sandbox_check_creates_a_proposed_new_file) {
    require_tex();
    TempDir dir, tmp;
    test_support::ScopedEnv env;
    env.set("TMPDIR", tmp.path().string());
    // The chapter does not exist in the project, so the document compiles only if the proposal is
    // put in place first, together with its new folder.
    write_file(dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{chapters/new}\n\\end{document}\n");
    const json r = latex_test::call_tool("test_compile_proposal", json{{"path", dir.path().string()}, {"relPath", "chapters/new.tex"}, {"content", "New chapter.\n"}});
    EXPECT_EQ(r["structuredContent"]["ok"], true) << r["structuredContent"]["logTail"];
    // The chapters folder would betray a proposal written into the project, and main.pdf a compile
    // that ran there.
    EXPECT_FALSE(fs::exists(dir / "chapters"));
    EXPECT_FALSE(fs::exists(dir / "main.pdf"));
}

TEST(CompileTools, sandbox_check_refuses_bad_arguments) {
    TempDir dir;
    write_file(dir / "main.tex", "\\documentclass{article}\n");
    // The folder is empty only of .tex files: relPath names a file that exists, so the missing
    // main file is what the call must report.
    write_file(dir / "empty" / "notes.txt", "x");
    struct Case {
        json args;
        const char* message;
        bool is_error;
    };
    // A folder without a main .tex file is an answer about the project, so it is not flagged as an
    // error, while a missing path or a bad relPath is. "../x.tex" is refused because it leads out
    // of the project.
    const std::vector<Case> cases = {
        {json{{"relPath", "main.tex"}}, "Invalid PDF path.", true},
        {json{{"path", (dir / "empty").string()}, {"relPath", "notes.txt"}}, "No main .tex file found.", false},
        {json{{"path", dir.path().string()}, {"relPath", "../x.tex"}}, "Invalid relPath.", true},
        {json{{"path", dir.path().string()}}, "Invalid relPath.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const json r = latex_test::call_tool("test_compile_proposal", c.args);
        // The flag may be absent from a result, and absent counts as false here.
        EXPECT_EQ(r.value("isError", false), c.is_error);
        EXPECT_EQ(r["structuredContent"]["error"], c.message);
        EXPECT_EQ(r["content"][0]["text"], c.message);
    }
    // The whole object is compared: a refused proposal carries the error alone, without the ok
    // field that compile_latex adds to its refusals.
    EXPECT_EQ(latex_test::call_tool("test_compile_proposal", json{{"path", dir.path().string()}, {"relPath", "../x.tex"}})["structuredContent"],
              json({{"error", "Invalid relPath."}}));
}

}  // namespace
