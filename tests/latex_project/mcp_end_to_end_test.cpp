// The project tools through the real executable's MCP server.

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::mcp_call;

using test_support::tools_call_line;

// Sends tool calls as request lines to the server and checks the reply lines, matching them by
// position. The first test writes a file in one exchange and then lists and restores its snapshot
// in later calls, which share nothing with it but the data and project folders, so the snapshot
// must have been stored on disk. The second test sends all its requests in one exchange, where the
// order matters: the mode and the proposal must be stored before the queries that report them.
TEST(ProjectToolsOverMcp, write_read_and_snapshot_survive_across_processes) {
    test_support::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path project = tmp / "paper";
    test_support::write_file(project / "main.tex", "first\n");
    const std::string p = project.string();

    const auto lines = test_support::mcp_exchange(
        data, {tools_call_line(1, "read_tex_file", {{"path", "file://" + p}, {"includeSymbols", false}}),
               tools_call_line(2, "write_tex_file", {{"path", p}, {"relPath", "main.tex"}, {"content", "second\n"}}),
               tools_call_line(3, "write_tex_file", {{"path", p}, {"relPath", "main.tex"}, {"content", "third\n"},
                                               {"baseHash", "0000000000000000"}})});
    ASSERT_EQ(lines.size(), 3u);
    const json read = json::parse(lines[0])["result"];
    EXPECT_EQ(read["structuredContent"]["relPath"], "main.tex");
    EXPECT_EQ(read["structuredContent"]["content"], "first\n");
    EXPECT_FALSE(json::parse(lines[1])["result"].value("isError", false));
    const json conflict = json::parse(lines[2])["result"];
    EXPECT_EQ(conflict["isError"], true);
    EXPECT_EQ(conflict["structuredContent"]["conflict"], true);

    // One snapshot, not two: the accepted write kept the old text, and the refused write added
    // nothing.
    const json snaps = mcp_call(data, "list_tex_snapshots", {{"path", p}, {"relPath", "main.tex"}});
    ASSERT_EQ(snaps["structuredContent"]["snapshots"].size(), 1u);
    const std::string id = snaps["structuredContent"]["snapshots"][0]["id"];

    // Recompiling is switched off, so the test needs no LaTeX run. Getting "first\n" back shows
    // that a snapshot holds the text from before the write, not the text written.
    const json restored = mcp_call(data, "restore_tex_snapshot", {{"path", p}, {"snapshotId", id}, {"recompile", false}});
    EXPECT_EQ(restored["content"][0]["text"], "Restored snapshot " + id + " -> main.tex.");
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "first\n");
}

TEST(ProjectToolsOverMcp, share_mode_and_proposals_reach_the_workspace_state) {
    test_support::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path project = tmp / "paper";
    test_support::write_file(project / "main.tex", "\\documentclass{article}\n");
    const std::string p = project.string();

    const auto lines = test_support::mcp_exchange(
        data, {tools_call_line(1, "set_share_permissions", {{"path", p}, {"mode", "propose"}}),
               tools_call_line(2, "submit_edit_proposal", {{"path", p}, {"relPath", "main.tex"}, {"proposedContent", "x"}}),
               tools_call_line(3, "get_workspace_state", {{"path", p}}),
               tools_call_line(4, "get_share_permissions", {{"path", p}}),
               tools_call_line(5, "list_edit_proposals", {{"path", p}}),
               tools_call_line(6, "list_tex_files", {{"path", p}})});
    ASSERT_EQ(lines.size(), 6u);
    // Index 2 is the reply to request 3. The replies to the two storing requests are not examined
    // themselves; a failure there would show up here as a wrong mode or count.
    const json state = json::parse(lines[2])["result"];
    EXPECT_EQ(state["content"][0]["text"], "Workspace mode: propose");
    EXPECT_EQ(state["structuredContent"]["pendingProposalsCount"], 1);
    EXPECT_EQ(state["structuredContent"]["mainTex"], "main.tex");
    EXPECT_EQ(json::parse(lines[3])["result"]["structuredContent"]["mode"], "propose");
    // The pending count is read through three different tools, and they must agree.
    EXPECT_EQ(json::parse(lines[4])["result"]["content"][0]["text"], "1 proposal(s) (1 pending).");
    EXPECT_EQ(json::parse(lines[5])["result"]["structuredContent"]["pendingProposalsCount"], 1);
}

}  // namespace
