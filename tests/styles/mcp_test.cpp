// The style tools through the real executable's MCP server, with a
// substitute home folder for the provider tools' instruction files.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "state/state.h"
#include "styles/styles.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::tools_call_line;
using test_support::write_file;

const std::string S(styles::kBlockStartMarker);
const std::string E(styles::kBlockEndMarker);

// Each run starts from what earlier runs left in the data and home folders, so tests split their
// calls where files have to be looked at or edited in between.
class StylesOverMcp : public ::testing::Test {
protected:
    // Runs the calls in one server process and gives each answer's result.
    std::vector<json> run(const std::vector<std::pair<std::string, json>>& calls) {
        std::vector<std::string> lines;
        // Request ids start at 1. The tests use the answers by position, so out[i] has to belong
        // to calls[i].
        for (std::size_t i = 0; i < calls.size(); ++i)
            lines.push_back(tools_call_line(static_cast<int>(i + 1), calls[i].first, calls[i].second));
        const auto replies = test_support::mcp_exchange(data, lines);
        // A fatal assertion cannot be used in a function that returns a value. If a reply is
        // missing, the at(0) in sc throws; a reply without a result throws in the loop below.
        EXPECT_EQ(replies.size(), calls.size());
        std::vector<json> out;
        for (const auto& r : replies) out.push_back(json::parse(r).at("result"));
        return out;
    }
    json sc(const std::string& tool, const json& args) { return run({{tool, args}}).at(0).at("structuredContent"); }

    // The order of these members matters: data and home are built from tmp, and home_env from
    // home, and members are initialised in the order of their declaration.
    TempDir tmp;
    fs::path data = tmp / "data";
    fs::path home = tmp / "home";
    test_support::ScopedEnv home_env{"HOME", home.native()};
    // A value inherited from the surrounding shell, even an empty one, would switch the automatic
    // mirroring off and fail the checks of the home folder.
    test_support::ScopedEnv no_skip{"VLX_SKIP_EXTERNAL_SYNC", std::nullopt};
    std::vector<fs::path> instruction_files = {home / ".claude/CLAUDE.md", home / ".codex/AGENTS.md",
                                               home / ".gemini/GEMINI.md"};
    fs::path skill = home / ".gemini/config/skills/vorlith-styles/SKILL.md";
};

// Four server runs in a row: the import, the edits, switching the mirroring off, then on again
// with both deletions. The codex file starts with the user's own lines, the other two do not
// exist, so both the keeping and the creating of files are covered.
TEST_F(StylesOverMcp, a_guide_lives_from_import_through_versions_and_project_copies_to_deletion) {
    fs::create_directories(home);
    write_file(home / ".codex/AGENTS.md", "# Existing User Codex Rules\nKeep me intact.\n");
    write_file(tmp / "lecture-style/SKILL.md", "# Lecture Style Guide\n\n- Motivate every definition.\n");
    write_file(tmp / "paper/main.tex", "\\documentclass{article}\n");

    const auto imported = sc("import_writing_style_dialog", {{"skillPath", (tmp / "lecture-style/SKILL.md").native()}});
    // Fatal, because the id read next exists only after a successful import.
    ASSERT_EQ(imported["imported"], true) << imported.dump();
    const std::string id = imported["profile"]["id"];
    // No separate activation is needed: the import alone already puts the guide into all three
    // files and the skill.
    for (const auto& f : instruction_files)
        EXPECT_NE(read_file(f).find("Motivate every definition."), std::string::npos) << f;
    EXPECT_TRUE(fs::exists(skill));

    // The order of the calls counts. The guide is copied into the project, the copy is edited
    // there, and the read that follows must return the edited text from the library. The save then
    // makes a second version, and the last read shows that the first one was not overwritten.
    const auto answers = run({
        {"sync_style_to_project_editor", {{"id", id}, {"path", (tmp / "paper").native()}}},
        {"write_tex_file", {{"path", (tmp / "paper").native()}, {"relPath", "styles/" + id + ".md"},
                            {"content", "# Lecture Style Guide\n\n- Use a concrete prototype.\n"}}},
        {"read_writing_style", {{"id", id}}},
        {"save_writing_style", {{"id", id}, {"saveAsNew", true}, {"deactivateId", id}, {"content", "# V2\nnewer rule"},
                                {"active", true}}},
        {"read_writing_style", {{"id", id}}},
    });
    EXPECT_EQ(answers[0]["structuredContent"]["relPath"], "styles/" + id + ".md");
    EXPECT_NE(answers[2]["structuredContent"]["content"].get<std::string>().find("concrete prototype"),
              std::string::npos);
    const std::string v2 = answers[3]["structuredContent"]["profile"]["id"];
    EXPECT_NE(v2, id);
    // deactivateId takes the old version out of the active list in the same call that adds the new
    // one, so v2 stands alone.
    EXPECT_EQ(answers[3]["structuredContent"]["activeIds"], json({v2}));
    EXPECT_NE(answers[4]["structuredContent"]["content"].get<std::string>().find("concrete prototype"),
              std::string::npos);
    const auto codex = read_file(home / ".codex/AGENTS.md");
    // rfind with position 0 tests for a prefix: the user's lines, a blank line, then the start
    // marker.
    EXPECT_EQ(codex.rfind("# Existing User Codex Rules\nKeep me intact.\n\n" + S, 0), 0u) << codex;
    EXPECT_NE(codex.find("newer rule"), std::string::npos);
    EXPECT_EQ(codex.find("concrete prototype"), std::string::npos);

    const auto off = sc("sync_writing_styles_external", {{"enabled", false}});
    EXPECT_EQ(off["externalSyncStatus"]["targets"].size(), 4u);
    EXPECT_EQ(read_file(home / ".codex/AGENTS.md"), "# Existing User Codex Rules\nKeep me intact.\n");
    // This file held nothing but the block, so it is deleted and not left empty.
    EXPECT_FALSE(fs::exists(home / ".claude/CLAUDE.md"));
    EXPECT_FALSE(fs::exists(skill));

    // Mirroring is switched on again first. Otherwise the files would already be without a block,
    // and the checks below would not show that deleting the last active guide clears them.
    const auto last = run({{"sync_writing_styles_external", {{"enabled", true}}},
                           {"delete_writing_style", {{"id", id}}},
                           {"delete_writing_style", {{"id", v2}}}});
    EXPECT_TRUE(last[2]["structuredContent"]["profiles"].empty());
    EXPECT_EQ(read_file(home / ".codex/AGENTS.md"), "# Existing User Codex Rules\nKeep me intact.\n");
    EXPECT_FALSE(fs::exists(skill));
}

// Random user texts with stray markers in all three instruction files, and
// text the user adds below the block between syncs: every sync keeps them
// byte for byte, and clearing gives them back.
TEST_F(StylesOverMcp, mirroring_keeps_random_user_texts_over_many_syncs) {
    // The fixed seed makes the texts the same in every run; pick shares this one generator by
    // reference.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // There is no "\r\n" among the pieces, so the expected texts below can use plain "\n" breaks.
    const std::vector<std::string> pieces = {"rule", "Keep me intact.", "数学", " ", "\n", "\n\n", "\t", "# H", "---"};
    // An end marker is not placed after a start marker, since the pair would count as a block.
    // Without ends the text has start markers at most, as needed for what goes below the block.
    auto text = [&](bool ends) {
        std::string out;
        bool started = false;
        // There is at least one piece, but it may be white space alone, so the trimmed text can
        // still be empty.
        for (int i = pick(1, 10); i > 0; --i) {
            const int k = pick(0, 7);
            if (k == 0 && ends && !started) out += E;
            else if (k == 1) { out += S; started = true; }
            else out += pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
        }
        return out;
    };
    fs::create_directories(home);
    run({{"save_writing_style", {{"id", "a"}, {"content", "Rule A"}}},
         {"save_writing_style", {{"id", "b"}, {"content", "Rule B"}}}});

    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> before, after;
        for (const auto& f : instruction_files) {
            before.push_back(text(true));
            after.push_back(text(false));
            write_file(f, before.back());
        }
        run({{"set_active_writing_styles", {{"activeIds", {"a"}}}}});
        for (std::size_t i = 0; i < instruction_files.size(); ++i) {
            // The temporary stream is closed at the end of the statement, so the text is on disk
            // before the next server run reads it.
            std::ofstream(instruction_files[i], std::ios::app) << after[i];
        }
        // The block changes its content and length several times in one process. Only the state
        // after the last call, with both guides active, is compared.
        run({{"set_active_writing_styles", {{"activeIds", {"b", "a"}}}},
             {"set_active_writing_styles", {{"activeIds", {"b"}}}},
             {"sync_writing_styles_external", {{"enabled", true}}},
             {"set_active_writing_styles", {{"activeIds", {"a", "b"}}}}});
        for (std::size_t i = 0; i < instruction_files.size(); ++i) {
            const auto got = read_file(instruction_files[i]);
            const auto kb = state::trim_end(before[i]), ka = state::trim_start(after[i]);
            // The block's heading is part of the search because the user's text may hold stray
            // start markers of its own.
            const auto start = got.find(S + "\n## Author Writing Style Guidelines");
            ASSERT_NE(start, std::string::npos) << got;
            // The first end marker from here on closes the block, since the text added below it
            // has none.
            const auto end = got.find(E, start) + E.size();
            EXPECT_EQ(got.substr(0, start), kb.empty() ? "" : kb + "\n\n") << instruction_files[i];
            // Without user text below, the file ends with the single break after the end marker.
            // Otherwise a blank line parts the two, and a final break is added if the text lacks
            // one.
            std::string tail = ka.empty() ? "\n" : "\n\n" + ka;
            if (tail.back() != '\n') tail += '\n';
            EXPECT_EQ(got.substr(end), tail) << instruction_files[i];
        }
        run({{"set_active_writing_styles", {{"activeIds", json::array()}}}});
        for (std::size_t i = 0; i < instruction_files.size(); ++i) {
            const auto kb = state::trim_end(before[i]), ka = state::trim_start(after[i]);
            std::string expected = kb + (!kb.empty() && !ka.empty() ? "\n\n" : "") + ka;
            if (!expected.empty() && expected.back() != '\n') expected += '\n';
            // With nothing of the user's left, the file itself goes.
            if (expected.empty()) EXPECT_FALSE(fs::exists(instruction_files[i]));
            else EXPECT_EQ(read_file(instruction_files[i]), expected) << instruction_files[i];
        }
    }
}

// Instruction files a user may really have: a link to a dotfile that is not
// there yet, two blocks left by older versions, CRLF line breaks, and a
// large file full of stray end markers. Each is mirrored into and cleared
// out again through the server, and keeps what is the user's.
TEST_F(StylesOverMcp, hostile_instruction_files_keep_the_users_text_links_and_line_breaks) {
    const auto claude = home / ".claude/CLAUDE.md", codex = home / ".codex/AGENTS.md", gemini = home / ".gemini/GEMINI.md";
    const auto dotfile = tmp / "dotfiles/CLAUDE.md";
    fs::create_directories(claude.parent_path());
    // The target does not exist, so the link dangles: exists() is false for it while is_symlink()
    // is true.
    fs::create_symlink(dotfile, claude);
    const std::string two_blocks = "mine\n\n" + S + "\nold one\n" + E + "\n\nmiddle\n\n" + S + "\nold two\n" + E + "\n";
    write_file(codex, two_blocks);
    const std::string crlf = "# Rules\r\nKeep CRLF.\r\n";
    write_file(gemini, crlf);

    const auto on = sc("save_writing_style", {{"id", "g"}, {"content", "Rule one\nRule two"}, {"active", true}});
    std::map<std::string, json> status;
    for (const auto& t : on["externalSyncStatus"]["targets"]) status[t["name"].get<std::string>()] = t;
    const auto& skipped = status["Claude Code (CLAUDE.md)"];
    EXPECT_EQ(skipped["status"], "skipped") << skipped.dump();
    // The reason names the missing target. The link is neither replaced by a regular file nor used
    // to create the target.
    EXPECT_NE(skipped.value("reason", "").find(dotfile.native()), std::string::npos) << skipped.dump();
    EXPECT_TRUE(fs::is_symlink(claude));
    EXPECT_FALSE(fs::exists(dotfile));
    const auto with_block = read_file(gemini);
    EXPECT_EQ(with_block.rfind("# Rules\r\nKeep CRLF.\r\n\r\n" + S + "\r\n## Author", 0), 0u) << with_block;
    // The guide was saved with LF between its two rules; in this file it has to arrive with CRLF.
    EXPECT_NE(with_block.find("Rule one\r\nRule two\r\n" + E + "\r\n"), std::string::npos) << with_block;
    // Counts line feeds without a carriage return before them. The text begins with "# Rules", so
    // at - 1 stays in range.
    std::size_t bare = 0;
    for (std::size_t at = with_block.find('\n'); at != std::string::npos; at = with_block.find('\n', at + 1))
        bare += with_block[at - 1] != '\r';
    EXPECT_EQ(bare, 0u) << with_block;

    const auto off = sc("sync_writing_styles_external", {{"enabled", false}});
    // The activation replaced just the first of the two blocks. Clearing takes out both and leaves
    // one blank line between the user's parts.
    EXPECT_EQ(read_file(codex), "mine\n\nmiddle\n");
    EXPECT_EQ(read_file(gemini), crlf);
    EXPECT_TRUE(fs::is_symlink(claude));
    for (const auto& t : off["externalSyncStatus"]["targets"]) {
        if (t["name"] == "Claude Code (CLAUDE.md)") {
            EXPECT_EQ(t["status"], "skipped") << t.dump();
        }
    }

    // About a megabyte with 32,000 stray end markers: the block goes in
    // after them and comes out again, the user's text byte for byte.
    fs::remove(claude);
    std::string stray;
    // No start marker occurs, so none of these lines belongs to a block. The guide is still
    // active, as the switch does not change the active list.
    for (int i = 0; i < 32000; ++i) stray += "note " + E + "\n";
    write_file(claude, stray);
    const auto again = sc("sync_writing_styles_external", {{"enabled", true}});
    const auto mirrored = read_file(claude);
    // stray ends with a line break, so one more "\n" makes the blank line before the block.
    EXPECT_EQ(mirrored.rfind(stray + "\n" + S + "\n", 0), 0u);
    EXPECT_EQ(mirrored.substr(mirrored.size() - E.size() - 1), E + "\n");
    sc("sync_writing_styles_external", {{"enabled", false}});
    EXPECT_EQ(read_file(claude), stray);
}

}  // namespace
