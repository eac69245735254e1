// Finding TeX programs and the runner's environment, with tiny scripts
// standing in for the TeX programs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "latex/latex.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Puts small shell scripts in place of TeX programs and looks at two things: which file the lookup
// picks, and what a started program sees and gives back. The lookup test changes PATH, HOME and
// the current folder around one set of files. The runner tests let scripts print their
// surroundings, fail, die by a signal or loop, and read the outcome from the result. The scripts
// need the execute bit, so they are written through this helper.
void write_script(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

// The folders a, b and c each hold an entry named pdflatex. Of these, a is passed over because its
// entry is a folder, and b wins over c by order.
TEST(TexLookup, takes_the_first_regular_file_on_absolute_path_entries) {
    TempDir dir;
    fs::create_directories(dir / "a" / "pdflatex");  // a folder is no program
    write_script(dir / "real" / "pdftex", "exit 0\n");
    fs::create_directories(dir / "b");
    fs::create_symlink(dir / "real" / "pdftex", dir / "b" / "pdflatex");  // a link to one is
    write_script(dir / "c" / "pdflatex", "exit 0\n");
    // Can be reached only through the relative entry "cwd", so finding it would show that such
    // entries are searched.
    write_script(dir / "cwd" / "pdflatex", "exit 0\n");
    test_support::ScopedEnv env;
    env.set("HOME", dir.path().string());

    const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    // Empty and relative entries are never searched: the program found there
    // would depend on whose current folder counts.
    env.set("PATH", "::cwd:" + a + ":" + b + ":" + c);
    // Makes "cwd" in PATH point at a real program for the length of the lookup. The old folder is
    // restored before the first assertion, because a failed one would leave the test and with it
    // the process in a folder about to be removed.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    const auto found = latex::find_tex_binary("pdflatex");
    fs::current_path(old_cwd);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, dir / "b" / "pdflatex");  // the link itself, not pdftex
    EXPECT_EQ(found->bin_dir, b);
    // The status names the file that runs, in canonical form; the run
    // itself keeps the name found (TeX programs read their own name).
    env.set("PATH", b);
    EXPECT_EQ(latex::check_tex_env()["structuredContent"]["pdflatexPath"], fs::canonical(dir / "real" / "pdftex").string());

    // With PATH empty, a TinyTeX below the home folder is the next place to be found.
    env.set("PATH", "");
    write_script(dir / ".TinyTeX" / "bin" / "x86_64-linux" / "xelatex", "exit 0\n");
    const auto tinytex = latex::find_tex_binary("xelatex");
    ASSERT_TRUE(tinytex.has_value());
    EXPECT_EQ(tinytex->bin_dir, (dir / ".TinyTeX" / "bin" / "x86_64-linux").string());
}

TEST(TexRunner, runs_with_paranoid_output_and_its_own_folder_first_on_path) {
    TempDir dir;
    // Prints what the runner passed on, one item per line. The cat returns only once its input
    // ends, so an input left open would hold the script until the timeout.
    write_script(dir / "bin" / "fake",
                 "echo \"openout_any=$openout_any\"\n"
                 "echo \"path=$PATH\"\n"
                 "echo \"cwd=$(pwd)\"\n"
                 "echo \"args=$1|$2\"\n"
                 "cat\n"
                 "echo to-stderr >&2\n"
                 "exit 3\n");
    fs::create_directories(dir / "work");
    // "a b" must arrive as one argument; split at the space, the script would print "args=a|b".
    const auto run = latex::run_tex_tool(dir / "bin" / "fake", {"a b", "c"}, dir / "work",
                                         (dir / "bin").string(), std::chrono::seconds(30));
    ASSERT_TRUE(run.ok()) << run.message();
    // A failing program is still a completed run: ok() holds, and the exit code is in the value.
    EXPECT_EQ(run.value().exit_code, 3);
    const std::string& out = run.value().output;
    EXPECT_NE(out.find("openout_any=p\n"), std::string::npos);
    // The colon after the folder shows that more entries follow, so the inherited search path is
    // kept behind it.
    EXPECT_NE(out.find("path=" + (dir / "bin").string() + ":"), std::string::npos);
    EXPECT_NE(out.find("cwd=" + fs::canonical(dir / "work").string() + "\n"), std::string::npos);
    EXPECT_NE(out.find("args=a b|c\n"), std::string::npos);
    // The two streams are joined with standard error last, after a newline.
    EXPECT_TRUE(out.ends_with("\nto-stderr\n")) << out;
}

// Separates four endings that callers must tell apart; just the last, a program that cannot be
// started, is an error and not a result.
TEST(TexRunner, reports_stderr_only_output_signals_timeouts_and_start_failures) {
    TempDir dir;
    write_script(dir / "stderr_only", "echo oops >&2\n");
    write_script(dir / "killed", "kill -9 $$\n");
    write_script(dir / "loops", "while :; do :; done\n");
    const auto quiet = latex::run_tex_tool(dir / "stderr_only", {}, dir.path(), "", std::chrono::seconds(30));
    ASSERT_TRUE(quiet.ok());
    // The newline before standard error is there even when standard output is empty.
    EXPECT_EQ(quiet.value().output, "\noops\n");
    EXPECT_EQ(quiet.value().exit_code, 0);

    const auto killed = latex::run_tex_tool(dir / "killed", {}, dir.path(), "", std::chrono::seconds(30));
    ASSERT_TRUE(killed.ok());
    // There is no exit code after a signal, so -1 stands in. A timeout gives -1 as well, and
    // timed_out tells the two apart.
    EXPECT_EQ(killed.value().exit_code, -1);
    EXPECT_FALSE(killed.value().timed_out);

    // The script never ends by itself, so a short limit keeps the test quick.
    const auto looped = latex::run_tex_tool(dir / "loops", {}, dir.path(), "", std::chrono::milliseconds(200));
    ASSERT_TRUE(looped.ok());
    EXPECT_TRUE(looped.value().timed_out);
    EXPECT_EQ(looped.value().exit_code, -1);

    const auto missing = latex::run_tex_tool(dir / "nope", {}, dir.path(), "", std::chrono::seconds(30));
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 tests for a prefix. The system's own reason follows the colon and is
    // left open.
    EXPECT_EQ(missing.message().rfind("Failed spawning " + (dir / "nope").string() + ": ", 0), 0u);
}

}  // namespace
