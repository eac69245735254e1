// Through the real executable's MCP mode.

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// The file is judged by an outside PDF tool as well as by the answer, since a damaged structure
// could go unnoticed in the counts. qpdf has to be installed: this test does not skip without it.
TEST(CollabEndToEnd, writes_marks_that_qpdf_accepts) {
    TempDir dir;
    const auto pdf = dir / "doc.pdf";
    // Two pages, so that the bookmark on page 2 has a target.
    test_support::write_file(pdf, test_support::minimal_pdf(2));
    const json args = {{"path", pdf.string()},
                       {"bookmarks", json::array({{{"page", 2}, {"title", "Two"}}})},
                       {"highlights", json::array({{{"page", 1}, {"id", "ann_1"}, {"comment", "see"},
                                                    {"rect", {{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.05}}}}})}};
    const auto r = test_support::mcp_call(dir / "data", "write_pdf_native", args);
    EXPECT_EQ(r["structuredContent"], (json{{"ok", true}, {"bookmarks", 1}, {"highlights", 1}})) << r.dump();

    platform::process::Command check{.program = "qpdf", .args = {"--check", pdf.string()}};
    const auto out = platform::process::run(check);
    // Failing to run qpdf is kept apart from qpdf finding a problem, which shows in the exit code.
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 0) << out->out;
    // The marks are searched for in the raw bytes, so they must be stored uncompressed; the first
    // contains the highlight's id, ann_1.
    const auto bytes = test_support::read_file(pdf);
    EXPECT_NE(bytes.find("kestrova-ann_1-0"), std::string::npos);
    EXPECT_NE(bytes.find("/KSBookmark 1"), std::string::npos);
}

TEST(CollabEndToEnd, import_compiles_with_the_local_tex) {
    if (!platform::process::find_program(shell_env::command_with_path("pdflatex")))
        GTEST_SKIP() << "no pdflatex on the PATH";
    TempDir dir;
    const auto folder = dir / "room";
    // No mainTex is given, so the import has to pick main.tex itself.
    const json args = {
        {"folderPath", folder.string()},
        {"textFiles", {{"main.tex", "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n"}}}};
    const auto r = test_support::mcp_call(dir / "data", "init_collab_project_folder", args);
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(sc["compiledNative"], true) << r.dump();
    EXPECT_EQ(sc["mainTex"], "main.tex");
    const auto pdf = test_support::read_file(folder / "main.pdf");
    // The placeholder PDF carries this text, so its absence shows that the file came from the
    // compiler.
    EXPECT_EQ(pdf.find("Cloned Project"), std::string::npos);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
}

}  // namespace
