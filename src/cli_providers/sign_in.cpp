// Sign-in of the provider tools: Claude Code and Codex sign in through the
// browser they open themselves, the Gemini CLI and agy in a Terminal
// window; a missing tool is installed in that window first. The sign-in
// check only tests the tools' credential files, never reads them out.

#include <array>

#include "cli_providers/cli_providers.h"
#include "common/json_reader.h"
#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace cli_providers {

namespace {

using json = nlohmann::json;
namespace proc = platform::process;

// `claude auth status` answers from local files; one that hangs counts as
// not signed in rather than holding the caller (the window) for good.
constexpr std::chrono::seconds kStatusTimeout{20};

// Finds a provider tool, checks whether it is signed in, and starts its sign-in or its
// installation. A kind string is looked up in kKinds, and the Cli value of that row then selects
// the finder, the check and the launch. ensure_cli_logged_in goes through find, check and launch
// in turn, while launch_external_cli_login skips the check. agy has no row in the table and is
// served by launch_agy_login alone. The outcomes are plain structs, which to_json turns into the
// answer for the page.
enum class Cli { Claude, Codex, Gemini };

struct CliKind {
    Cli cli;
    std::string_view kind;
    std::string_view title;
};

// A new tool needs a row here, a value in Cli and a case in each switch over Cli below.
constexpr std::array<CliKind, 3> kKinds = {{
    {Cli::Claude, "claude_cli", "Claude Code CLI Setup"},
    {Cli::Codex, "codex_cli", "OpenAI Codex CLI Setup"},
    {Cli::Gemini, "gemini_cli", "Google Gemini CLI Setup"},
}};

constexpr std::string_view kAgyTitle = "Antigravity CLI Setup";
constexpr std::string_view kGeminiPackage = "@google/gemini-cli";

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and nobody frees it; an unknown kind gives null.
const CliKind* find_kind(std::string_view kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

std::optional<std::string> locate(Cli cli, const ProviderSettings& settings) {
    switch (cli) {
        case Cli::Claude: return find_claude_cli(settings.claude_cli_path);
        case Cli::Codex: return find_codex_cli(settings.codex_cli_path);
        case Cli::Gemini: return find_gemini_cli(settings.gemini_cli_path);
    }
    return std::nullopt;
}

// The quoting keeps the shell from expanding the text, which can contain an address taken from the
// environment.
std::string echo_line(std::string_view text) { return "echo " + shell_env::single_quoted(text) + "\n"; }

std::string missing_tool_script(Cli cli) {
    const auto addresses = setup_addresses();
    switch (cli) {
        case Cli::Claude:
            // The last argument runs once the installation has succeeded, so the same window goes
            // straight on to the sign-in.
            return install_then_run_script(addresses.claude_install_script, "bash", "claude auth login --claudeai");
        case Cli::Codex: return install_then_run_script(addresses.codex_install_script, "sh", "codex login");
        case Cli::Gemini:
            // Gemini comes as an npm package, so the script first tests for npm. If npm is missing
            // or the installation fails, the window waits for Enter so that the message can be
            // read.
            return "if command -v npm >/dev/null; then\n"
                   "  if npm install -g " + std::string(kGeminiPackage) + "; then\n"
                   "    gemini\n"
                   "  else\n"
                   "    echo 'Install failed. Check your network connection and try again.'\n"
                   "    read -r -p 'Press Enter to close this window. ' _ || true\n"
                   "  fi\n"
                   "else\n"
                   "  " + echo_line("Please install Node.js from " + addresses.nodejs_page +
                                    " first, then click the button again.") +
                   "  read -r -p 'Press Enter to close this window. ' _ || true\n"
                   "fi\n";
    }
    return {};
}

// direct_browser stays unset, so to_json leaves that field out. When the window cannot be opened,
// the error text is set instead of launched.
SignInLaunch terminal_launch(const CliKind& k, bool found, const std::string& script) {
    SignInLaunch launch;
    launch.found = found;
    launch.kind = std::string(k.kind);
    if (auto opened = shell_env::open_in_terminal(std::string(k.title), script); opened.ok()) launch.launched = true;
    else launch.error = opened.message();
    return launch;
}

SignInLaunch detached_launch(const CliLaunchResult& started) {
    SignInLaunch launch;
    launch.launched = started.launched;
    launch.error = started.error;
    launch.direct_browser = true;
    // This is reached only with a tool that was located, so found needs no parameter here.
    launch.found = true;
    launch.kind = started.kind;
    return launch;
}

// A variable that is empty or holds only spaces counts as not set.
bool env_key_set(const char* name) {
    const char* key = std::getenv(name);
    return key && state::is_valid_utf8(key) && !state::is_blank(key);
}

// `codex exec` works with a key in the environment and no sign-in at all.
bool codex_signed_in(const std::optional<fs::path>& home) {
    if (env_key_set("OPENAI_API_KEY")) return true;
    if (!home) return false;
    const auto auth = state::read_json_file(*home / ".codex" / "auth.json");
    if (!auth || !auth->is_object()) return false;
    // A non-empty "tokens" object is enough. With "tokens" empty or missing, a key in the same
    // file that is not blank counts too.
    if (const auto it = auth->find("tokens"); it != auth->end() && it->is_object() && !it->empty()) return true;
    const auto key = auth->find("OPENAI_API_KEY");
    return key != auth->end() && key->is_string() && !state::is_blank(key->get_ref<const std::string&>());
}

bool gemini_signed_in(const std::optional<fs::path>& home) {
    if (home) {
        std::error_code ec;
        // Only the presence of the file counts. The error code form keeps an unreadable folder
        // from throwing; the check then falls through to the environment key.
        if (fs::is_regular_file(*home / ".gemini" / "oauth_creds.json", ec)) return true;
    }
    return env_key_set("GEMINI_API_KEY");
}

// Asks the tool itself, not a file. A run that fails or times out, or output that is not a JSON
// object, counts as not signed in.
bool claude_signed_in(const std::string& claude) {
    auto cmd = shell_env::command_with_path(claude);
    cmd.args = {"auth", "status"};
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    options.timeout = kStatusTimeout;
    const auto ran = proc::run(cmd, options);
    if (!ran.ok() || ran.value().timed_out) return false;
    const auto status = common::parse_json(state::trim(state::lossy_utf8(ran.value().out)));
    if (!status || !status->is_object()) return false;
    const auto it = status->find("loggedIn");
    // The type test comes first because get<bool>() throws on another type; the text "true"
    // therefore counts as not signed in.
    return it != status->end() && it->is_boolean() && it->get<bool>();
}

// Only the Claude check runs the tool at this path; the others look at the home folder and the
// environment.
bool signed_in(Cli cli, const std::string& path) {
    switch (cli) {
        case Cli::Claude: return claude_signed_in(path);
        case Cli::Codex: return codex_signed_in(state::home_dir());
        case Cli::Gemini: return gemini_signed_in(state::home_dir());
    }
    return false;
}

}  // namespace

void to_json(json& j, const SignInLaunch& launch) {
    j = {{"launched", launch.launched}, {"error", launch.error ? json(*launch.error) : json(nullptr)}};
    if (launch.direct_browser) j["directBrowser"] = *launch.direct_browser;
    // found and kind are written together, so the answer for an unknown kind has neither.
    if (launch.found) {
        j["found"] = *launch.found;
        j["kind"] = launch.kind;
    }
}

void to_json(json& j, const AgySignIn& sign_in) {
    j = {{"launched", sign_in.launched},
         {"error", sign_in.error ? json(*sign_in.error) : json(nullptr)},
         {"agyFound", sign_in.agy_found}};
}

void to_json(json& j, const CliLoginStatus& status) {
    j = {{"found", status.found},
         {"loggedIn", status.logged_in},
         {"launchedLogin", status.launch && status.launch->launched}};
    if (status.kind) j["kind"] = *status.kind;
    // Without a launch there is no "error" or "directBrowser" field, and "launchedLogin" is false.
    if (status.launch) {
        j["error"] = status.launch->error ? json(*status.launch->error) : json(nullptr);
        j["directBrowser"] = status.launch->direct_browser.value_or(false);
    }
}

SignInLaunch launch_external_cli_login(std::string_view kind, const ProviderSettings& settings) {
    const CliKind* k = find_kind(kind);
    if (!k) return SignInLaunch{.launched = false, .error = "Unknown CLI kind"};
    const auto path = locate(k->cli, settings);
    // The missing tool is installed in a terminal window, and the result says found = false even
    // if that window opened.
    if (!path) return terminal_launch(*k, false, missing_tool_script(k->cli));
    switch (k->cli) {
        case Cli::Claude:
            return detached_launch(launch_cli_sign_in(std::string(k->kind), *path, {"auth", "login", "--claudeai"}));
        case Cli::Codex: return detached_launch(launch_cli_sign_in(std::string(k->kind), *path, {"login"}));
        case Cli::Gemini:
            // The path is quoted so that one with spaces still runs as a single command.
            return terminal_launch(*k, true, echo_line("Sign in to Google Gemini CLI below, then close this window.") +
                                                 shell_env::single_quoted(*path) + "\n");
    }
    return {};
}

AgySignIn launch_agy_login(const ProviderSettings& settings) {
    AgySignIn result;
    const auto agy = find_agy_cli(settings.agy_path);
    result.agy_found = agy.has_value();
    // A found agy is simply started, which leads to its sign-in; otherwise it is installed first
    // and started afterwards.
    const std::string script =
        agy ? echo_line("Sign in to Antigravity CLI (agy), then close this window.") + shell_env::single_quoted(*agy) + "\n"
            : install_then_run_script(setup_addresses().agy_install_script, "bash", "agy");
    if (auto opened = shell_env::open_in_terminal(std::string(kAgyTitle), script); opened.ok()) result.launched = true;
    else result.error = opened.message();
    return result;
}

CliLoginStatus ensure_cli_logged_in(std::string_view kind, const ProviderSettings& settings) {
    CliLoginStatus status;
    const CliKind* k = find_kind(kind);
    if (!k) {
        // Nothing to check for a kind without a sign-in; the page goes on.
        status.logged_in = true;
        return status;
    }
    status.kind = std::string(k->kind);
    const auto path = locate(k->cli, settings);
    // Returns with found still unset and opens nothing: an installation starts only when
    // launch_external_cli_login is called directly.
    if (!path) return status;
    status.found = true;
    // For Claude this call blocks while the tool answers, up to kStatusTimeout.
    if (signed_in(k->cli, *path)) {
        status.logged_in = true;
        return status;
    }
    // logged_in is not set here, since the user has yet to finish the sign-in; a later call finds
    // out whether that worked.
    status.launch = launch_external_cli_login(kind, settings);
    return status;
}

}  // namespace cli_providers
