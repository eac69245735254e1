// Mirroring the active guides into the provider tools' instruction files.

#include <gtest/gtest.h>
#include <unistd.h>

#include "state/state.h"
#include "styles/styles.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using styles::Activation;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string S(styles::kBlockStartMarker);
const std::string E(styles::kBlockEndMarker);
// Has to equal the program's text exactly, since whole files are compared. It ends with a blank
// line, so a guide's own heading can follow directly.
const std::string kHeading =
    "## Author Writing Style Guidelines (Auto-Synced from Vorlith)\n\n"
    "Follow these active author writing style guidelines whenever drafting, editing, or explaining mathematics, "
    "LaTeX manuscripts, or lecture notes.\n\n";

// Calls the library in this process with an explicit home folder, so HOME matters only in the test
// of the automatic sync.
class Mirror : public ::testing::Test {
protected:
    void activate(const std::string& id, const std::string& text) {
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(styles::upsert_style_profile(data, id, id, text, Activation::Activate, "").ok());
    }
    // The switch is not just for this call: it is stored in the index, where later automatic syncs
    // find it.
    styles::ExternalSyncStatus sync(bool enabled) { return styles::sync_styles_to_external_ai(data, home, enabled); }
    std::map<std::string, std::string> statuses(const styles::ExternalSyncStatus& s) {
        std::map<std::string, std::string> out;
        for (const auto& t : s.targets) out[t.name] = t.status;
        return out;
    }

    TempDir tmp;
    fs::path data = tmp / "data";
    fs::path home = tmp / "home";
    fs::path skill = home / ".gemini/config/skills/vorlith-styles/SKILL.md";
    fs::path claude = home / ".claude/CLAUDE.md";
    fs::path codex = home / ".codex/AGENTS.md";
    fs::path gemini = home / ".gemini/GEMINI.md";
};

TEST_F(Mirror, writes_all_four_targets_and_clears_them_keeping_the_users_lines) {
    const std::string user = "# Existing User Codex Rules\nKeep me intact.\n";
    write_file(codex, user);
    activate("lecture", "# Lecture\nRule A");
    const auto on = sync(true);
    // Each guide is given as a heading with its name and file name, a blank line and then its
    // text.
    const std::string block = kHeading + "### lecture (`lecture.md`)\n\n# Lecture\nRule A";
    EXPECT_EQ(read_file(codex), user + "\n" + S + "\n" + block + "\n" + E + "\n");
    EXPECT_EQ(read_file(claude), S + "\n" + block + "\n" + E + "\n");
    EXPECT_EQ(read_file(gemini), S + "\n" + block + "\n" + E + "\n");
    // The skill file has front matter and no markers, because the whole file is the program's and
    // no user text has to be told apart.
    EXPECT_EQ(read_file(skill),
              "---\nname: vorlith-styles\ndescription: Active author writing style guidelines automatically synced "
              "from Vorlith. Follow these rules whenever writing, revising, or explaining mathematics, LaTeX "
              "manuscripts, or lecture notes.\n---\n\n" +
                  block + "\n");
    EXPECT_EQ(on.active_count, 1u);
    ASSERT_EQ(on.targets.size(), 4u);
    // The positions are checked as well: the skill comes first and the codex file third.
    EXPECT_EQ(on.targets[0].name, "Antigravity (agy)");
    EXPECT_EQ(on.targets[2].path, state::path_to_string(codex));
    for (const auto& t : on.targets) EXPECT_TRUE(t.ok && t.status == "synced") << t.name;

    const auto off = sync(false);
    EXPECT_EQ(read_file(codex), user);
    EXPECT_FALSE(fs::exists(claude));  // held nothing but the block
    EXPECT_FALSE(fs::exists(skill.parent_path()));
    for (const auto& t : off.targets) EXPECT_EQ(t.status, "cleared") << t.name;
    const auto stored = styles::load_styles_index(data);
    EXPECT_EQ(stored["syncExternalAi"], false);
    // Counts mirrored guides, so it is 0 with the switch off although nothing here deactivated
    // "lecture".
    EXPECT_EQ(stored["externalSyncStatus"]["activeCount"], 0);
    EXPECT_EQ(stored["externalSyncStatus"]["targets"].size(), 4u);
}

TEST_F(Mirror, leaves_files_without_a_block_alone_when_nothing_is_active) {
    write_file(codex, "mine\n");
    write_file(skill.parent_path() / "notes.txt", "the user's");
    write_file(skill, "old");
    // The switch is on but no guide is active, which clears just as switching off does. A file
    // that does not exist counts as unchanged and is not created.
    auto r = statuses(sync(true));
    EXPECT_EQ(r["OpenAI Codex (AGENTS.md)"], "unchanged");
    EXPECT_EQ(r["Claude Code (CLAUDE.md)"], "unchanged");
    EXPECT_EQ(r["Antigravity (agy)"], "cleared");
    EXPECT_EQ(read_file(codex), "mine\n");
    EXPECT_FALSE(fs::exists(claude));
    // The skill file is removed whatever it holds; "old" was not written by a sync.
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_TRUE(fs::exists(skill.parent_path() / "notes.txt"));  // the folder stays for the user's file
}

TEST_F(Mirror, a_stray_start_marker_is_kept_and_never_costs_the_users_text) {
    const std::string user = "top\n" + S + "\nmy own notes\n";
    write_file(codex, user);
    // Reported as cleared although the file keeps every byte.
    EXPECT_EQ(statuses(sync(false))["OpenAI Codex (AGENTS.md)"], "cleared");
    EXPECT_EQ(read_file(codex), user);
    activate("g", "Rule");
    // Repeated because the danger starts with the second sync: the file then holds the stray start
    // marker, the notes and a full block. Pairing the first start marker with the block's end
    // would swallow "my own notes".
    for (int i = 0; i < 3; ++i) sync(true);
    const auto text = read_file(codex);
    EXPECT_EQ(text.rfind(user.substr(0, user.size() - 1), 0), 0u) << text;
    sync(false);
    EXPECT_EQ(read_file(codex), user);
}

TEST_F(Mirror, counts_only_the_guides_that_gave_text) {
    activate("a", "x");
    activate("b", "y");
    activate("c", "z");
    // The id stays in the active list without a file behind it, so three are active but two give
    // text.
    fs::remove(data / "writing_styles/b.md");
    EXPECT_EQ(sync(true).active_count, 2u);
}

TEST_F(Mirror, never_replaces_a_file_it_cannot_read_as_text) {
    // The length is given because the text holds a zero byte, where a plain C string would end: 2
    // + 1 + 4 = 7 bytes.
    const std::string binary("\xff\xfe\x00mine", 7);
    write_file(claude, binary);
    fs::create_directories(codex);  // a folder where the file should be
    activate("g", "Rule");
    const auto s = sync(true);
    EXPECT_EQ(read_file(claude), binary);
    for (const auto& t : s.targets) {
        // Unreadable content and a folder in the file's place are both reported as errors for that
        // target.
        if (t.name.starts_with("Claude") || t.name.starts_with("OpenAI")) {
            EXPECT_EQ(t.status, "error") << t.name;
            EXPECT_FALSE(t.ok);
        }
    }
    // Clearing must leave the unreadable file alone too.
    sync(false);
    EXPECT_EQ(read_file(claude), binary);
}

TEST_F(Mirror, keeps_permission_bits_and_writes_through_symbolic_links) {
    write_file(claude, "private\n");
    // Narrower than the usual mode of a new file, so a rewrite that loses the permission bits is
    // noticed.
    fs::permissions(claude, fs::perms::owner_read | fs::perms::owner_write);
    const auto dotfiles = tmp / "dotfiles/AGENTS.md";
    write_file(dotfiles, "linked\n");
    fs::create_directories(codex.parent_path());
    fs::create_symlink(dotfiles, codex);
    activate("g", "Rule");
    sync(true);
    EXPECT_EQ(fs::status(claude).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Writing has to go to the link's target; a new file put in its place would break the user's
    // link.
    EXPECT_TRUE(fs::is_symlink(codex));
    EXPECT_NE(read_file(dotfiles).find("Rule"), std::string::npos);
    sync(false);
    EXPECT_TRUE(fs::is_symlink(codex));
    EXPECT_EQ(read_file(dotfiles), "linked\n");
}

TEST_F(Mirror, the_automatic_sync_respects_the_switch_and_the_skip_variable) {
    activate("g", "Rule");
    fs::create_directories(home);
    {
        test_support::ScopedEnv h("HOME", home.native());
        // Set but empty already counts as a request to skip.
        test_support::ScopedEnv skip("VLX_SKIP_EXTERNAL_SYNC", "");
        styles::auto_sync_external_ai(data);
        EXPECT_FALSE(fs::exists(claude));
    }
    // Without the variable the same call has to write, which shows that it alone held the first
    // one back.
    test_support::ScopedEnv skip("VLX_SKIP_EXTERNAL_SYNC", std::nullopt);
    {
        test_support::ScopedEnv h("HOME", home.native());
        styles::auto_sync_external_ai(data);
        EXPECT_TRUE(fs::exists(claude));
        // This deletes the file and stores the switch as off. The automatic sync then reads that
        // switch and must not bring the file back.
        sync(false);  // turns mirroring off
        styles::auto_sync_external_ai(data);
        EXPECT_FALSE(fs::exists(claude));
    }
}

}  // namespace
