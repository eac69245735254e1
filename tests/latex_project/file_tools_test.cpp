// read_tex_file, write_tex_file, list_tex_files and get_workspace_state.

#include <gtest/gtest.h>

#include "latex_project/fixture.h"

namespace latex_test {
namespace {

using FileTools = ProjectFixture;

// Runs the project file tools through the dispatcher on real folders and checks both the JSON
// reply and what is left on disk. A test first lays out its files and then makes its calls on one
// shared AppState, so a share mode or a proposal stored by one call is seen by the next. Refusals
// are compared through error_of, which gives an empty string for a reply without isError; a match
// with a message therefore also proves that the error flag was set. Conflict checks rest on
// content digests, which the tests compute with the same state function that the replies are
// compared against.
const std::string kDoc = "\\documentclass{article}\n\\begin{document}\\label{sec:intro}\\end{document}\n";

TEST_F(FileTools, read_defaults_to_the_main_file_and_collects_symbols) {
    // The odd entries probe the symbol scan. Spaces around a label are trimmed, so "  eq:2  "
    // gives eq:2, while "a b", an empty label and an unclosed brace give nothing. A label behind a
    // % still counts. In the .bib file a key needs its comma on the same line, so nextline is
    // dropped, and @comment without a brace is no entry.
    files({{"src/main.tex", kDoc + "\\label{eq:1} \\label{  eq:2  } \\label{a b} \\label{}\n"},
           {"src/more.tex", "% \\label{in:comment}\n\\label{unclosed"},
           {"refs.bib", "  @article{knuth84,\n@book{ lamport94 , x}\n@misc{nextline\n,\n@comment\n"}});
    const json r = call("read_tex_file", {{"path", project_text()}});
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    const json& d = structured_of(r);
    EXPECT_EQ(d["relPath"], "src/main.tex");
    EXPECT_EQ(d["hash"], state::content_digest_hex(d["content"].get<std::string>()).value());
    // Labels are gathered from both .tex files, including sec:intro from kDoc, and come back
    // sorted, not in file order.
    EXPECT_EQ(d["projectLabels"], json({"eq:1", "eq:2", "in:comment", "sec:intro"}));
    EXPECT_EQ(d["bibKeys"], json({"knuth84", "lamport94"}));
    EXPECT_EQ(r["content"][0]["text"], "Read src/main.tex (" + std::to_string(d["size"].get<int>()) + " bytes).");

    const json bare = call("read_tex_file", {{"path", project_text()}, {"includeSymbols", false}});
    EXPECT_FALSE(structured_of(bare).contains("projectLabels"));
    EXPECT_FALSE(structured_of(bare).contains("bibKeys"));
}

TEST_F(FileTools, symbol_lists_are_cut_to_the_smallest_six_hundred) {
    std::string text;
    // Starting at 1000 keeps the numbers at four digits, so string order equals number order. The
    // 700 labels run from l1000 to l1699, and a cut to 600 must end at l1599.
    for (int i = 0; i < 700; ++i) text += "\\label{l" + std::to_string(1000 + i) + "}\n";
    files({{"main.tex", text}});
    // Held by value, because the call result is a temporary that is gone after this statement.
    const json d = structured_of(call("read_tex_file", {{"path", project_text()}}));
    ASSERT_EQ(d["projectLabels"].size(), 600u);
    EXPECT_EQ(d["projectLabels"][0], "l1000");
    EXPECT_EQ(d["projectLabels"][599], "l1599");
}

TEST_F(FileTools, read_errors) {
    files({{"main.tex", kDoc}, {"figure.png", ""}, {"bad.tex", "\xFF\xFE"}, {"refs.bib", "@x{k,}"}});
    struct Case {
        json args;
        std::string error;
    };
    // This folder exists but holds nothing, so it passes the path check and fails later, at the
    // search for a main file.
    fs::create_directories(tmp / "empty");
    const std::vector<Case> cases = {
        {{{"path", (tmp / "missing").string()}}, "Invalid PDF path."},
        {{{"path", 5}}, "Invalid PDF path."},
        {{{"path", (tmp / "empty").string()}}, "No .tex file found in project."},
        {{{"path", project_text()}, {"relPath", "figure.png"}}, "Unsupported file type: .png"},
        {{{"path", project_text()}, {"relPath", "gone.tex"}}, "File not found: gone.tex"},
        {{{"path", project_text()}, {"relPath", "bad.tex"}}, "File is not valid UTF-8 text: bad.tex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(error_of(call("read_tex_file", c.args)), c.error);
    }
    // The same call shape succeeds for a .bib file, so a refusal by type is about the extension
    // and not about being other than .tex.
    const json bib = call("read_tex_file", {{"path", project_text()}, {"relPath", "refs.bib"}});
    EXPECT_EQ(structured_of(bib)["content"], "@x{k,}");
}

TEST_F(FileTools, write_detects_conflicts_by_base_hash) {
    files({{"main.tex", "disk"}});
    const json base = {{"path", project_text()}, {"relPath", "main.tex"}, {"content", "mine"}};

    // The digest belongs to text that was never in the file, so the write must be refused. The
    // reply hands back the digest of the current bytes, the file keeps "disk", and no
    // snapshots.json appears, which shows that the check comes before any saving.
    json stale = base;
    stale["baseHash"] = state::content_digest_hex("what I read long ago").value();
    const json conflict = call("write_tex_file", stale);
    EXPECT_EQ(error_of(conflict), "File changed on disk since last read.");
    EXPECT_EQ(structured_of(conflict)["conflict"], true);
    EXPECT_EQ(structured_of(conflict)["currentHash"], state::content_digest_hex("disk").value());
    EXPECT_EQ(structured_of(conflict)["relPath"], "main.tex");
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "disk");
    EXPECT_FALSE(fs::exists(data / "snapshots.json"));

    // force wins although the stale baseHash is still in the arguments.
    json forced = stale;
    forced["force"] = true;
    EXPECT_FALSE(call("write_tex_file", forced).value("isError", false));
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "mine");

    // The base is now "mine", the text left by the forced write above, so the digest matches and
    // no force is needed. "mine again" is 4 + 1 + 5 = 10 bytes.
    json fresh = base;
    fresh["content"] = "mine again";
    fresh["baseHash"] = state::content_digest_hex("mine").value();
    const json ok = call("write_tex_file", fresh);
    ASSERT_FALSE(ok.value("isError", false)) << ok.dump();
    EXPECT_EQ(structured_of(ok)["hash"], state::content_digest_hex("mine again").value());
    EXPECT_EQ(structured_of(ok)["size"], 10);
    EXPECT_EQ(ok["content"][0]["text"], "Saved main.tex (10 bytes).");
}

TEST_F(FileTools, write_of_a_new_file_needs_create_new) {
    files({{"main.tex", kDoc}});
    json args = {{"path", project_text()}, {"relPath", "chapters/new/intro.tex"}, {"content", "% New LaTeX file\n"}};
    EXPECT_EQ(error_of(call("write_tex_file", args)), "File not found: chapters/new/intro.tex");
    // With the flag set, the missing folders chapters/new are created too. There was no earlier
    // content to keep, so no snapshot file is written.
    args["createNew"] = true;
    ASSERT_FALSE(call("write_tex_file", args).value("isError", false));
    EXPECT_EQ(test_support::read_file(project / "chapters/new/intro.tex"), "% New LaTeX file\n");
    EXPECT_FALSE(fs::exists(data / "snapshots.json"));

    EXPECT_EQ(error_of(call("write_tex_file", {{"path", project_text()}, {"relPath", "main.tex"}})),
              "Missing string content.");
    EXPECT_EQ(error_of(call("write_tex_file", {{"path", project_text()}, {"content", "x"}})),
              "Missing relPath.");
}

TEST_F(FileTools, list_reports_share_mode_and_pending_proposals) {
    files({{"main.tex", kDoc}, {"refs.bib", ""}});
    ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", "propose"}})
                     .value("isError", false));
    // No proposedContent is given; the proposal is still accepted and counted as pending.
    ASSERT_FALSE(call("submit_edit_proposal", {{"path", project_text()}, {"relPath", "main.tex"}})
                     .value("isError", false));
    const json r = call("list_tex_files", {{"path", project_text()}});
    EXPECT_EQ(r["content"][0]["text"], "Found 2 LaTeX project file(s).");
    EXPECT_EQ(structured_of(r)["shareMode"], "propose");
    EXPECT_EQ(structured_of(r)["pendingProposalsCount"], 1);
}

TEST_F(FileTools, workspace_state_reports_modes_counts_and_file_times) {
    // The folder has no .tex file, so mainTex must be null. The PDF gets no entry in fileMtimes,
    // which leaves two.
    files({{"notes.md", "x"}, {"refs.bib", ""}, {"main.pdf", "%PDF"}});
    const std::string pdf = (project / "main.pdf").string();
    ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", "edit"}})
                     .value("isError", false));

    json r = call("get_workspace_state", {{"path", pdf}});
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    // The mode was stored under the folder, not the PDF.
    EXPECT_EQ(r["content"][0]["text"], "Workspace mode: readonly");
    const json& d = structured_of(r);
    EXPECT_EQ(d["hasTex"], false);
    EXPECT_TRUE(d["mainTex"].is_null());
    EXPECT_EQ(d["pendingProposalsCount"], 0);
    EXPECT_EQ(d["fileMtimes"].size(), 2u);
    EXPECT_TRUE(d["fileMtimes"]["notes.md"].is_number_float());
    EXPECT_EQ(d["editorPrefs"]["fontSize"], 13);

    // An outside rewrite shows up as a new time on the next poll.
    const double before = d["fileMtimes"]["notes.md"];
    // Setting the time by hand avoids waiting for the clock to move on. The times are fractional
    // seconds, so the difference is compared with a small tolerance.
    fs::last_write_time(project / "notes.md", fs::last_write_time(project / "notes.md") + std::chrono::seconds(5));
    r = call("get_workspace_state", {{"path", project_text()}});
    EXPECT_EQ(r["content"][0]["text"], "Workspace mode: edit");
    EXPECT_NEAR(structured_of(r)["fileMtimes"]["notes.md"].get<double>() - before, 5.0, 0.01);

    // The parent folder exists here, yet a path that is itself missing is still refused.
    EXPECT_EQ(error_of(call("get_workspace_state", {{"path", (tmp / "gone.pdf").string()}})),
              "Invalid PDF path.");
}

}  // namespace
}  // namespace latex_test
