/*
 * Tests how a search path for child programs is put together, how the login shell's PATH is
 * captured, and how a setup script is handed to a terminal emulator. Shell scripts written into
 * temporary folders stand in for the login shell and the emulator, and scoped environment
 * variables steer the code towards them. The captured path and the terminal runner are state
 * shared by the whole process. Tests that set either one must clear it again, or later tests would
 * see it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

using EnvVar = test_support::ScopedEnv;

// The folders are in the order extended_path must add them, after the process path and the
// captured path and before the nvm versions.
std::string fixed_folders(const std::string& home) {
    return home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" + home + "/.npm-global/bin:" + home + "/.volta/bin:" +
           home + "/.bun/bin:" + home + "/.local/share/pnpm";
}

void make_executable(const fs::path& path, const std::string& script) {
    test_support::write_file(path, script);
    // The script is written with ordinary permissions, so the execute bit has to be added before
    // it can be started.
    fs::permissions(path, fs::perms::owner_all);
}

// An entry that was already listed is dropped when it comes again, so the first position and the
// first spelling win.
TEST(extended_path, joins_process_path_captured_path_and_user_folders_once_each) {
    TempDir tmp;
    const auto home = tmp.path().native();
    struct Case {
        std::string path;
        std::optional<std::string> captured;
        std::string expected;
    };
    // In the first case the empty entry goes and "/usr/bin/" counts as a repeat of "/usr/bin". In
    // the second, "/usr/./bin" is kept as written and "/usr/bin" is the repeat. In the third,
    // /opt/homebrew/bin keeps its early place and is missing from the fixed folders. In the
    // fourth, the captured /bin is dropped because the process path has it.
    const std::vector<Case> cases = {
        {"/usr/bin::/bin:/usr/bin/", std::nullopt, "/usr/bin:/bin:" + fixed_folders(home)},
        {"/usr/./bin:/usr/bin", std::nullopt, "/usr/./bin:" + fixed_folders(home)},
        {"/opt/homebrew/bin:/usr//bin", std::nullopt,
         "/opt/homebrew/bin:/usr//bin:" + home + "/.local/bin:/usr/local/bin:" + home + "/.npm-global/bin:" + home +
             "/.volta/bin:" + home + "/.bun/bin:" + home + "/.local/share/pnpm"},
        {"/bin", "/cap/a:/bin:/cap/b", "/bin:/cap/a:/cap/b:" + fixed_folders(home)},
        // Relative entries would be searched from a child's working folder.
        {"bin:./x:/bin", std::nullopt, "/bin:" + fixed_folders(home)},
    };
    EnvVar h("HOME", home);
    for (const auto& c : cases) {
        EnvVar p("PATH", c.path);
        shell_env::set_captured_login_path(c.captured);
        EXPECT_EQ(shell_env::extended_path(), c.expected) << c.path;
    }
    // The captured path outlives this test, so it is cleared for the tests that expect none.
    shell_env::set_captured_login_path(std::nullopt);
}

// The order is by number, not by text: v20.11.1 comes before v20.2.0 because 11 is greater than 2.
// "system" has no number and comes last.
TEST(extended_path, lists_nvm_versions_newest_first) {
    TempDir tmp;
    for (const char* v : {"v18.19.0", "v20.2.0", "v20.11.1", "system"}) fs::create_directories(tmp / ".nvm/versions/node" / v);
    EnvVar h("HOME", tmp.path().native());
    EnvVar p("PATH", "/bin");
    const auto node = (tmp / ".nvm/versions/node").native();
    EXPECT_EQ(shell_env::extended_path(), "/bin:" + fixed_folders(tmp.path().native()) + ":" + node + "/v20.11.1/bin:" +
                                              node + "/v20.2.0/bin:" + node + "/v18.19.0/bin:" + node + "/system/bin");
}

// A colon separates PATH entries, so a home such as "a:b" cannot be written as one entry. No path
// is built then, and command_with_path sets no PATH for the child.
TEST(extended_path, is_absent_when_a_folder_holds_a_colon_and_commands_keep_the_process_path) {
    TempDir tmp;
    EnvVar h("HOME", (tmp / "a:b").native());
    EnvVar p("PATH", "/bin");
    EXPECT_FALSE(shell_env::extended_path());
    EXPECT_FALSE(shell_env::command_with_path("ls").env.count("PATH"));
}

TEST(extended_path, leaves_out_home_folders_without_a_usable_home) {
    EnvVar h("HOME", std::nullopt);
    EnvVar p("PATH", "/bin");
    // Without HOME, the two fixed folders that do not lie under it remain.
    EXPECT_EQ(shell_env::extended_path(), "/bin:/opt/homebrew/bin:/usr/local/bin");
}

TEST(node_version_key, compares_numbers_part_by_part) {
    using Key = std::vector<std::uint32_t>;
    // Every leading lowercase v is skipped, so "vv1.+2" gives {1, 2}, while "V3" is not a number
    // and gives {0}. A part that is not a number or does not fit 32 bits counts as 0:
    // "v1.99999999999.x" gives {1, 0, 0}.
    const std::vector<std::pair<std::string, Key>> cases = {
        {"/n/v20.11.1", {20, 11, 1}}, {"/n/vv1.+2", {1, 2}}, {"/n/system", {0}},
        {"/n/v", {0}},               {"/n/V3", {0}},        {"/n/v1.99999999999.x", {1, 0, 0}},
        {"/n/v20", {20}},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(shell_env::node_version_key(path), key) << path;
    // Vectors compare element by element and a longer one wins on an equal start, so {20, 0, 0} is
    // greater than {20}.
    EXPECT_GT(shell_env::node_version_key("v20.0.0"), shell_env::node_version_key("v20"));
    EXPECT_GT(shell_env::node_version_key("v20.11.1"), shell_env::node_version_key("v20.2.0"));
}

// Starts each test with "/earlier" as the captured path, so a capture that fails can be told from
// one that stored something.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { shell_env::set_captured_login_path(std::string("/earlier")); }
    void TearDown() override { shell_env::set_captured_login_path(std::nullopt); }

    // Runs the capture with SHELL pointing at a script with this body.
    void capture_with(const std::string& body) {
        make_executable(tmp / "fake_shell", "#!/bin/sh\n" + body);
        EnvVar shell("SHELL", (tmp / "fake_shell").native());
        // TERM must be unset here, because the capture starts no shell while it is set.
        EnvVar term("TERM", std::nullopt);
        shell_env::capture_login_shell_path();
    }

    TempDir tmp;
};

TEST_F(CaptureTest, takes_the_text_between_the_last_begin_marker_and_the_next_end_marker) {
    // The fake shell saves its arguments and then prints extra markers. Starting at the last begin
    // marker skips the " x " text, stopping at the next end marker leaves out " y ", and trimming
    // " /a:/b " gives "/a:/b".
    capture_with("echo \"$@\" > '" + (tmp / "args").native() +
                 "'\nprintf '__KESTROVA_PATH_BEGIN__ x __KESTROVA_PATH_BEGIN__ /a:/b __KESTROVA_PATH_END__ y __KESTROVA_PATH_END__'\n");
    EXPECT_EQ(shell_env::captured_login_path(), "/a:/b");
    // $PATH reaches the shell unexpanded, so it is the shell that fills it in after reading its
    // login and interactive setup.
    EXPECT_EQ(test_support::read_file(tmp / "args"),
              "-l -i -c printf '%s%s%s' __KESTROVA_PATH_BEGIN__ \"$PATH\" __KESTROVA_PATH_END__\n");
}

TEST_F(CaptureTest, keeps_the_earlier_path_when_the_output_is_unusable) {
    // The four cases are a blank between the markers, no markers, a begin marker without an end,
    // and a failing shell that prints nothing.
    for (const std::string body : {"printf '__KESTROVA_PATH_BEGIN__   __KESTROVA_PATH_END__'", "echo no markers",
                                   "printf '__KESTROVA_PATH_BEGIN__/a'", "exit 1"}) {
        capture_with(body + "\n");
        EXPECT_EQ(shell_env::captured_login_path(), "/earlier") << body;
    }
}

TEST_F(CaptureTest, gives_up_after_four_seconds_and_kills_the_shell) {
    const auto pid_file = (tmp / "pid").native();
    const auto started = std::chrono::steady_clock::now();
    // The markers are printed before the hang, yet "/late" must not be stored, since the shell
    // never finished in time. exec keeps the process id, so the id in the file is that of the
    // sleeping process itself.
    capture_with("echo $$ > " + pid_file + "\nprintf '__KESTROVA_PATH_BEGIN__/late__KESTROVA_PATH_END__'\nexec sleep 30\n");
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound leaves 100 ms of slack below four seconds; the upper one stays far below the
    // 30 seconds of the sleep.
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(shell_env::captured_login_path(), "/earlier");
    // echo ends the id with a newline, which would make the /proc path below wrong and the check
    // pass for no reason.
    auto pid = test_support::read_file(pid_file);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    // A killed process keeps its /proc entry until its parent waits for it, so a missing entry
    // shows both the kill and the wait.
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the shell was not reaped";
}

TEST_F(CaptureTest, starts_no_shell_when_term_is_set_even_to_empty) {
    const auto ran = tmp / "ran";
    make_executable(tmp / "fake_shell", "#!/bin/sh\ntouch '" + ran.native() + "'\n");
    EnvVar shell("SHELL", (tmp / "fake_shell").native());
    EnvVar term("TERM", std::string());
    shell_env::capture_login_shell_path();
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(shell_env::captured_login_path(), "/earlier");
}

TEST(login_shell, uses_shell_unless_blank) {
    {
        EnvVar s("SHELL", std::string(" /bin/fish"));
        EXPECT_EQ(shell_env::login_shell(), " /bin/fish");  // used untrimmed
    }
    EnvVar s("SHELL", std::string("  "));
    // A SHELL of blanks counts as unset. The replacement depends on the machine, so the test asks
    // only that it is not empty and not the blank value.
    EXPECT_NE(shell_env::login_shell(), "  ");
    EXPECT_FALSE(shell_env::login_shell().empty());
}

TEST(run_checked, turns_failures_into_texts) {
    struct Case {
        std::string script;
        std::string error;  // empty: success
    };
    // Output on stdout does not matter. On failure the trimmed stderr is the message, and if there
    // is none, the exit status or signal is. Octal 377 is the byte 0xFF, which is not valid UTF-8
    // and becomes U+FFFD.
    const std::vector<Case> cases = {
        {"echo ignored; exit 0", ""},
        {"exit 2", "exit status 2"},
        {"echo '  went wrong \n' >&2; exit 1", "went wrong"},
        {"printf '\\377' >&2; exit 1", "\uFFFD"},
        {"kill -KILL $$", "signal: 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        platform::process::Command cmd;
        cmd.program = "/bin/sh";
        cmd.args = {"-c", c.script};
        const auto st = shell_env::run_checked(cmd);
        EXPECT_EQ(st.ok() ? std::string() : st.message(), c.error) << c.script;
    }
    platform::process::Command missing;
    missing.program = "/no/such/program";
    EXPECT_EQ(shell_env::run_checked(missing).message(), "No such file or directory (os error 2)");
}

// Puts a recorder in place of the terminal launcher, so no window opens. Each call notes the
// script's path, content and mode at launch time, and fail makes the launch report an error.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_env::set_terminal_runner([this](const std::string& path) -> common::Status {
            scripts.push_back(path);
            contents.push_back(test_support::read_file(path));
            struct stat st {};
            ::stat(path.c_str(), &st);
            modes.push_back(st.st_mode & 0777);
            if (fail) return common::Error{"no terminal here"};
            return {};
        });
    }
    // The runner holds a pointer to this fixture, so it must be removed before the fixture is
    // destroyed.
    void TearDown() override { shell_env::set_terminal_runner(nullptr); }

    TempDir tmp;
    // Members are initialised in order of declaration, so tmp has to stay above this line.
    EnvVar tmpdir{"TMPDIR", tmp.path().native()};
    std::vector<std::string> scripts, contents;
    std::vector<unsigned> modes;
    bool fail = false;
};

// Builds the whole expected script. Its first command deletes the script itself, so a script that
// was run leaves no file behind.
std::string script_with(const std::string& echo_line, const std::string& command) {
    return "#!/bin/bash\nrm -f \"$0\"\nset -o pipefail\n"
           "export PATH=\"$HOME/.local/bin:/opt/homebrew/bin:/usr/local/bin:$PATH\"\nclear\n" +
           echo_line + "\n" + command + "\n";
}

TEST_F(TerminalTest, writes_the_setup_script_with_a_quoted_title_and_the_trimmed_command) {
    struct Case {
        std::string title, command, echo_line, body;
    };
    // A quote in the title closes the string, adds an escaped quote and opens it again: It's
    // becomes 'It'\''s. Within single quotes "$(rm -rf ~)" is printed, not run. Trimming takes
    // blanks and newlines off both ends of the command but keeps the inner line break and
    // indentation.
    const std::vector<Case> cases = {
        {"It's ready", "claude login", "echo 'It'\\''s ready'", "claude login"},
        {"$(rm -rf ~)", "\n\n  npm i -g x\n    --flag\n \n", "echo '$(rm -rf ~)'", "npm i -g x\n    --flag"},
        {"Only title", "", "echo 'Only title'", ""},
    };
    for (const auto& c : cases) ASSERT_TRUE(shell_env::open_in_terminal(c.title, c.command).ok());
    ASSERT_EQ(contents.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(contents[i], script_with(cases[i].echo_line, cases[i].body)) << cases[i].title;
        EXPECT_EQ(modes[i], 0700u);
        const auto name = fs::path(scripts[i]).filename().native();
        EXPECT_EQ(fs::path(scripts[i]).parent_path(), tmp.path());
        EXPECT_EQ(name.rfind("kestrova-setup-", 0), 0u);
        // Exactly 36 characters stand between the prefix and ".command", and they differ from call
        // to call.
        EXPECT_EQ(name.size(), std::string("kestrova-setup-").size() + 36 + std::string(".command").size());
    }
    EXPECT_NE(scripts[0], scripts[1]);
}

TEST_F(TerminalTest, reports_a_failed_launch_and_leaves_the_script) {
    fail = true;
    const auto st = shell_env::open_in_terminal("t", "echo hi");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "Could not open Terminal: no terminal here");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(fs::exists(scripts[0]));
}

TEST_F(TerminalTest, reports_an_unwritable_temporary_folder) {
    // Overrides the fixture's TMPDIR for this test. The folder does not exist, so writing fails
    // and the runner is not called.
    EnvVar bad("TMPDIR", (tmp / "missing").native());
    const auto st = shell_env::open_in_terminal("t", "echo hi");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "Could not write the setup script: No such file or directory (os error 2)");
    EXPECT_TRUE(scripts.empty());
}

// The real launcher, with VLX_TERMINAL naming a fake emulator.
TEST(open_in_terminal, reports_an_emulator_that_fails_at_once) {
    TempDir tmp;
    EnvVar tmpdir("TMPDIR", tmp.path().native());
    struct Case {
        std::string body;   // of the fake emulator
        std::string error;  // empty: success
    };
    // The first emulator saves its arguments one per line beside itself; its warning on stderr is
    // no error because it exits with 0. The others fail, and the message is the trimmed stderr or,
    // without any, the exit status.
    const std::vector<Case> cases = {
        {"printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; echo 'deprecated option' >&2; exit 0", ""},
        {"echo '  cannot open display: :9 ' >&2; exit 1", "Could not open Terminal: cannot open display: :9"},
        {"exit 3", "Could not open Terminal: exit status 3"},
    };
    for (const auto& c : cases) {
        make_executable(tmp / "term", "#!/bin/sh\n" + c.body + "\n");
        // The value holds a program and an argument; the launcher adds -e and the script path
        // after them.
        EnvVar term("VLX_TERMINAL", (tmp / "term").native() + " --hold");
        const auto st = shell_env::open_in_terminal("t", "echo hi");
        EXPECT_EQ(st.ok() ? std::string() : st.message(), c.error) << c.body;
    }
    // The emulator got the script to run; the script, never run, is still there.
    const auto args = test_support::read_file(tmp / "args");
    const std::string prefix = "--hold\n-e\n";
    ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
    ASSERT_EQ(args.back(), '\n');
    // The last 1 takes off the newline that printf wrote after the path.
    const fs::path script = args.substr(prefix.size(), args.size() - prefix.size() - 1);
    EXPECT_EQ(script.parent_path(), tmp.path());
    EXPECT_TRUE(fs::exists(script));
}

// The emulator blocks on the fifo until a line arrives, and that line is sent only after
// open_in_terminal returns. A launcher that waited for the emulator's end would hang here.
TEST(open_in_terminal, leaves_an_emulator_that_keeps_its_window_open_running) {
    TempDir tmp;
    EnvVar tmpdir("TMPDIR", tmp.path().native());
    const auto fifo = tmp / "close_window";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Like xterm, it runs until its window is closed (here: a line on the fifo).
    make_executable(tmp / "term", "#!/bin/sh\nread line < '" + fifo.native() + "'\n");
    EnvVar term("VLX_TERMINAL", (tmp / "term").native());
    EXPECT_TRUE(shell_env::open_in_terminal("t", "echo hi").ok());
    // Still running: it opens the fifo for reading, so this open completes.
    test_support::write_file(fifo, "close\n");
}

TEST(terminal_command, prefers_the_vlx_terminal_setting) {
    EnvVar t("VLX_TERMINAL", std::string("  my-term --wait  -x "));
    // Runs of blanks separate the words and yield no empty ones. The list holds just the words of
    // the setting.
    EXPECT_EQ(shell_env::terminal_command(), (std::vector<std::string>{"my-term", "--wait", "-x"}));
}

}  // namespace
