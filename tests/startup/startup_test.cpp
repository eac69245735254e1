/*
 * Covers how the program decides what to do at start: which data folder to use, which mode to run
 * in and which file or folder to open first. The early tests call the parsing functions directly,
 * with the environment set per case and real files on disk, because a target counts only if it
 * exists. The later ones run the real executable to see which mode wins and what it leaves in the
 * data folder.
 */
#include <gtest/gtest.h>

#include "startup/startup.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

using EnvVar = test_support::ScopedEnv;

TEST(default_data_dir, prefers_the_trimmed_variable_then_home) {
    struct Case {
        std::optional<std::string> data_dir, home;
        std::string expected;
    };
    // The variable is trimmed, and one holding only blanks counts as unset. HOME is taken as it
    // is: "/Users/user " keeps its trailing blank in the result.
    const std::vector<Case> cases = {
        {std::string(" /tmp/d \t"), std::string("/h"), "/tmp/d"},
        {std::string("   "), std::string("/h"), "/h/.gemini/antigravity/plugin_data/vorlith"},
        {std::nullopt, std::string("/Users/user "), "/Users/user /.gemini/antigravity/plugin_data/vorlith"},
    };
    for (const auto& c : cases) {
        EnvVar d("VORLITH_DATA_DIR", c.data_dir);
        EnvVar h("HOME", c.home);
        // value_or turns a missing result into a text that matches no case, so it fails as a
        // comparison instead of reading an empty optional.
        EXPECT_EQ(startup::default_data_dir().value_or("(none)").native(), c.expected);
    }
}

TEST(parse_command_line, reads_options_and_the_first_valid_target) {
    TempDir tmp;
    test_support::write_file(tmp / "notes.txt", "x");
    test_support::write_file(tmp / "paper.PDF", "x");
    test_support::write_file(tmp / "draft.tex", "x");
    test_support::write_file(tmp / "paper.pdf.bak", "x");
    fs::create_directories(tmp / "folder");
    fs::create_directory_symlink(tmp / "folder", tmp / "link");
    const auto t = [&](const char* rel) { return (tmp / rel).native(); };
    EnvVar d("VORLITH_DATA_DIR", std::string("/env/dir"));

    struct Case {
        std::vector<std::string> args;
        std::string data_dir;
        bool mcp, self_test;
        std::optional<std::string> target;
    };
    // --data-dir takes the next argument whatever it is, so "--data-dir --mcp" names a folder
    // "--mcp" and leaves mcp off. The last folder given wins, while a flag without a value or the
    // "=" form changes nothing. Targets that are missing or of another type, such as notes.txt,
    // are passed over until one fits. The extension may be in capitals, and a link is stored as
    // the folder it leads to.
    const std::vector<Case> cases = {
        {{}, "/env/dir", false, false, std::nullopt},
        {{"--data-dir", "/a", "--data_dir", "/b"}, "/b", false, false, std::nullopt},
        {{"--data-dir"}, "/env/dir", false, false, std::nullopt},
        {{"--data-dir", "--mcp"}, "--mcp", false, false, std::nullopt},
        {{"--data-dir=/x"}, "/env/dir", false, false, std::nullopt},
        {{"--mcp", "--self-test"}, "/env/dir", true, true, std::nullopt},
        {{t("notes.txt"), t("paper.PDF"), t("folder")}, "/env/dir", false, false, t("paper.PDF")},
        {{t("missing.pdf"), t("draft.tex")}, "/env/dir", false, false, t("draft.tex")},
        {{"-x", t("draft.tex")}, "/env/dir", false, false, t("draft.tex")},
        {{"", t("paper.pdf.bak"), t("link")}, "/env/dir", false, false, t("folder")},
        {{"--mcp", t("draft.tex")}, "/env/dir", true, false, t("draft.tex")},
    };
    for (const auto& c : cases) {
        const auto s = startup::parse_command_line(c.args);
        const auto label = c.args.empty() ? std::string("(none)") : c.args[0];
        EXPECT_EQ(s.data_dir.native(), c.data_dir) << label;
        EXPECT_EQ(s.mcp, c.mcp) << label;
        EXPECT_EQ(s.self_test, c.self_test) << label;
        EXPECT_EQ(s.initial_target ? std::optional(s.initial_target->native()) : std::nullopt, c.target) << label;
    }
}

TEST(parse_command_line, stores_a_relative_target_as_its_canonical_path) {
    TempDir tmp;
    test_support::write_file(tmp / "paper.pdf", "x");
    const auto old = fs::current_path();
    fs::current_path(tmp.path());
    const auto s = startup::parse_command_line({"paper.pdf"});
    // The old folder is restored before the first assertion: a failed ASSERT returns at once and
    // would leave the process inside a folder that is about to be deleted.
    fs::current_path(old);
    ASSERT_TRUE(s.initial_target);
    EXPECT_EQ(s.initial_target->native(), (tmp / "paper.pdf").native());
}

TEST(executable, self_test_wins_over_mcp) {
    TempDir tmp;
    const auto r = test_support::run_kestrova({"--mcp", "--self-test", "--data-dir", (tmp / "data").native()},
                                              "{\"id\":1,\"method\":\"ping\"}\n");
    // A server reply would contain "jsonrpc", as the next test shows, so its absence means the
    // ping was not answered.
    EXPECT_EQ(r.out.find("jsonrpc"), std::string::npos) << r.out;
    // The self test ran (whatever its checks found), not the server.
    EXPECT_TRUE(r.out.rfind("[PASS] ", 0) == 0 || r.err.find("self test panicked") != std::string::npos) << r.out << r.err;
    // The self test works in its own folder, not the one given.
    EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST(executable, mcp_mode_ignores_the_target_and_uses_the_data_folder) {
    TempDir tmp;
    test_support::write_file(tmp / "paper.pdf", test_support::minimal_pdf());
    // The PDF exists and would be a valid target, so its having no effect comes from the mode. The
    // input ends after one request, and the server must then exit with 0.
    const auto r = test_support::run_kestrova({"--mcp", (tmp / "paper.pdf").native(), "--data-dir", (tmp / "data").native()},
                                              "{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_TRUE(fs::is_directory(tmp / "data/snapshots"));
}

TEST(executable, refuses_arguments_that_are_not_utf8) {
    // The byte 0xFF cannot occur in UTF-8 text.
    const auto r = test_support::run_kestrova({"--mcp", "\xff"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos);
}

}  // namespace
