// Prompt sections, Smart SyncTeX ranges, edit blocks and workspace snapshots.

#include <sys/stat.h>

#include "ai/fixture.h"

namespace {

using namespace ai_test;

using PromptTest = AiTest;

// Covers which lines are left out when a field is blank or has the wrong type. Only the file name
// of the PDF path is shown, and with neither annotations nor a message the section is empty.
TEST_F(PromptTest, request_section_lists_the_message_and_each_annotation) {
    EXPECT_EQ(ai::format_annotations_for_prompt("/p/paper.pdf", json::array(), "Fix it", {}), "User request about `paper.pdf`: Fix it\n");
    EXPECT_EQ(ai::format_annotations_for_prompt("/p/paper.pdf", json::array(), "", {}), "");
    // The second entry has a source line but a blank file name, so it gets no Source line, and its
    // blank quote is dropped too. Its page 2.0 is not an integer and falls back to 1. The third is
    // not an object, yet it keeps its place in the count, with page 1 and an empty id.
    const json annotations = {
        {{"id", "a1"}, {"page", 3}, {"sourceFile", " main.tex "}, {"sourceLine", 12}, {"quote", "  x^2 "}, {"comment", " wrong "}},
        {{"id", "a2"}, {"page", 2.0}, {"sourceFile", "  "}, {"sourceLine", 4}, {"quote", "   "}},
        json("not an object"),
    };
    // A path ending in ".." gives no usable file name, so the text says "document.pdf". Only a1
    // has a screenshot in the map.
    const auto text = ai::format_annotations_for_prompt("/p/..", annotations, "", {{"a1", ".vlx_ai_tmp/a1.png"}});
    EXPECT_EQ(text,
              "Attached 3 PDF annotation(s) on `document.pdf`:\n"
              "1. [Page 3] (id=a1)\n"
              "   Source: `main.tex:12`\n"
              "   Screenshot file: `.vlx_ai_tmp/a1.png`\n"
              "   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): `x^2`\n"
              "   Comment: wrong\n"
              "2. [Page 1] (id=a2)\n"
              "3. [Page 1] (id=)");
}

TEST_F(PromptTest, project_files_stop_at_the_budget) {
    write(proj() / "main.tex", "\\documentclass{article}\nhello");
    write(proj() / "b.bib", "@book{x}");
    write(proj() / "latin.tex", std::string("caf\xe9"));
    const auto all = ai::append_project_files(proj(), 100000);
    // The main file comes first, although b.bib would sort before it.
    EXPECT_EQ(all.rfind("\n===== FILE: main.tex =====\n\\documentclass{article}\nhello", 0), 0u) << all;
    EXPECT_NE(all.find("===== FILE: b.bib =====\n@book{x}"), std::string::npos);
    EXPECT_EQ(all.find("latin.tex"), std::string::npos);  // not UTF-8: left out
    // The budget also covers the header lines: ten characters are the line break, five equals
    // signs, a space and "FIL".
    const auto cut = ai::append_project_files(proj(), 10);
    EXPECT_EQ(cut, "\n===== FIL");
}

TEST_F(PromptTest, history_keeps_the_newest_messages_within_the_budgets) {
    json messages = json::array();
    // Even numbers are the user's and odd ones the assistant's, so m1 is the assistant's and m12
    // the user's.
    for (int i = 0; i < 13; ++i) messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"text", "m" + std::to_string(i)}});
    messages.push_back({{"role", "assistant"}, {"text", "oops"}, {"isError", true}});
    messages.push_back({{"role", "system"}, {"text", "   "}});
    const auto text = ai::format_chat_history(messages);
    // Of the numbered messages m0 drops out and the twelve from m1 to m12 stay. The error and the
    // blank message after them leave no trace.
    EXPECT_EQ(text.rfind("Assistant: m1\n\nUser: m2", 0), 0u) << text;
    EXPECT_NE(text.find("User: m12"), std::string::npos);
    EXPECT_EQ(text.find("oops"), std::string::npos);

    // A message without a role is shown as the user's. The body is cut to 4000 characters and the
    // dots come on top.
    const auto long_one = ai::format_chat_history(json::array({{{"text", std::string(5000, 'y')}}}));
    EXPECT_EQ(long_one, "User: " + std::string(4000, 'y') + "...");
    json big = json::array();
    for (int i = 0; i < 6; ++i) big.push_back({{"text", std::string(4000, 'z')}});
    // Five bodies of 4,003 counted characters leave less than 200: the sixth is not reached.
    const auto capped = ai::format_chat_history(big);
    // The bodies are made of "z" alone, so a capital U can only come from a "User: " label and
    // counts the messages.
    EXPECT_EQ(std::count(capped.begin(), capped.end(), 'U'), 5);
}

TEST(context_ranges, merge_near_ranges_and_clip_to_the_file) {
    // Turns the ranges into pairs, which the test macros can compare. The arguments are the number
    // of lines in the file, the length of the preamble, the hit lines and the radius around each
    // hit.
    auto ranges = [](std::int64_t n, std::int64_t pre, std::vector<std::int64_t> hits, std::int64_t r) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& x : ai::context_ranges(n, pre, hits, r)) out.emplace_back(x.first, x.last);
        return out;
    };
    using V = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(ranges(200, 0, {5}, 45), (V{{1, 50}}));
    EXPECT_EQ(ranges(200, 0, {190}, 45), (V{{145, 200}}));
    // The ranges 45-55 and 65-75 leave nine lines between them and are joined. With the second hit
    // at 71 the gap is ten lines, and they stay apart.
    EXPECT_EQ(ranges(200, 0, {50, 70}, 5), (V{{45, 75}}));
    EXPECT_EQ(ranges(200, 0, {50, 71}, 5), (V{{45, 55}, {66, 76}}));
    EXPECT_EQ(ranges(200, 0, {50, 50}, 5), (V{{45, 55}}));
    // Without hits the preamble alone still gives a range.
    EXPECT_EQ(ranges(100, 30, {}, 5), (V{{1, 30}}));
    // A hit past the end keeps its header line only.
    EXPECT_EQ(ranges(10, 0, {100}, 5), (V{{95, 10}}));
    // Radii and lines at the ends of the number range do not wrap.
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // The lower end is 0 and is clipped to 1. The upper end would overflow, so it stops at the
    // largest number and is then clipped to 200.
    EXPECT_EQ(ranges(200, 0, {big}, big), (V{{1, 200}}));
    // With a negative radius the start, 5 + big, stops at the largest number, while 5 - big still
    // fits. The range comes out reversed, with its start after its end.
    EXPECT_EQ(ranges(200, 0, {5}, -big), (V{{big, 5 - big}}));
}

TEST_F(PromptTest, smart_context_without_hits_falls_back_to_files_or_a_hint) {
    write(proj() / "main.tex", "\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n");
    write(proj() / "paper.pdf", "%PDF-1.4");  // no SyncTeX data
    const json annotations = {{{"page", 1}, {"rect", {{"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.1}}}}};
    // No hit is found, and the budget has room for the files, so their text is the context.
    EXPECT_EQ(ai::build_smart_synctex_context(proj() / "paper.pdf", annotations, 45, 100000),
              ai::append_project_files(proj() / "paper.pdf", 100000));
    // A budget of 0 leaves no file text, so the result names the project root and the files to
    // look into.
    EXPECT_EQ(ai::build_smart_synctex_context(proj() / "paper.pdf", annotations, 45, 0),
              "SyncTeX did not map the boxed region directly (projectRoot=`" + state::path_to_string(proj()) +
                  "`). Use your workspace search/read tools on these project files as needed: main.tex");
    // That folder was not created, so there are no files to name and the hint is empty.
    EXPECT_EQ(ai::synctex_unmapped_hint(tmp / "empty" / "x.pdf"), "");
}

TEST(parse_edit_blocks, separates_prose_from_blocks) {
    // Three cases in one reply: a complete block, a block without REPLACE and a block without END.
    const auto r = ai::parse_edit_blocks(
        "  Intro <<<FILE: a.tex >>>ignored\n<<<SEARCH>>>\n  old\n<<<REPLACE>>>\nnew\r\n<<<END>>> middle "
        "<<<FILE:b.tex>>><<<SEARCH>>>x<<<END>>> tail <<<FILE: c.tex>>>\n<<<SEARCH>>>y<<<REPLACE>>>z");
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].file, "a.tex");
    // The line break next to each marker is removed, also in its "\r\n" form, but the indentation
    // stays because it belongs to the text to be matched.
    EXPECT_EQ(r.blocks[0].search, "  old");
    EXPECT_EQ(r.blocks[0].replace, "new");
    // The b.tex block has an END, so it is cut from the prose although it yields no edit. The
    // c.tex block is never closed and stays in the prose as written.
    EXPECT_EQ(r.prose, "Intro  middle  tail <<<FILE: c.tex>>>\n<<<SEARCH>>>y<<<REPLACE>>>z");
    EXPECT_EQ(ai::parse_edit_blocks("  just words \n").prose, "just words");
    const auto twice = ai::parse_edit_blocks("<<<FILE: a.tex>>><<<SEARCH>>>s<<<REPLACE>>>r1<<<REPLACE>>>r2<<<END>>>");
    ASSERT_EQ(twice.blocks.size(), 1u);
    // The first REPLACE marker divides the block; a second one is part of the new text.
    EXPECT_EQ(twice.blocks[0].replace, "r1<<<REPLACE>>>r2");
}

TEST_F(PromptTest, edit_blocks_apply_in_order_to_the_running_text) {
    write(proj() / "main.tex", "one two one");
    write(proj() / "ch" / "a.tex", "alpha");
    write(proj() / "paper.pdf", "%PDF");
    // Blocks for the same file build on each other. "one two one" becomes "1 two one", because
    // only the first match is replaced, and then "1  one" with two spaces. A leading slash is
    // dropped and a backslash becomes a slash, so both spellings reach existing files.
    const std::vector<ai::EditBlock> blocks = {
        {"main.tex", "one", "1"},    {"/main.tex", "two", ""},       {"main.tex", "missing", "x"},
        {"ch\\a.tex", "alpha", "b"}, {"../x.tex", "a", "b"},         {"ch//a.tex", "a", "b"},
        {"paper.pdf", "a", "b"},     {"gone.tex", "a", "b"},         {"", "a", "b"},
        {"main.tex", "", "x"},
    };
    const auto r = ai::apply_edit_blocks(proj() / "paper.pdf", blocks);
    ASSERT_EQ(r.edits.size(), 2u);
    // The earlier text is the one on disk, not the state between two blocks.
    EXPECT_EQ(r.edits.at("main.tex").before, "one two one");
    EXPECT_EQ(r.edits.at("main.tex").after, "1  one");
    EXPECT_EQ(r.edits.at("ch/a.tex").after, "b");
    // Errors keep the order of the blocks and do not stop later ones. A doubled slash is refused
    // even though ch/a.tex exists, and an empty SEARCH counts as no match.
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "SEARCH snippet did not match in main.tex", "Invalid target path '../x.tex'",
                            "Invalid target path 'ch//a.tex'", "Invalid target path 'paper.pdf'",
                            "Invalid target path 'gone.tex'", "Invalid target path ''", "SEARCH snippet did not match in main.tex"}));
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), "one two one");  // nothing written
}

TEST_F(PromptTest, workspace_snapshots_record_latex_files_and_compare_them) {
    write(proj() / "main.tex", "x");
    write(proj() / "chapters" / "intro.tex", "i");
    // From here on come files at the edge of the rules. Expected to be left out are node_modules,
    // the hidden folder, the .txt file, the link and the file three folders deep. The hidden .tex
    // file itself, the capital .BIB and the file two folders deep are recorded.
    write(proj() / "node_modules" / "x" / "y.tex", "n");
    write(proj() / ".hidden.tex", "h");
    write(proj() / ".cache" / "a.tex", "c");
    write(proj() / "figures" / "plot.pdf", "%PDF");
    write(proj() / "Notes.BIB", "@b");
    write(proj() / "notes.txt", "t");
    write(proj() / "ch" / "sec" / "a.tex", "deep");
    write(proj() / "ch" / "sec" / "sub" / "a.tex", "too deep");
    write(proj() / "latin.tex", std::string("caf\xe9"));
    fs::create_symlink(proj() / "main.tex", proj() / "link.tex");
    write(proj() / "locked.tex", "secret");
    ::chmod((proj() / "locked.tex").c_str(), 0);

    const auto before = ai::snapshot_workspace_texts(proj());
    std::vector<std::string> keys;
    for (const auto& [k, _] : before) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{".hidden.tex", "Notes.BIB", "ch/sec/a.tex", "chapters/intro.tex",
                                              "figures/plot.pdf", "latin.tex", "locked.tex", "main.tex"}));
    // A PDF is listed by name, but its bytes are not kept.
    EXPECT_EQ(before.at("figures/plot.pdf").bytes, "");
    EXPECT_EQ(before.at("latin.tex").bytes, "caf\xe9");
    // Root may read anything; elsewhere the unreadable file has no known base.
    const bool readable = before.at("locked.tex").known;

    write(proj() / "main.tex", "y");
    write(proj() / "latin.tex", std::string("CAF\xc9"));
    write(proj() / "b.tex", "");
    write(proj() / "out.pdf", "%PDF");
    // Because no bytes are kept for PDFs, this change must not show up in the comparison.
    write(proj() / "figures" / "plot.pdf", "%PDF-changed");
    ::chmod((proj() / "locked.tex").c_str(), 0644);
    write(proj() / "locked.tex", "changed");
    // A deleted file is reported neither as created nor as changed.
    fs::remove(proj() / "chapters" / "intro.tex");
    const auto changes = ai::compare_workspace_snapshots(before, ai::snapshot_workspace_texts(proj()));
    EXPECT_EQ(changes.created, (std::vector<std::string>{"b.tex", "out.pdf"}));
    // The map holds the old bytes of each changed file, not the new ones.
    std::map<std::string, std::string> expected = {{"main.tex", "x"}, {"latin.tex", "caf\xe9"}};
    // If the first snapshot could not read the file, there is no old text to give back, so the
    // change is left out.
    if (readable) expected["locked.tex"] = "secret";
    EXPECT_EQ(changes.changed_before, expected);
}

TEST(compare_workspace_snapshots, reports_at_most_twenty_created_files) {
    ai::WorkspaceTextSnapshot after;
    // Numbers from 100 on have three digits, so the order of the names is that of the numbers, and
    // the first twenty end with 119.tex.
    for (int i = 0; i < 25; ++i) after[std::to_string(100 + i) + ".tex"] = {};
    const auto changes = ai::compare_workspace_snapshots({}, after);
    ASSERT_EQ(changes.created.size(), 20u);
    EXPECT_EQ(changes.created.back(), "119.tex");
}

}  // namespace
