/*
 * Checks how a style's id and display name are derived from free text, and how the stored index is
 * reconciled with the Markdown files beside it. The first three tests run tables of plain strings
 * through one function each. The fixture's tests write index.json and .md files into a temporary
 * data folder, call load_styles_index on it and compare the JSON that comes back, so the files
 * must be in place before the call.
 */
#include <gtest/gtest.h>

#include <regex>

#include "state/state.h"
#include "styles/styles.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

TEST(sanitize_style_id, accepts_only_short_ascii_ids) {
    // Surrounding spaces are trimmed and capitals lowered, but a character outside the allowed set
    // refuses the whole text instead of being dropped: "Foo.Bar" gives "", not "foobar". The
    // length limit is 80, so 80 letters pass and 81 give "".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" My_Style-1 ", "my_style-1"}, {"Foo.Bar", ""}, {"a b", ""}, {"écrit", ""}, {"", ""}, {" \u3000", ""},
        {std::string(80, 'a'), std::string(80, 'a')}, {std::string(81, 'a'), ""}};
    for (const auto& [text, id] : cases) EXPECT_EQ(styles::sanitize_style_id(text), id) << text;
}

TEST(style_id_from_name, makes_a_slug_or_a_digest_id) {
    // Spaces, "-" and "_" collapse into one "-", and other punctuation is dropped. The slug is cut
    // at 48: 47 letters and the separator already fill it, so the "b" is lost.
    const std::vector<std::pair<std::string, std::string>> slugs = {
        {"Lecture Style Guide", "lecture-style-guide"},
        {"  Proof -- Style__Guide  ", "proof-style-guide"},
        {"A.B.C", "abc"},
        {"a\u3000\u00a0b-c", "a-b-c"},
        {"x!-!y !z", "x-y-z"},  // a dropped character does not end a run of separators
        {std::string(60, 'Q'), std::string(48, 'q')},
        {std::string(47, 'a') + " b", std::string(47, 'a') + "-"},  // the cut keeps a last "-"
    };
    for (const auto& [name, id] : slugs) EXPECT_EQ(styles::style_id_from_name(name), id) << name;

    // A slug of two characters is too short to serve as an id: "ab", and the "v2" left of the
    // second name, fall back to a digest, while "abc" above is kept.
    const std::regex digest_id("style_[0-9a-f]{8}");
    for (const std::string name : {"数学写作准则", "数学写作准则 (v2)", "ab", ""})
        EXPECT_TRUE(std::regex_match(styles::style_id_from_name(name), digest_id)) << name;
    // The same name gives two different ids, so the digest takes in more than the name.
    EXPECT_NE(styles::style_id_from_name("数学写作准则"), styles::style_id_from_name("数学写作准则"));
}

TEST(style_name_from_markdown, finds_the_heading_then_front_matter_then_the_fallback) {
    std::string twenty_lines;
    for (int i = 0; i < 20; ++i) twenty_lines += "line\n";
    struct Case {
        std::string text, fallback, name;
    };
    const std::vector<Case> cases = {
        {"---\nname: lecture-style\n---\n# Lecture Style Guide\n\n- Motivate every definition before stating it.\n", "",
         "Lecture Style Guide"},
        {"---\nName: 'Proof habits'\n---\nno heading\n", "fb", "Proof habits"},
        {"---\nname: \"'Both'\"\n---\n", "", "Both"},
        {"---\nname:   \n---\n", "fb", "fb"},
        {"#Word\n## Second\n", "fb", "fb"},
        {twenty_lines + "# Late\n", "fb", "fb"},
        {twenty_lines.substr(5) + "# Twentieth\n", "fb", "Twentieth"},
        {"\xEF\xBB\xBF\n\n  \n" + twenty_lines.substr(10) + "# After blank lines\n", "fb", "After blank lines"},
        {"# " + std::string(70, 'h'), "", std::string(64, 'h')},
        {"", "  ", "Writing Style"},
        {"", "  fallback  ", "fallback"},
    };
    for (const auto& c : cases) EXPECT_EQ(styles::style_name_from_markdown(c.text, c.fallback), c.name) << c.text;
}

class LibraryTest : public ::testing::Test {
protected:
    fs::path dir() const { return data / "writing_styles"; }
    void write_index(const json& index) { write_file(dir() / "index.json", index.dump()); }

    TempDir tmp;
    // Built from tmp, so it has to be declared after it.
    fs::path data = tmp / "data";
};

TEST_F(LibraryTest, loads_an_unusable_index_as_empty_with_defaults) {
    write_index(json::array());
    const auto index = styles::load_styles_index(data);
    EXPECT_EQ(index, (json{{"activeIds", json::array()}, {"profiles", json::array()}, {"syncExternalAi", true}}));
    // An object that lacks keys is still usable: its own switch and unknown keys survive the load.
    write_index({{"syncExternalAi", false}, {"extra", {1, 2}}});
    const auto kept = styles::load_styles_index(data);
    EXPECT_EQ(kept["syncExternalAi"], false);
    EXPECT_EQ(kept["extra"], json({1, 2}));
}

TEST_F(LibraryTest, repairs_profiles_and_active_ids_against_the_folder) {
    write_file(dir() / "foo.md", "# Foo\n");
    write_file(dir() / "bar.md", "# Bar\n");
    // "Foo" is matched to foo.md without regard to case. "gone" has no file, and 3 and "x" give no
    // usable id, so those entries are dropped.
    write_index({{"profiles",
                  {{{"id", "Foo"}, {"name", "Foo"}, {"custom", 1}}, {{"id", "gone"}}, {{"id", 3}}, "x",
                   {{"id", "bar"}, {"name", "Bar"}}}},
                 {"activeIds", {"FOO", 7, "gone", " bar "}}});
    const auto index = styles::load_styles_index(data);
    ASSERT_EQ(index["profiles"].size(), 2u);
    EXPECT_EQ(index["profiles"][0], (json{{"id", "Foo"}, {"name", "Foo"}, {"custom", 1}}));  // stored id text kept
    EXPECT_EQ(index["profiles"][1]["id"], "bar");
    // Unlike the profiles, active ids are rewritten in their clean form: "FOO" becomes "foo" and "
    // bar " becomes "bar".
    EXPECT_EQ(index["activeIds"], json({"foo", "bar"}));
}

TEST_F(LibraryTest, adopts_only_files_named_exactly_by_a_valid_id) {
    write_file(dir() / "notes.md", "---\ntitle: x\n---\n# Notes Heading\n");
    write_file(dir() / "plain.md", "no heading");
    // None of these would be found again under the id they sanitise to.
    for (const char* name : {"Notes2.md", "upper.MD", "my.style.md", "a b.md", "笔记.md", ".md", "x.txt"})
        write_file(dir() / name, "# X\n");
    // A folder is not adopted even though its name ends in .md.
    fs::create_directories(dir() / ".assist_tmp_1.md");

    const auto index = styles::load_styles_index(data);
    // Keyed by id so that the checks do not depend on the order in which the folder is listed.
    std::map<std::string, json> by_id;
    for (const auto& p : index["profiles"]) by_id[p["id"]] = p;
    ASSERT_EQ(by_id.size(), 2u) << index.dump();
    EXPECT_EQ(by_id["notes"]["name"], "Notes Heading");
    EXPECT_EQ(by_id["notes"]["fileName"], "notes.md");
    EXPECT_EQ(by_id["notes"]["sourceDesc"], "Local Markdown file");
    EXPECT_TRUE(by_id["notes"]["updatedAt"].is_number_float());
    EXPECT_EQ(by_id["plain"]["name"], "plain");
    EXPECT_FALSE(fs::exists(dir() / "index.json"));  // the repair is made in memory only
}

}  // namespace
