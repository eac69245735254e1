// SyncTeX forward and inverse search through the synctex program, and the
// text-match fallback when the program is missing.

#include <gtest/gtest.h>

#include "latex/latex.h"
#include "support/test_support.h"
#include "latex_compile/tool_call.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Two pages; the chapter text of page two lies in a subfolder file.
void write_two_page_project(const fs::path& root) {
    // The \newpage puts everything from chapters/two.tex on page 2, so a right page number shows
    // that the included file was located.
    write_file(root / "main.tex",
               "\\documentclass{article}\n"
               "\\begin{document}\n"
               "First page words.\n"
               "\\newpage\n"
               "\\input{chapters/two}\n"
               "\\end{document}\n");
    write_file(root / "chapters" / "two.tex",
               "% page two\n"
               "Second page opening line.\n"
               "\n"
               "A later paragraph on the second page.\n");
}

// Uses the real programs for a full circle: source line to page position, then that position back
// to the source line.
TEST(Synctex, forward_then_inverse_returns_the_same_line) {
    if (!latex::find_tex_binary("pdflatex") || !latex::find_tex_binary("synctex")) GTEST_SKIP() << "no TeX";
    TempDir dir;
    write_two_page_project(dir.path());
    ASSERT_EQ(latex::compile_project(dir.path(), "pdflatex", "").ok, true);
    const auto pdf = (dir / "main.pdf").string();

    // Both lines are on the same page, so the page alone cannot tell them apart and the position
    // has to be right.
    for (const int line : {2, 4}) {
        SCOPED_TRACE(line);
        // The path is given with a backslash, while the inverse search below must return it with a
        // forward slash.
        const json fwd = latex_test::call_tool("synctex_forward", json{{"path", pdf}, {"relPath", "chapters\\two.tex"}, {"line", line}});
        EXPECT_EQ(fwd["content"][0]["text"], "SyncTeX forward found=true");
        const json& f = fwd["structuredContent"];
        // Ends the test with the full answer printed, because the fields read below are missing
        // when nothing was found.
        ASSERT_EQ(f["found"], true) << f.dump();
        EXPECT_EQ(f["page"], 2);
        // A missing value is reported as null, and get<double>() below would throw on it.
        ASSERT_TRUE(f["h"].is_number() && f["v"].is_number());

        // The reported point is a corner of the box. Going 2 right and 2 up moves it into the
        // text, since v is measured downwards.
        const json inv = latex_test::call_tool("synctex_inverse", json{{"path", pdf}, {"page", f["page"]}, {"x", f["h"].get<double>() + 2}, {"y", f["v"].get<double>() - 2}});
        const json& i = inv["structuredContent"];
        ASSERT_EQ(i["found"], true) << i.dump();
        EXPECT_EQ(i["relPath"], "chapters/two.tex");
        EXPECT_EQ(i["line"], line);
        // The line must come from the index; the text search marks its results with this key.
        EXPECT_FALSE(i.contains("fallback"));
        EXPECT_EQ(i["snippet"], line == 2 ? "Second page opening line." : "A later paragraph on the second page.");
    }
}

// Goes through the reasons in the order the arguments allow: no path, a path leaving the project,
// a missing file, and a real file without a mapping.
TEST(Synctex, reports_why_nothing_was_found) {
    // Without the program the search would report the missing binary instead of the last of these
    // reasons.
    if (!latex::find_tex_binary("synctex")) GTEST_SKIP() << "no synctex";
    TempDir dir;
    write_two_page_project(dir.path());
    // A valid PDF with no index beside it, so the PDF itself is accepted and the search gets as
    // far as the mapping.
    write_file(dir / "main.pdf", test_support::minimal_pdf(2));
    const auto pdf = (dir / "main.pdf").string();
    struct Case {
        json forward_args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {json{{"path", pdf}}, "Missing relPath."},
        {json{{"path", pdf}, {"relPath", "../outside.tex"}}, "Invalid relative path."},
        {json{{"path", pdf}, {"relPath", "nope.tex"}}, "File not found: nope.tex"},
        {json{{"path", pdf}, {"relPath", "main.tex"}, {"line", 3}},
         "No SyncTeX mapping found for this line (recompile with -synctex=1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forward_args.dump());
        const json r = latex_test::call_tool("synctex_forward", c.forward_args);
        // Finding nothing is a normal answer with a reason, not a failed tool call. A PDF path
        // that does not exist is one, as the loop at the end shows.
        EXPECT_FALSE(r.contains("isError"));
        EXPECT_EQ(r["structuredContent"], json({{"found", false}, {"error", c.error}}));
    }
    // No hint text is passed, so there is nothing to search for and the missing index is reported.
    const json inv = latex_test::call_tool("synctex_inverse", json{{"path", pdf}, {"page", 1}, {"x", 100}, {"y", 100}});
    EXPECT_EQ(inv["structuredContent"]["error"],
              "No .synctex.gz found \u2014 click Recompile (uses -synctex=1) for exact SyncTeX.");
    EXPECT_EQ(inv["content"][0]["text"], "SyncTeX inverse found=false");

    for (const char* tool : {"synctex_forward", "synctex_inverse"}) {
        // The forward call lacks relPath as well, yet the PDF path is the reason given, so the PDF
        // is looked at first.
        const json r = latex_test::call_tool(tool, json{{"path", (dir / "missing.pdf").string()}});
        EXPECT_EQ(r["isError"], true);
        EXPECT_EQ(r["structuredContent"], json({{"found", false}, {"error", "Invalid PDF path."}}));
    }
}

// Hides the program and expects inverse search to go on with the hint text, while forward search,
// which has no text to go by, gives up.
TEST(Synctex, inverse_falls_back_to_text_match_without_synctex_program) {
    TempDir dir;
    write_two_page_project(dir.path());
    write_file(dir / "main.pdf", test_support::minimal_pdf(2));
    test_support::ScopedEnv env;
    env.set("PATH", "");
    // The lookup also searches below the home folder, so a TeX installed there has to be hidden as
    // well.
    env.set("HOME", dir.path().string());
    // Some folders are searched whatever the environment says, and a program found there cannot be
    // hidden from here.
    if (latex::find_tex_binary("synctex")) GTEST_SKIP() << "synctex found in a fixed folder of this machine";

    const auto pdf = (dir / "main.pdf").string();
    const json r = latex_test::call_tool("synctex_inverse", json{{"path", pdf}, {"page", 2}, {"x", 10}, {"y", 10}, {"hintText", "A later\nparagraph on the second"}});
    EXPECT_EQ(r["structuredContent"], json({{"found", true},
                                            {"relPath", "chapters/two.tex"},
                                            {"line", 4},
                                            {"snippet", "A later paragraph on the second page."},
                                            {"fallback", "text"}}));
    // "zz" occurs in neither source file, so the fallback finds nothing and the reason is again
    // the missing program. Page and coordinates are left out, which is accepted.
    const json none = latex_test::call_tool("synctex_inverse", json{{"path", pdf}, {"hintText", "zz"}});
    EXPECT_EQ(none["structuredContent"], json({{"found", false}, {"error", "synctex binary not found"}}));
    const json fwd = latex_test::call_tool("synctex_forward", json{{"path", pdf}, {"relPath", "main.tex"}});
    EXPECT_EQ(fwd["structuredContent"]["error"], "synctex binary not found");
}

}  // namespace
