// Opening a PDF or LaTeX source: which PDF belongs to a source, and when
// the source is compiled.

#include <gtest/gtest.h>

#include <chrono>

#include "files/files.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// put() also gives this text to .bib, .md and extensionless files, so the tests on unsupported
// kinds turn on the file name, not on the content.
const std::string kTex = "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n";

// Gives each test its own temporary folder and an app with no start target. The order of the
// fields matters: app is built from tmp, so tmp must be declared first, and it is then also
// destroyed last.
class OpenTex : public ::testing::Test {
protected:
    TempDir tmp;
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);

    // Writes the file and, if an age is given, moves its modification time back by that many
    // seconds. Age 0 keeps the time of writing, so such a file is newer than one with a positive
    // age.
    fs::path put(const std::string& rel, int age_secs = 0) {
        const auto p = tmp / rel;
        test_support::write_file(p, state::lowercase_extension(p) == ".pdf" ? test_support::minimal_pdf() : kTex);
        if (age_secs) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
        return p;
    }
    // Using at() makes an answer without structuredContent throw, which fails the test, instead of
    // passing on an empty value.
    json open_source(const fs::path& p) {
        return dispatch_tool_call(app, "open_local_tex_path", {{"absPath", p.string()}}).at("structuredContent");
    }
};

// The cases share one app but each has its own folder, a to f, so a PDF left by an earlier case
// cannot be picked up by a later one. Together they fix the order of choice: the PDF with the
// source's own name wins even at 900 seconds old against a fresh main.pdf, and with no better
// match the newest PDF in the folder is taken.
TEST_F(OpenTex, finds_the_pdf_of_a_source_without_compiling) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> files;  // relative path, age in seconds
        std::string source;
        std::string pdf;
        std::string rel;
    };
    const std::vector<Case> cases = {
        {"own pdf even when older and main.pdf exists",
         {{"a/paper.pdf", 900}, {"a/main.pdf", 0}, {"a/paper.tex", 0}}, "a/paper.tex", "a/paper.pdf", "paper.tex"},
        {"main.pdf beside a chapter", {{"b/chapter.tex", 0}, {"b/main.pdf", 0}}, "b/chapter.tex", "b/main.pdf", "chapter.tex"},
        {"the main file's pdf for a bibliography",
         {{"c/thesis.tex", 0}, {"c/thesis.pdf", 0}, {"c/refs.bib", 0}}, "c/refs.bib", "c/thesis.pdf", "refs.bib"},
        {"newest pdf of the folder, whatever its name",
         {{"d/a.tex", 0}, {"d/new.pdf", 100}, {"d/old.pdf", 900}}, "d/a.tex", "d/new.pdf", "a.tex"},
        {"capital extension counts", {{"e/a.tex", 0}, {"e/X.PDF", 0}}, "e/a.tex", "e/X.PDF", "a.tex"},
        {"capital source extension", {{"f/Paper.TEX", 0}, {"f/Paper.pdf", 0}, {"f/z.pdf", 0}}, "f/Paper.TEX", "f/Paper.pdf", "Paper.TEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [rel, age] : c.files) put(rel, age);
        const auto s = open_source(tmp / c.source);
        // Comparing the whole object also rules out extra fields, such as the error or compile
        // details of a failed build.
        EXPECT_EQ(s, (json{{"pdfPath", (tmp / c.pdf).string()}, {"relPath", c.rel}}));
        EXPECT_EQ(app->current_pdf.get(), (tmp / c.pdf).string());
    }
}

TEST_F(OpenTex, answers_errors_for_sources_without_a_pdf) {
    put("bib/refs.bib");
    put("bib/sub/deep.pdf");  // subfolders are never searched
    EXPECT_EQ(open_source(tmp / "bib/refs.bib"), (json{{"error", "Unsupported file type: .bib"}}));
    EXPECT_EQ(open_source(tmp / "bib"), (json{{"error", "Source file not found."}}));
    EXPECT_EQ(open_source(tmp / "nothing.tex"), (json{{"error", "Source file not found."}}));
    // A path that is not a string gets the same answer as a missing file; it must not make the
    // dispatcher throw.
    EXPECT_EQ(dispatch_tool_call(app, "open_local_tex_path", {{"absPath", 3}}).at("structuredContent"),
              (json{{"error", "Source file not found."}}));
    EXPECT_FALSE(app->current_pdf.get().has_value());
}

TEST_F(OpenTex, open_target_file_checks_kind_before_opening) {
    put("readme.md");
    put("noext");
    // Turns a result into its message, with an empty string standing for success, so an unexpected
    // success shows up as a mismatch below.
    const auto error_of = [&](const fs::path& p) {
        const auto r = files::open_target_file(*app, p);
        return r.ok() ? std::string() : r.message();
    };
    EXPECT_EQ(error_of(tmp / "readme.md"), "Unsupported file type: .md");
    EXPECT_EQ(error_of(tmp / "noext"), "Unsupported file type: ");
    EXPECT_EQ(error_of(tmp / "missing.pdf"), "File not found: " + (tmp / "missing.pdf").string());

    // An existing PDF beside a source is opened, however old.
    put("notes.tex");
    // The PDF is an hour older than the source just written, and still it is opened; age alone
    // does not start a compile.
    const auto notes_pdf = put("notes.pdf", 3600);
    const auto r = files::open_target_file(*app, tmp / "notes.tex");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->path, notes_pdf.string());
    EXPECT_EQ(state::load_state(app->data_dir)["last_pdf"], notes_pdf.string());
}

TEST_F(OpenTex, source_without_pdf_is_compiled_or_reports_the_compile_error) {
    if (!state::is_file("/usr/bin/pdflatex")) GTEST_SKIP() << "no TeX installation";
    put("ok/a.tex");
    const auto s = open_source(tmp / "ok/a.tex");
    ASSERT_TRUE(s.contains("pdfPath")) << s;
    EXPECT_EQ(s["pdfPath"], (tmp / "ok/a.pdf").string());
    EXPECT_TRUE(fs::exists(tmp / "ok/a.pdf"));

    // A compile that makes no PDF answers the source and the compile's
    // errors, so the page can open the source that needs the fix.
    const std::string broken = "\\documentclass{article}\n\\begin{document}\n\\input{sections/intro}\n\\end{document}\n";
    // The missing input is on the third line of this source, after \documentclass and
    // \begin{document}, which is where the expected line number 3 comes from. Moving lines in the
    // string changes the expected error.
    test_support::write_file(tmp / "bad/main.tex", broken);
    const auto bad = open_source(tmp / "bad/main.tex");
    EXPECT_EQ(bad["error"], "Failed to compile .tex to PDF.") << bad;
    EXPECT_EQ(bad["texPath"], (tmp / "bad/main.tex").string());
    EXPECT_EQ(bad["relPath"], "main.tex");
    EXPECT_EQ(bad["compile"]["ok"], false);
    ASSERT_FALSE(bad["compile"]["errors"].empty()) << bad;
    EXPECT_EQ(bad["compile"]["errors"][0], (json{{"file", "main.tex"}, {"line", 3}, {"context", "\\input{sections/intro}"},
                                                 {"message", "LaTeX Error: File `sections/intro.tex' not found."}}));
    EXPECT_FALSE(fs::exists(tmp / "bad/main.pdf"));

    // The same when the program starts on that source.
    const auto start = state::AppState::create(tmp / "data2", tmp / "bad/main.tex");
    // This app has a data folder of its own, data2, so the payload cannot rest on anything the
    // first app recorded.
    const auto payload = files::initial_payload(*start);
    EXPECT_EQ(payload["error"], "Failed to compile .tex to PDF.");
    EXPECT_EQ(payload["texPath"], (tmp / "bad/main.tex").string());
    EXPECT_EQ(payload["compile"]["errors"][0]["line"], 3);
}

}  // namespace
