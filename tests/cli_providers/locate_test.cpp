// The tool locators on fake tool trees in a throw-away home folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "cli_providers/cli_providers.h"
#include "cli_providers/tool_tree.h"

namespace {

using provider_test::FakeMachine;
using provider_test::put_file;
using provider_test::set_mtime;
namespace fs = std::filesystem;

// Gives the expected result with all links resolved, in the optional form the locators return. The
// file must exist at the time of the call, because canonical throws for a missing path.
std::optional<std::string> text(const fs::path& p) { return fs::canonical(p).string(); }

// Runs in a folder for the scope, as a tool started in a project would.
class ScopedCwd {
public:
    // The old folder is read in the initializer, before the body changes the current one, so the
    // destructor has the right place to return to.
    explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Each step takes away or overrides the source that won before, so the order of the file changes
// matters: the PATH copies have to be gone before the extra places can be seen to answer.
TEST(resolve_cli_path, takes_the_configured_path_then_path_folders_then_extra_places) {
    FakeMachine m;
    const auto a = m / "a", b = m / "b";
    put_file(a / "codex");
    put_file(b / "codex");
    test_support::ScopedEnv path("PATH", a.string() + ":" + b.string());
    const std::array<std::string_view, 1> names = {"codex"};

    EXPECT_EQ(cli_providers::resolve_cli_path("", names, {}), text(a / "codex")) << "earlier PATH folder wins";
    put_file(m / "mine" / "codex");
    // Spaces and tabs around the configured path are dropped before it is used, and it then beats
    // both PATH folders.
    EXPECT_EQ(cli_providers::resolve_cli_path("  " + (m / "mine/codex").string() + " \t", names, {}),
              text(m / "mine/codex"));
    fs::create_directories(m / "folder");
    // A configured path that names a folder is not an error: the search goes on to PATH and takes
    // the copy in "a".
    EXPECT_EQ(cli_providers::resolve_cli_path((m / "folder").string(), names, {}), text(a / "codex"));
    fs::create_symlink(m / "mine/codex", m / "link");
    // A configured link is accepted, but the answer is the file it points to.
    EXPECT_EQ(cli_providers::resolve_cli_path((m / "link").string(), names, {}), text(m / "mine/codex"));

    fs::remove(a / "codex");
    fs::remove(b / "codex");
    put_file(m / "extra" / "codex");
    // The first extra place does not exist and is passed over, so the second one answers.
    EXPECT_EQ(cli_providers::resolve_cli_path("", names, {m / "nothing", m / "extra/codex"}), text(m / "extra/codex"));
    EXPECT_EQ(cli_providers::resolve_cli_path("", names, {}), std::nullopt);
}

TEST(resolve_cli_path, never_takes_a_file_it_cannot_execute_or_one_from_a_relative_path_folder) {
    FakeMachine m;
    // A project folder that brings its own "claude", reached through an
    // empty or relative PATH entry.
    const auto project = m / "project";
    put_file(project / "claude");
    put_file(project / "bin" / "claude");
    put_file(m / "a" / "claude", "not a program", fs::perms(0644));
    put_file(m / "b" / "claude");
    // The entries are empty, "bin", ".", "a" and "b". Seen from the project folder the first three
    // lead to its own claude files, and the file in "a" has mode 0644, which leaves only "b".
    test_support::ScopedEnv path("PATH", ":bin:.:" + (m / "a").string() + ":" + (m / "b").string());
    // Declared after the fake machine, so it is destroyed first and the process has left the
    // project folder before the tree goes away.
    ScopedCwd cwd(project);
    EXPECT_EQ(cli_providers::find_claude_cli(""), text(m / "b/claude"));
    // A configured file that cannot be executed is treated like none at all, and the PATH search
    // gives the same answer as above.
    EXPECT_EQ(cli_providers::find_claude_cli((m / "a/claude").string()), text(m / "b/claude"));
}

TEST(find_codex_cli, searches_the_editor_extensions_newest_first_with_this_machines_binary) {
    FakeMachine m;
#if defined(__aarch64__)
    // The two names are swapped by build target, so the test always has one binary that fits this
    // machine and one that does not.
    const char *native = "linux-aarch64", *foreign = "linux-x86_64";
#else
    const char *native = "linux-x86_64", *foreign = "linux-aarch64";
#endif
    // The higher version number sits on the extension with the older time, 1000 against 2000, so
    // choosing by version would give the wrong file.
    const auto old_ext = m / ".vscode/extensions/openai.chatgpt-9.0.0";
    const auto new_ext = m / ".cursor/extensions/openai.chatgpt-1.0.0";
    put_file(old_ext / "bin" / native / "codex");
    set_mtime(old_ext / "bin" / native / "codex", 1000);
    put_file(new_ext / "bin" / foreign / "codex");
    put_file(new_ext / "bin" / native / "codex");
    // Both binaries of the newer extension get the same time, so time cannot decide between them
    // and the platform folder has to.
    set_mtime(new_ext / "bin" / foreign / "codex", 2000);
    set_mtime(new_ext / "bin" / native / "codex", 2000);
    EXPECT_EQ(cli_providers::find_codex_cli(""), text(new_ext / "bin" / native / "codex"))
        << "the later time wins whatever the version; on a tie this machine's binary";

    // A folder where the binary should be is no program.
    fs::remove_all(m / ".vscode");
    fs::remove_all(m / ".cursor");
    // A directory with the binary's name, in the right platform folder, must be skipped so that
    // the search reaches the sandbox copy.
    fs::create_directories(m / ".windsurf/extensions/openai.chatgpt-2/bin" / native / "codex");
    put_file(m / ".codex/.sandbox-bin/codex");
    EXPECT_EQ(cli_providers::find_codex_cli(""), text(m / ".codex/.sandbox-bin/codex"));
}

TEST(find_codex_cli, ends_with_a_walk_of_the_codex_folder) {
    FakeMachine m;
    EXPECT_EQ(cli_providers::find_codex_cli(""), std::nullopt);
    // The name is matched without regard to case. Counting from .codex, this file is on the fourth
    // level and the next one on the fifth.
    put_file(m / ".codex/a/b/c/CODEX");
    put_file(m / ".codex/a/b/c/d/codex");  // one level deeper than the walk goes
    EXPECT_EQ(cli_providers::find_codex_cli(""), text(m / ".codex/a/b/c/CODEX"));
    // The walk's match is still there, so this shows that the usual install place is asked before
    // the walk.
    put_file(m / ".local/bin/codex");
    EXPECT_EQ(cli_providers::find_codex_cli(""), text(m / ".local/bin/codex"));
}

TEST(find_claude_and_gemini_cli, look_in_their_installers_places) {
    FakeMachine m;
    EXPECT_EQ(cli_providers::find_claude_cli(""), std::nullopt);
    EXPECT_EQ(cli_providers::find_gemini_cli(""), std::nullopt);
    // Files are added and none removed, so each later answer also shows precedence: .claude/local
    // wins although the copy under versions is still present.
    put_file(m / ".claude/versions/2.0/claude");
    EXPECT_EQ(cli_providers::find_claude_cli(""), text(m / ".claude/versions/2.0/claude"));
    put_file(m / ".claude/local/claude");
    EXPECT_EQ(cli_providers::find_claude_cli(""), text(m / ".claude/local/claude"));
    put_file(m / ".local/bin/gemini");
    EXPECT_EQ(cli_providers::find_gemini_cli(""), text(m / ".local/bin/gemini"));
}

// Each root comes with its own depth limit, and the newest match over both roots wins. The result
// is the path as it was found, with links in it left unresolved, unlike what the find functions
// return.
TEST(scan_for_cli_binary, finds_the_newest_matching_executable_within_the_depths) {
    FakeMachine m;
    const std::array<std::string_view, 1> names = {"codex"};
    const auto r1 = m / "r1", r2 = m / "r2";
    put_file(r1 / "x/codex");
    put_file(r2 / "y/Codex");
    set_mtime(r1 / "x/codex", 100);
    set_mtime(r2 / "y/Codex", 200);
    EXPECT_EQ(cli_providers::scan_for_cli_binary({r1, 3}, {r2, 3}, names), r2 / "y/Codex");
    set_mtime(r2 / "y/Codex", 100);
    EXPECT_EQ(cli_providers::scan_for_cli_binary({r1, 3}, {r2, 3}, names), r1 / "x/codex") << "ties: first root";
    // The file is at x/codex, two levels below r1, so a depth of 1 does not reach it. The missing
    // second root adds nothing and raises no error.
    EXPECT_EQ(cli_providers::scan_for_cli_binary({r1, 1}, {m / "missing", 3}, names), std::nullopt) << "too deep";

    // Links are never results and are not entered; a root that is a link is walked.
    fs::remove_all(r2);
    fs::create_directories(r2);
    fs::create_symlink(r1 / "x/codex", r2 / "codex");
    fs::create_directory_symlink(r1, r2 / "into");
    fs::create_directory_symlink(r1, m / "root-link");
    put_file(m / "plain-file");
    // By now r2 holds only a link to the file and a link to its folder. A depth of 5 would be
    // ample, so it is the links that rule them out. A root that is a plain file gives nothing
    // either.
    EXPECT_EQ(cli_providers::scan_for_cli_binary({r2, 5}, {m / "plain-file", 5}, names), std::nullopt);
    EXPECT_EQ(cli_providers::scan_for_cli_binary({m / "root-link", 2}, {r2, 5}, names), m / "root-link/x/codex");
}

TEST(find_agy_cli, tries_the_configured_path_the_path_folders_then_the_installers_place) {
    FakeMachine m;
    put_file(m / "tools/agy-real");
    fs::create_directories(m / "bin");
    // The PATH folder offers only a link named agy, and its target has another name. The search
    // goes by the link's name and returns the target.
    fs::create_symlink(m / "tools/agy-real", m / "bin/agy");
    test_support::ScopedEnv path("PATH", (m / "bin").string());
    put_file(m / "mine/agy");

    EXPECT_EQ(cli_providers::find_agy_cli(" " + (m / "mine/agy").string() + " "), text(m / "mine/agy"));
    // A folder as the configured path, and a missing path on the next line, both fall through to
    // the PATH link.
    EXPECT_EQ(cli_providers::find_agy_cli((m / "tools").string()), text(m / "tools/agy-real"));
    EXPECT_EQ(cli_providers::find_agy_cli((m / "missing").string()), text(m / "tools/agy-real"));
    // Removes the link and not its target. agy-real and mine/agy still exist, but neither is in a
    // place that is searched, so nothing is found.
    fs::remove(m / "bin/agy");
    EXPECT_EQ(cli_providers::find_agy_cli(""), std::nullopt);
    put_file(m / ".local/bin/agy");
    EXPECT_EQ(cli_providers::find_agy_cli(""), text(m / ".local/bin/agy"));
}

}  // namespace
