// Saving guides, the styles state document and the prompt block.

#include <gtest/gtest.h>

#include <regex>

#include "state/state.h"
#include "styles/styles.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using styles::Activation;
using test_support::TempDir;
using test_support::write_file;

// Gives each test an empty library in a folder of its own. HOME points into that folder too, so
// the skills and instruction files of whoever runs the tests stay out of the results. `tmp` must
// stay the first member, because the initialisers of `data` and `home` read it.
class StylesLibrary : public ::testing::Test {
protected:
    // Throws instead of using ASSERT, which needs a function that returns void. The framework
    // reports the exception as a failure, so tests that expect a refusal call upsert_style_profile
    // directly.
    styles::SavedStyle save(std::optional<std::string> id, const std::string& name, const std::string& text,
                            Activation activation = Activation::Unchanged, const std::string& desc = "") {
        auto r = styles::upsert_style_profile(data, id, name, text, activation, desc);
        if (!r.ok()) throw std::runtime_error(r.message());
        return r.release_value();
    }
    // Loads anew on each call, so a value taken before a save does not show that save.
    json index() { return styles::load_styles_index(data); }
    fs::path dir() const { return data / "writing_styles"; }

    TempDir tmp;
    fs::path data = tmp / "data";
    test_support::ScopedEnv home{"HOME", (tmp / "home").native()};
};

// The id comes from the name, or with a blank name from the text's heading, or else is
// "writing-style". Clashes are numbered from 2.
TEST_F(StylesLibrary, new_guides_get_ids_from_their_names_with_numbered_clashes) {
    EXPECT_EQ(save(std::nullopt, "Lecture Notes", "a").profile["id"], "lecture-notes");
    EXPECT_EQ(save(std::nullopt, "Lecture Notes", "b").profile["id"], "lecture-notes-2");
    EXPECT_EQ(save(std::nullopt, "Lecture Notes", "c").profile["id"], "lecture-notes-3");
    const auto heading = save(std::nullopt, " ", "# Proof habits\nx");
    EXPECT_EQ(heading.profile["id"], "proof-habits");
    EXPECT_EQ(heading.profile["name"], "Proof habits");
    EXPECT_EQ(save(std::nullopt, "", "no heading").profile["id"], "writing-style");
    EXPECT_EQ(save(std::nullopt, "", "no heading").profile["id"], "writing-style-2");
    const auto first = save(std::nullopt, "数学写作准则", "x").profile["id"].get<std::string>();
    const auto second = save(std::nullopt, "数学写作准则", "y").profile["id"].get<std::string>();
    // A name with no letters usable in an id gets "style_" and eight hex digits instead of a
    // number. The same name must still give two different ids.
    EXPECT_TRUE(std::regex_match(second, std::regex("style_[0-9a-f]{8}"))) << second;
    EXPECT_NE(first, second);
}

TEST_F(StylesLibrary, a_given_id_is_sanitised_and_replaces_that_guide) {
    // With a given id, only its letter case is adjusted, and an unknown one creates the guide.
    // "not valid" cannot be an id because of its space, so the name is used as if none had been
    // given.
    EXPECT_EQ(save("FOO", "n", "x").profile["id"], "foo");
    EXPECT_EQ(save("brand-new", "n", "x").profile["id"], "brand-new");
    EXPECT_EQ(save("not valid", "Made From Name", "x").profile["id"], "made-from-name");

    save("foo", "Old name", "old", Activation::Unchanged, "Given once");
    // A blank name takes the new heading, not the old name, while a blank description keeps the
    // stored one.
    const auto updated = save("foo", "", "# New Heading\nnew");
    EXPECT_EQ(updated.profile["name"], "New Heading");
    EXPECT_EQ(updated.profile["sourceDesc"], "Given once");
    EXPECT_EQ(updated.content, "# New Heading\nnew\n");
    const auto profiles = index()["profiles"];
    EXPECT_EQ(profiles.back()["id"], "foo");  // a saved guide moves to the end
    EXPECT_EQ(std::count_if(profiles.begin(), profiles.end(), [](const json& p) { return p["id"] == "foo"; }), 1);
    EXPECT_EQ(save("bar", "n", "x").profile["sourceDesc"], "Custom Markdown Style");
}

TEST_F(StylesLibrary, replaces_every_duplicate_profile_of_an_id_by_one) {
    write_file(dir() / "dup.md", "x");
    // The ids differ only in case, so both entries stand for one guide. The later entry supplies
    // the kept description, and the save leaves a single profile.
    write_file(dir() / "index.json",
               json{{"profiles", {{{"id", "dup"}, {"sourceDesc", "first"}}, {{"id", "DUP"}, {"sourceDesc", "last"}}}}}
                   .dump());
    EXPECT_EQ(save("dup", "n", "y").profile["sourceDesc"], "last");
    EXPECT_EQ(index()["profiles"].size(), 1u);
}

TEST_F(StylesLibrary, the_active_flag_appends_removes_or_leaves_the_list) {
    save("a", "a", "x", Activation::Activate);
    save("b", "b", "x", Activation::Activate);
    save("a", "a", "x2", Activation::Activate);  // already active: keeps its place
    // Had the second save of "a" removed and appended it, the order would be b, a. The order
    // matters because the prompt block follows it.
    EXPECT_EQ(index()["activeIds"], json({"a", "b"}));
    // Saved without a word on activation, so the new guide stays inactive.
    save("c", "c", "x");
    EXPECT_EQ(index()["activeIds"], json({"a", "b"}));
    save("a", "a", "x3", Activation::Deactivate);
    EXPECT_EQ(index()["activeIds"], json({"b"}));
}

TEST_F(StylesLibrary, stores_the_trimmed_text_with_one_line_feed_and_refuses_blank_text) {
    EXPECT_EQ(save("n", "n", "  # Heading\n\n\n").content, "# Heading\n");
    EXPECT_EQ(test_support::read_file(dir() / "n.md"), "# Heading\n");
    const auto before = test_support::read_file(dir() / "index.json");
    const auto blank = styles::upsert_style_profile(data, std::nullopt, "n", " \n\t", Activation::Activate, "");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.message(), "写作风格 Markdown 内容不能为空。");
    // Equal bytes show that the refusal comes before the index is touched, although activation was
    // asked for.
    EXPECT_EQ(test_support::read_file(dir() / "index.json"), before);
}

TEST_F(StylesLibrary, a_failed_guide_write_reports_the_system_text_and_leaves_the_index) {
    save("keep", "n", "x");
    const auto before = test_support::read_file(dir() / "index.json");
    // A folder holds the name of the guide file, so writing it fails whatever the user's rights
    // are.
    fs::create_directories(dir() / "clash.md");  // the guide file cannot be written
    const auto r = styles::upsert_style_profile(data, "clash", "New", "text", Activation::Activate, "");
    ASSERT_FALSE(r.ok());
    // Matches only the common part of the message, as the error number depends on which system
    // call fails.
    EXPECT_NE(r.message().find("(os error "), std::string::npos) << r.message();
    // The guide has to be written before the index; the other way round, the index would name a
    // guide that has no file.
    EXPECT_EQ(test_support::read_file(dir() / "index.json"), before);
    for (const auto& e : fs::directory_iterator(dir()))
        EXPECT_EQ(e.path().filename().native().find(".tmp_"), std::string::npos) << e.path();
}

TEST_F(StylesLibrary, the_state_lists_guides_newest_first_with_their_file_facts) {
    const auto empty = styles::styles_state(data);
    EXPECT_EQ(empty, (json{{"activeIds", json::array()},
                           {"externalSyncStatus", {{"enabled", true}, {"targets", json::array()}}},
                           {"localSkills", json::array()},
                           {"profiles", json::array()},
                           {"stylesDir", state::path_to_string(dir())},
                           {"syncExternalAi", true}}));

    // Two characters of three bytes and a line feed make 7, so charCount, checked below, counts
    // bytes.
    write_file(dir() / "zh.md", "中文\n");
    write_file(dir() / "old.md", "x");
    // Holds odd values on purpose: an id with spaces and capitals, a time that is a text, a
    // repeated active id and a switch that is not a boolean.
    write_file(dir() / "index.json",
               json{{"profiles",
                     {{{"id", " ZH "}, {"updatedAt", 5}}, {{"id", "old"}, {"updatedAt", "soon"}, {"kept", true}}}},
                    {"activeIds", {"zh", "old", "zh"}},
                    {"syncExternalAi", "yes"},
                    {"externalSyncStatus", "as stored"}}
                   .dump());
    // No profile names this file; asking for the state is enough to adopt it.
    write_file(dir() / "adopted.md", "# Adopted\n");
    const auto s = styles::styles_state(data);
    ASSERT_EQ(s["profiles"].size(), 3u);
    EXPECT_EQ(s["profiles"][0]["id"], "adopted");  // adopted now: the newest
    // The number 5 ranks above "soon", so a time that is not a number counts as older.
    EXPECT_EQ(s["profiles"][1]["id"], "zh");
    EXPECT_EQ(s["profiles"][1]["fileName"], "zh.md");
    EXPECT_EQ(s["profiles"][1]["charCount"], 7);
    EXPECT_EQ(s["profiles"][1]["absPath"], state::path_to_string(dir() / "zh.md"));
    EXPECT_EQ(s["profiles"][2]["kept"], true);
    // The repeated "zh" is given once, after "old".
    EXPECT_EQ(s["activeIds"], json({"old", "zh"}));
    EXPECT_EQ(s["profiles"][1]["active"], true);
    EXPECT_EQ(s["profiles"][0]["active"], false);
    // The stored "yes" is not a boolean, so the default of true applies, while the status below is
    // passed on whatever its type.
    EXPECT_EQ(s["syncExternalAi"], true);
    EXPECT_EQ(s["externalSyncStatus"], "as stored");
}

TEST_F(StylesLibrary, local_skills_come_from_the_skill_folder_and_the_users_own_instructions) {
    const auto home_dir = tmp / "home";
    const auto skills = home_dir / ".gemini/config/skills";
    write_file(skills / "lecture/SKILL.md", "# Lecture Skill\n");
    write_file(skills / "Vorlith-styles/SKILL.md", "x");  // case counts: listed
    // These three folder names are left out even though each has a SKILL.md.
    for (const char* own : {"vorlith-styles", "personal-profile", "academic-profile"})
        write_file(skills / own / "SKILL.md", "x");
    // Three entries that are no skill: a folder without SKILL.md, one where SKILL.md is itself a
    // folder, and a plain file.
    fs::create_directories(skills / "no-skill");
    fs::create_directories(skills / "folder-skill/SKILL.md");
    write_file(skills / "plain-file", "x");
    // Only the mirrored block and blank lines are in here, so nothing of the user's own is left
    // and the file is not listed. The next one has a line outside the block and is.
    write_file(home_dir / ".claude/CLAUDE.md",
               "\n" + std::string(styles::kBlockStartMarker) + "\nmirror\n" + std::string(styles::kBlockEndMarker) + "\n\n");
    write_file(home_dir / ".codex/AGENTS.md",
               "Keep me intact.\n\n" + std::string(styles::kBlockStartMarker) + "\nmirror\n" +
                   std::string(styles::kBlockEndMarker) + "\n");

    const auto listed = styles::styles_state(data)["localSkills"];
    // Looked up by id because the order among the skill folders is not fixed here; the last check
    // requires only that the instruction file comes after them.
    std::map<std::string, json> by_id;
    for (const auto& s : listed) by_id[s["id"]] = s;
    ASSERT_EQ(by_id.size(), 3u) << listed.dump();
    EXPECT_EQ(by_id["lecture"]["name"], "Lecture Skill");
    EXPECT_EQ(by_id["lecture"]["charCount"], 16);
    EXPECT_TRUE(by_id.count("Vorlith-styles"));
    EXPECT_EQ(by_id["codex-agentsmd"]["name"], "Codex AGENTS.md");
    EXPECT_EQ(by_id["codex-agentsmd"]["charCount"], 16);  // "Keep me intact.\n": the mirror is not offered
    EXPECT_EQ(listed.back()["id"], "codex-agentsmd");
}

TEST_F(StylesLibrary, the_prompt_block_frames_the_active_guides_in_order) {
    // Without active guides the block is empty, not an opening and closing line around nothing.
    EXPECT_EQ(styles::build_active_styles_prompt_block(data), "");
    save("lecture", "Lecture", "  Rule A\n", Activation::Activate);
    const std::string opening =
        "=== ACTIVE AUTHOR WRITING STYLE GUIDELINES (FOLLOW WHEN WRITING OR REVISING PROSE/LATEX) ===\n";
    const std::string closing = "\n=== END OF WRITING STYLE GUIDELINES ===";
    EXPECT_EQ(styles::build_active_styles_prompt_block(data),
              opening + "--- Writing Style Profile: Lecture (lecture.md) ---\nRule A" + closing);

    // A guide without a name shows its id; a missing or blank file, or one
    // that is not UTF-8, is left out at no cost.
    auto idx = index();
    // Written straight to disk, because saving refuses blank text and could not store a name that
    // is a number.
    write_file(dir() / "anon.md", "B");
    write_file(dir() / "blank.md", " \n ");
    write_file(dir() / "binary.md", "\xff\xfe");
    idx["profiles"].push_back({{"id", "anon"}, {"name", 5}});
    // The order is kept and "lecture" appears twice in the block, unlike in styles_state, which
    // gives a repeated id once.
    idx["activeIds"] = {"binary", "blank", "lecture", "anon", "lecture"};
    styles::save_styles_index(data, idx);
    EXPECT_EQ(styles::build_active_styles_prompt_block(data),
              opening + "--- Writing Style Profile: Lecture (lecture.md) ---\nRule A\n\n" +
                  "--- Writing Style Profile: anon (anon.md) ---\nB\n\n" +
                  "--- Writing Style Profile: Lecture (lecture.md) ---\nRule A" + closing);

    // Deactivating removes both entries of "lecture". With the anon file gone as well, only the
    // blank and binary guides are still active, and they add no frame.
    save("lecture", "Lecture", "x", Activation::Deactivate);
    fs::remove(dir() / "anon.md");
    EXPECT_EQ(styles::build_active_styles_prompt_block(data), "");
}

TEST_F(StylesLibrary, the_guides_share_one_budget_cut_in_characters_and_charged_in_bytes) {
    // Writes the guides, makes them the whole active list and returns how many characters of each
    // are selected. Every call uses new ids, so files from earlier calls are not reused.
    auto lengths = [&](std::vector<std::pair<std::string, std::string>> guides) {
        auto idx = index();
        idx["activeIds"] = json::array();
        for (const auto& [id, text] : guides) {
            write_file(dir() / (id + ".md"), text);
            idx["activeIds"].push_back(id);
        }
        styles::save_styles_index(data, idx);
        std::vector<std::size_t> out;
        for (const auto& g : styles::select_active_guides(data)) out.push_back(state::utf8_length(g.text));
        return out;
    };
    const std::string k10(10000, 'a');
    // The budget is 24000: two guides use 20000, the third is cut to the remaining 4000 and the
    // fourth gets nothing.
    EXPECT_EQ(lengths({{"g1", k10}, {"g2", k10}, {"g3", k10}, {"g4", k10}}),
              (std::vector<std::size_t>{10000, 10000, 4000}));
    // 24000 - 23800 leaves 200, which is still enough for a cut guide. One character more, in the
    // next case, leaves 199, and the second guide is left out altogether.
    EXPECT_EQ(lengths({{"u1", std::string(23800, 'a')}, {"u2", k10}}), (std::vector<std::size_t>{23800, 200}));
    EXPECT_EQ(lengths({{"v1", std::string(23801, 'a')}, {"v2", k10}}), (std::vector<std::size_t>{23801}));
    EXPECT_EQ(lengths({{"w1", std::string(30000, 'a')}, {"w2", k10}}), (std::vector<std::size_t>{24000}));
    std::string wide;
    // 8000 characters of three bytes are 24000 bytes. The guide is not cut, as 8000 is below the
    // limit in characters, but it is charged 24000 and leaves nothing for the next. Charged in
    // characters, it would leave room for all 10000 of z2.
    for (int i = 0; i < 8000; ++i) wide += "写";
    EXPECT_EQ(lengths({{"z1", wide}, {"z2", k10}}), (std::vector<std::size_t>{8000}));
}

}  // namespace
