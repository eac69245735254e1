// Sign-in of the provider tools: detached browser sign-ins, Terminal
// windows (recorded, never opened) that sign in or install first, and the
// sign-in check over the tools' credential files.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cli_providers/cli_providers.h"
#include "cli_providers/tool_tree.h"

namespace {

using nlohmann::json;
using provider_test::FakeMachine;
using provider_test::put_file;
using test_support::ScopedEnv;
namespace fs = std::filesystem;
namespace cp = cli_providers;

// Writes its arguments beside itself, one per line, so a detached start can
// be seen, and its process id; "auth status" prints what the file "status"
// next to it holds.
std::string recording_tool() {
    // The script sets its own PATH because the tests reduce PATH to a folder without cat or mv.
    // The order of writes matters: "pid" comes before "args", so a test that sees "args" can read
    // "pid", and the move makes "args" appear complete. The status branch exits first, so a mere
    // check leaves no "args" behind.
    return "#!/bin/sh\n"
           "PATH=/usr/bin:/bin\n"
           "d=${0%/*}\n"
           "if [ \"$1 $2\" = 'auth status' ]; then cat \"$d/status\" 2>/dev/null; exit 0; fi\n"
           "echo $$ > \"$d/pid\"\n"
           "printf '%s\\n' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n";
}

// A process counts as ended when its /proc entry is gone or its state is Z, meaning it has exited
// but its parent has not collected it yet. The state follows the command name, which is in
// parentheses and may contain some itself, hence the search for the last one: in "42 (a) b) Z 1"
// the state is Z.
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// What the started tool was given, once it has ended: a sign-in that still
// runs is not started again.
std::string wait_for_file(const fs::path& path) {
    // Each of the two waits lasts at most 500 times 10 ms, about five seconds, so a tool that
    // never starts or never ends cannot hang the test.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returned as text so that the caller's comparison fails with a readable value.
    if (!fs::exists(path)) return "(never written)";
    const int pid = std::stoi(test_support::read_file(path.parent_path() / "pid"));
    for (int i = 0; i < 500 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test_support::read_file(path);
}

class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        // The script is read before it is removed, and it is recorded even when the terminal is
        // set to fail. The runner captures this fixture, which ties it to the fixture's lifetime.
        shell_env::set_terminal_runner([this](const std::string& path) -> common::Status {
            scripts.push_back(test_support::read_file(path));
            fs::remove(path);
            if (terminal_fails) return common::Error{"no terminal here"};
            return {};
        });
        // Values from the developer's own environment would change the results: a key counts as
        // being signed in, and an address replaces the default install source.
        for (const char* v : {"GEMINI_API_KEY", "OPENAI_API_KEY", "VLX_CLAUDE_INSTALL_URL", "VLX_CODEX_INSTALL_URL",
                              "VLX_AGY_INSTALL_URL", "VLX_NODEJS_URL"})
            env.unset(v);
    }
    // The runner holds a pointer to this object, so it must be taken out before the object goes
    // away.
    ~SignInTest() override { shell_env::set_terminal_runner(nullptr); }

    fs::path tool(const std::string& name) { return put_file(m / ("bin/" + name), recording_tool()); }
    json launch(std::string_view kind) { return cp::launch_external_cli_login(kind, settings); }
    json ensure(std::string_view kind) { return cp::ensure_cli_logged_in(kind, settings); }
    // Any count other than one gives a text such as "(2 windows)", so a search for script lines
    // fails and the message shows how many windows were opened.
    std::string window_script() const { return scripts.size() == 1 ? scripts[0] : "(" + std::to_string(scripts.size()) + " windows)"; }

    FakeMachine machine{std::nullopt};
    // Has to stand between "machine" and "path_env": members are initialised in the order of
    // declaration, and the PATH below is built through this reference.
    FakeMachine& m = machine;
    // PATH holds this one folder, so tools installed on the real machine are not found through it.
    ScopedEnv path_env{"PATH", (m / "bin").string()};
    ScopedEnv env;
    cp::ProviderSettings settings;
    std::vector<std::string> scripts;
    bool terminal_fails = false;
};

// The names must match exactly, including case, and "agy" is unknown here because it has a launch
// function of its own. The check answers "loggedIn" true for an unknown kind, so it does not ask
// for a sign-in that cannot be started.
TEST_F(SignInTest, unknown_kinds_start_nothing) {
    for (const char* kind : {"custom_cli", "", "agy", "CLAUDE_CLI"}) {
        EXPECT_EQ(launch(kind), (json{{"launched", false}, {"error", "Unknown CLI kind"}})) << kind;
        EXPECT_EQ(ensure(kind), (json{{"found", false}, {"loggedIn", true}, {"launchedLogin", false}})) << kind;
    }
    EXPECT_TRUE(scripts.empty());
}

TEST_F(SignInTest, found_claude_code_and_codex_sign_in_in_the_browser_they_open) {
    const struct {
        const char* kind;
        const char* name;
        const char* args;
    } cases[] = {{"claude_cli", "claude", "auth\nlogin\n--claudeai\n"}, {"codex_cli", "codex", "login\n"}};
    for (const auto& c : cases) {
        const fs::path path = tool(c.name);
        EXPECT_EQ(launch(c.kind), (json{{"launched", true}, {"error", nullptr}, {"directBrowser", true}, {"found", true},
                                        {"kind", c.kind}}));
        EXPECT_EQ(wait_for_file(m / "bin/args"), c.args) << c.kind;
        // Without this the next round would find the old file at once and compare the wrong tool's
        // arguments.
        fs::remove(m / "bin/args");
        fs::remove(path);
    }
    EXPECT_TRUE(scripts.empty());
}

TEST_F(SignInTest, a_configured_tool_that_cannot_start_is_reported) {
    // The file exists and is found, but the system cannot run it because its interpreter is
    // missing. The failure therefore comes from the start and not from the search.
    const fs::path broken = put_file(m / "broken/claude", "#!/no/such/interpreter\n");
    settings.claude_cli_path = broken.string();
    const json r = launch("claude_cli");
    EXPECT_EQ(r["launched"], false);
    // rfind with position 0 tests for a prefix. The text after the colon is left open, as it is
    // the reason given for the failed start.
    EXPECT_EQ(r["error"].get<std::string>().rfind("Could not start " + broken.string() + ": ", 0), 0u) << r;
    EXPECT_EQ(r["directBrowser"], true);
}

TEST_F(SignInTest, the_gemini_cli_signs_in_in_a_terminal_window_running_the_quoted_path) {
    const fs::path gemini = put_file(m / "it's here/gemini");
    settings.gemini_cli_path = gemini.string();
    EXPECT_EQ(launch("gemini_cli"), (json{{"launched", true}, {"error", nullptr}, {"found", true}, {"kind", "gemini_cli"}}));
    // A single quote cannot be escaped inside single quotes, so the expected path closes them,
    // adds an escaped quote and opens them again: it's becomes 'it'\''s'. The space needs nothing
    // more than the quotes.
    const std::string quoted = "'" + (m / "it'\\''s here/gemini").string() + "'";
    EXPECT_NE(window_script().find("echo 'Google Gemini CLI Setup'\n"
                                   "echo 'Sign in to Google Gemini CLI below, then close this window.'\n" + quoted + "\n"),
              std::string::npos)
        << window_script();
}

// Claude gets its address from the environment while Codex falls back to the built-in one. Gemini
// is listed twice because one script holds both the npm install and the Node.js hint; which of
// them runs is decided by the shell in the window.
TEST_F(SignInTest, missing_tools_are_installed_in_the_window_first) {
    env.set("VLX_CLAUDE_INSTALL_URL", "https://mirror.example/claude.sh");
    env.set("VLX_NODEJS_URL", "https://node.example/");
    const struct {
        const char* kind;
        const char* title;
        std::string steps;
    } cases[] = {
        {"claude_cli", "Claude Code CLI Setup",
         cp::install_then_run_script("https://mirror.example/claude.sh", "bash", "claude auth login --claudeai")},
        {"codex_cli", "OpenAI Codex CLI Setup",
         cp::install_then_run_script("https://chatgpt.com/codex/install.sh", "sh", "codex login")},
        {"gemini_cli", "Google Gemini CLI Setup",
         "if command -v npm >/dev/null; then\n  if npm install -g @google/gemini-cli; then\n    gemini\n"},
        {"gemini_cli", "Google Gemini CLI Setup",
         "echo 'Please install Node.js from https://node.example/ first, then click the button again.'\n"},
    };
    for (const auto& c : cases) {
        // window_script() gives the text only when exactly one window was recorded, so each round
        // has to start from none.
        scripts.clear();
        EXPECT_EQ(launch(c.kind), (json{{"launched", true}, {"error", nullptr}, {"found", false}, {"kind", c.kind}}));
        EXPECT_NE(window_script().find("echo '" + std::string(c.title) + "'\n"), std::string::npos) << c.kind;
        EXPECT_NE(window_script().find(c.steps), std::string::npos) << window_script();
    }
}

TEST_F(SignInTest, a_terminal_that_cannot_open_is_reported_by_the_launch_and_the_check) {
    terminal_fails = true;
    EXPECT_EQ(launch("codex_cli"), (json{{"launched", false}, {"error", "Could not open Terminal: no terminal here"},
                                         {"found", false}, {"kind", "codex_cli"}}));
    // This tool is found but needs a window to sign in, so the check passes on the launch error.
    // Codex above needs the window because it is missing and has to be installed.
    put_file(m / "bin/gemini");
    EXPECT_EQ(ensure("gemini_cli"), (json{{"found", true}, {"loggedIn", false}, {"launchedLogin", false},
                                          {"kind", "gemini_cli"}, {"error", "Could not open Terminal: no terminal here"},
                                          {"directBrowser", false}}));
    EXPECT_EQ(cp::launch_agy_login(settings),
              (json{{"launched", false}, {"error", "Could not open Terminal: no terminal here"}, {"agyFound", false}}));
}

TEST_F(SignInTest, agy_signs_in_in_a_window_or_is_installed_there_first) {
    env.set("VLX_AGY_INSTALL_URL", "https://mirror.example/agy.sh");
    EXPECT_EQ(cp::launch_agy_login(settings), (json{{"launched", true}, {"error", nullptr}, {"agyFound", false}}));
    EXPECT_NE(window_script().find("echo 'Antigravity CLI Setup'\n"), std::string::npos);
    EXPECT_NE(window_script().find(cp::install_then_run_script("https://mirror.example/agy.sh", "bash", "agy")),
              std::string::npos)
        << window_script();

    scripts.clear();
    const fs::path agy = put_file(m / "tools/agy");
    // The spaces around the configured path must be trimmed: the tool is still found, and the
    // script expected below quotes the path without them.
    settings.agy_path = "  " + agy.string() + " ";
    EXPECT_EQ(cp::launch_agy_login(settings), (json{{"launched", true}, {"error", nullptr}, {"agyFound", true}}));
    EXPECT_NE(window_script().find("echo 'Sign in to Antigravity CLI (agy), then close this window.'\n'" + agy.string() + "'\n"),
              std::string::npos)
        << window_script();
}

// The check differs from the launch here: a missing tool is reported without opening an install
// window, and the answer has no "error" key.
TEST_F(SignInTest, a_missing_tool_is_not_signed_in_and_opens_nothing) {
    for (const char* kind : {"claude_cli", "codex_cli", "gemini_cli"})
        EXPECT_EQ(ensure(kind), (json{{"found", false}, {"loggedIn", false}, {"launchedLogin", false}, {"kind", kind}}));
    EXPECT_TRUE(scripts.empty());
}

TEST_F(SignInTest, codex_is_signed_in_with_tokens_or_an_api_key_in_its_auth_file_or_the_environment) {
    tool("codex");
    // Something must really be there: an empty "tokens" object and a key of blanks count as
    // nothing, in the file as in the environment. A file that cannot be parsed counts as not
    // signed in.
    const struct {
        std::optional<std::string> auth;
        std::optional<std::string> env_key;  // OPENAI_API_KEY
        bool signed_in;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {R"({"tokens": {}, "OPENAI_API_KEY": "   "})", std::nullopt, false},
        {R"({"tokens": {"id_token": "x"}, "OPENAI_API_KEY": null})", std::nullopt, true},
        {R"({"tokens": [1], "OPENAI_API_KEY": " sk-1 "})", std::nullopt, true},
        {"{broken", std::nullopt, false},
        {std::nullopt, "sk-env", true},
        {std::nullopt, "  ", false},
    };
    for (const auto& c : cases) {
        // Both files are cleared for each row, so neither the previous credentials nor the
        // previous start can decide the result.
        fs::remove(m / ".codex/auth.json");
        fs::remove(m / "bin/args");
        if (c.auth) test_support::write_file(m / ".codex/auth.json", *c.auth);
        if (c.env_key) env.set("OPENAI_API_KEY", *c.env_key);
        else env.unset("OPENAI_API_KEY");
        const json r = ensure("codex_cli");
        EXPECT_EQ(r["loggedIn"], c.signed_in) << r;
        if (c.signed_in) {
            EXPECT_EQ(r, (json{{"found", true}, {"loggedIn", true}, {"launchedLogin", false}, {"kind", "codex_cli"}}));
            continue;
        }
        EXPECT_EQ(r, (json{{"found", true}, {"loggedIn", false}, {"launchedLogin", true}, {"kind", "codex_cli"},
                           {"error", nullptr}, {"directBrowser", true}}));
        // Waiting also lets the started tool end before the next row, which would otherwise find a
        // sign-in still running.
        EXPECT_EQ(wait_for_file(m / "bin/args"), "login\n");
        EXPECT_EQ(r.dump().find("sk-1"), std::string::npos);
    }
}

TEST_F(SignInTest, gemini_is_signed_in_with_its_credentials_file_or_an_api_key) {
    put_file(m / "bin/gemini");
    // A key of blanks does not count, so the first check opens a window. That is the only one:
    // both later checks find a sign-in and leave the count at 1.
    env.set("GEMINI_API_KEY", "   ");
    json r = ensure("gemini_cli");
    EXPECT_EQ(r["loggedIn"], false);
    EXPECT_EQ(r["launchedLogin"], true);
    EXPECT_EQ(r["directBrowser"], false);
    EXPECT_EQ(scripts.size(), 1u);
    env.set("GEMINI_API_KEY", "AIza-env");
    EXPECT_EQ(ensure("gemini_cli")["loggedIn"], true);
    // The key has to go first, so that the credentials file alone decides the last check. An empty
    // JSON object in that file is enough.
    env.unset("GEMINI_API_KEY");
    test_support::write_file(m / ".gemini/oauth_creds.json", "{}");
    EXPECT_EQ(ensure("gemini_cli")["loggedIn"], true);
    EXPECT_EQ(scripts.size(), 1u);
}

TEST_F(SignInTest, claude_code_is_signed_in_when_its_status_says_so_in_json) {
    tool("claude");
    // Only the JSON boolean true counts, with white space around the object allowed. The text
    // "true", a sentence saying that someone is logged in and empty output all lead to a new
    // sign-in.
    const struct {
        std::string status;
        bool signed_in;
    } cases[] = {
        {"  {\"loggedIn\": true, \"authMethod\": \"claude.ai\"}\n", true},
        {"{\"loggedIn\": false}", false},
        {"{\"loggedIn\": \"true\"}", false},
        {"Logged in as someone@example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The fake tool prints this file when asked for its status and records no arguments then,
        // so an "args" file in this round can only come from a started sign-in.
        test_support::write_file(m / "bin/status", c.status);
        fs::remove(m / "bin/args");
        const json r = ensure("claude_cli");
        EXPECT_EQ(r["loggedIn"], c.signed_in) << c.status;
        EXPECT_EQ(r["launchedLogin"], !c.signed_in) << c.status;
        if (!c.signed_in) {
            EXPECT_EQ(wait_for_file(m / "bin/args"), "auth\nlogin\n--claudeai\n");
        }
    }
}

}  // namespace
