// The in-process SyncTeX index against the synctex program on the same
// files: the same result block for a table of lines and points, on
// documents with \input files, a subfolder and a two-column page.

#include <gtest/gtest.h>

#include "latex/latex.h"
#include "latex/synctex_index.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Compiles small documents with pdflatex, then puts the same questions to the in-process index and
// to the synctex program and compares the answers as text. The documents are tables of files
// written to a temporary folder, and program_block cuts the program's output down to the part the
// index returns. Further tests cover an index that cannot be read, and one that is rewritten while
// a server session stays open. Tests that need TeX skip themselves when the programs are not
// found.
struct Document {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relPath, text; main.tex first
};

// Numbers the words from 0 and breaks the line after each ninth: words(10) puts word0 to word8 on
// one line and word9 on the next. The source thus has many lines to ask about. The text may end in
// a space, so callers add their own newline.
std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "word" + std::to_string(i) + (i % 9 == 8 ? "\n" : " ");
    return s;
}

// Built on the first call and kept for the whole run, so the returned reference stays valid.
// Together the two documents cover columns, display math, a list, a table and an input file in a
// subfolder.
const std::vector<Document>& documents() {
    static const std::vector<Document> docs = {
        {"two columns, input files",
         {{"main.tex", "\\documentclass[twocolumn]{article}\n\\begin{document}\n\\section{One}\\label{one}\n" +
                           words(200) + "\n\\input{a}\nSee \\ref{one}.\n\n" + words(300) + "\n\\input{b}\n\\end{document}\n"},
          {"a.tex", "Text of a.\n\n" + words(120) + "\n$$x^2 + y^2 = z^2$$\nAfter math.\n"},
          {"b.tex", "\\begin{itemize}\n\\item one\n\\item two " + words(40) + "\n\\end{itemize}\n"}}},
        {"pages, subfolder",
         {{"main.tex", "\\documentclass{article}\n\\begin{document}\nFirst page words.\n\\newpage\n"
                       "\\input{chapters/two}\n\\newpage\n" + words(400) + "\n\\end{document}\n"},
          {"chapters/two.tex", "% page two\nSecond page opening line.\n\n" + words(250) + "\n\\begin{tabular}{ll}\na & b\\\\\nc & d\n\\end{tabular}\n"}}},
    };
    return docs;
}

// The program's answer from the result block on; its warnings and banner dropped.
std::string program_block(const latex::TexBinary& synctex, const std::vector<std::string>& args, const fs::path& cwd) {
    auto r = latex::run_tex_tool(synctex.path, args, cwd, synctex.bin_dir, std::chrono::seconds(60));
    // A failed run becomes a text that no result block can equal, so the comparison fails and
    // shows the reason.
    if (!r.ok()) return "(no run: " + r.message() + ")";
    const auto at = r.value().output.find("SyncTeX result begin");
    // No block gives an empty string, and the index has to give an empty string too, not an empty
    // optional.
    if (at == std::string::npos) return "";
    const auto end = r.value().output.find("SyncTeX result end\n", at);
    // 19 is the length of "SyncTeX result end\n", so the end marker and its newline are kept. If
    // the marker is missing, the rest of the output is taken and the difference shows up in the
    // comparison.
    return r.value().output.substr(at, end == std::string::npos ? std::string::npos : end - at + 19);
}

TEST(SynctexIndex, answers_as_the_synctex_program_does) {
    const auto pdflatex = latex::find_tex_binary("pdflatex");
    const auto synctex = latex::find_tex_binary("synctex");
    if (!pdflatex || !synctex) GTEST_SKIP() << "no TeX";
    for (const auto& doc : documents()) {
        SCOPED_TRACE(doc.name);
        TempDir dir;
        for (const auto& [rel, text] : doc.files) write_file(dir / rel, text);
        // Both sides read the index this compile leaves beside main.pdf, so nothing below makes
        // sense if it fails.
        ASSERT_EQ(latex::compile_project(dir.path(), "pdflatex", "").ok, true);
        const fs::path pdf = dir / "main.pdf";

        std::vector<std::string> names;
        for (const auto& [rel, text] : doc.files) {
            const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 2;
            // The names the forward search tries: relative, "./", absolute.
            for (const std::string& name : {rel, "./" + rel, (dir / rel).string(), std::string("nope.tex")})
                for (int line = 1; line <= lines; line += 3) {
                    SCOPED_TRACE(name + ":" + std::to_string(line));
                    // The last argument is the column and matches the ":0:" in the program's
                    // query. An empty optional would mean the index could not be read, which is
                    // different from finding nothing.
                    const auto mine = latex::synctex_index_view(pdf, name, line, 0);
                    ASSERT_TRUE(mine.has_value());
                    // The program gets the bare name main.pdf, so it has to run in the project
                    // folder.
                    EXPECT_EQ(*mine, program_block(*synctex, {"view", "-i", std::to_string(line) + ":0:" + name, "-o",
                                                              "main.pdf"}, dir.path()));
                }
        }
        // The same four page numbers are asked of both documents whatever their length, so a page
        // that does not exist must also give the same answer.
        for (int page = 1; page <= 4; ++page)
            for (const char* x : {"0.00", "72.50", "150.00", "300.25", "450.00", "700.00"})
                for (const char* y : {"0.00", "90.00", "250.75", "400.00", "650.00", "780.00"}) {
                    SCOPED_TRACE(std::to_string(page) + ":" + x + ":" + y);
                    // Coordinates stay text with two decimals, so both sides receive identical
                    // digits and no rounding can make them differ.
                    const auto mine = latex::synctex_index_edit(pdf, page, x, y);
                    ASSERT_TRUE(mine.has_value());
                    EXPECT_EQ(*mine, program_block(*synctex, {"edit", "-o", std::to_string(page) + ":" + x + ":" + y +
                                                              ":main.pdf"}, dir.path()));
                }
    }
}

// An unreadable index has to come back as an empty optional. A caller can then tell it from a
// readable index without a match, which gives an empty string.
TEST(SynctexIndex, cannot_read_a_missing_or_broken_index) {
    TempDir dir;
    write_file(dir / "main.pdf", test_support::minimal_pdf(1));
    EXPECT_FALSE(latex::synctex_index_view(dir / "main.pdf", "main.tex", 1, 0).has_value());
    // The file now exists under the right name but has no SyncTeX header, so this covers the parse
    // and not the missing file.
    write_file(dir / "main.synctex", "not an index\n");
    EXPECT_FALSE(latex::synctex_index_edit(dir / "main.pdf", 1, "10.00", "10.00").has_value());
}

// One server keeps the scanner of an index: a recompile that moves the
// line to another page gives the new place, not the kept one.
TEST(SynctexIndex, a_rewritten_index_is_read_again_over_mcp) {
    if (!latex::find_tex_binary("pdflatex") || !latex::find_tex_binary("synctex")) GTEST_SKIP() << "no TeX";
    TempDir dir;
    const auto doc = [](const char* before) {
        return std::string("\\documentclass{article}\n\\begin{document}\n") + before + "\nThe line we look for.\n\\end{document}\n";
    };
    write_file(dir / "main.tex", doc("Opening."));
    // One session serves all the calls below; a new one would have no kept scanner to go stale.
    test_support::McpSession mcp(dir / "data");
    const std::string pdf = (dir / "main.pdf").string();
    ASSERT_EQ(mcp.call("compile_latex", {{"path", (dir / "main.tex").string()}})["structuredContent"]["ok"], true);
    const json first = mcp.call("synctex_forward", {{"path", pdf}, {"relPath", "main.tex"}, {"line", 4}});
    EXPECT_EQ(first["structuredContent"]["page"], 1) << first.dump();

    write_file(dir / "main.tex", doc("Opening.\\newpage"));
    // Writes the index again at the same path, so the path alone cannot tell the old content from
    // the new.
    ASSERT_EQ(mcp.call("compile_latex", {{"path", (dir / "main.tex").string()}})["structuredContent"]["ok"], true);
    const json again = mcp.call("synctex_forward", {{"path", pdf}, {"relPath", "main.tex"}, {"line", 4}});
    EXPECT_EQ(again["structuredContent"]["page"], 2) << again.dump();
    // Feeds the new position back in. The point is moved 2 right and 2 up from the reported
    // corner, because v grows down the page and the text lies above it.
    const json back = mcp.call("synctex_inverse", {{"path", pdf}, {"page", 2},
                                                   {"x", again["structuredContent"]["h"].get<double>() + 2},
                                                   {"y", again["structuredContent"]["v"].get<double>() - 2}});
    EXPECT_EQ(back["structuredContent"]["line"], 4) << back.dump();
}

}  // namespace
