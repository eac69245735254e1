// The Terminal scripts that install a missing provider tool with its
// vendor's own install script. The script is downloaded into a private
// folder and looked at before it runs; downloaded text is never piped
// straight into a shell.

#include <cstdlib>

#include "cli_providers/cli_providers.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace cli_providers {

namespace {

constexpr std::string_view kClaudeInstallScript = "https://claude.ai/install.sh";
constexpr std::string_view kCodexInstallScript = "https://chatgpt.com/codex/install.sh";
constexpr std::string_view kAgyInstallScript = "https://dl.google.com/antigravity/cli/install.sh";
constexpr std::string_view kNodeJsPage = "https://nodejs.org/";

std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    if (!v || !state::is_valid_utf8(v) || state::is_blank(v)) return std::string(fallback);
    return state::trim(v);
}

// A failure says why, and the window stays open until the user has read it
// (a Linux terminal window closes when its script ends).
constexpr std::string_view kFailFunction =
    "vlx_fail() {\n"
    "  if [ -n \"$1\" ]; then echo \"$1\"; fi\n"
    "  echo 'Install failed. Check your network connection and try again.'\n"
    "  read -r -p 'Press Enter to close this window. ' _ || true\n"
    "  exit 1\n"
    "}\n";

}  // namespace

SetupAddresses setup_addresses() {
    SetupAddresses a;
    a.claude_install_script = env_or("VLX_CLAUDE_INSTALL_URL", kClaudeInstallScript);
    a.codex_install_script = env_or("VLX_CODEX_INSTALL_URL", kCodexInstallScript);
    a.agy_install_script = env_or("VLX_AGY_INSTALL_URL", kAgyInstallScript);
    a.nodejs_page = env_or("VLX_NODEJS_URL", kNodeJsPage);
    return a;
}

std::string install_then_run_script(std::string_view url, std::string_view interpreter, std::string_view then_run) {
    std::string s(kFailFunction);
    s += "vlx_dir=$(mktemp -d \"${TMPDIR:-/tmp}/vlx_install.XXXXXX\") || "
         "vlx_fail 'Could not create a folder for the install script.'\n"
         "trap 'rm -rf \"$vlx_dir\"' EXIT\n"
         "vlx_script=\"$vlx_dir/install.sh\"\n";
    // Only https, never an older TLS, and an HTTP error is a failed download.
    s += "curl --proto '=https' --tlsv1.2 -fsSL -o \"$vlx_script\" " + shell_env::single_quoted(url) +
         " || vlx_fail 'The install script could not be downloaded.'\n";
    s += "[ -s \"$vlx_script\" ] || vlx_fail 'The downloaded install script is empty, so it was not run.'\n";
    // A captive portal or an error page answers with HTML.
    s += "vlx_head=$(head -c 512 \"$vlx_script\" | tr -d ' \\t\\r\\n' | tr 'A-Z' 'a-z')\n"
         "case \"$vlx_head\" in\n"
         "  '<!doctype'*|'<html'*) vlx_fail 'The download is a web page, not an install script, so it was not run.' ;;\n"
         "esac\n";
    s += "[ \"$(head -c 2 \"$vlx_script\")\" = '#!' ] || "
         "vlx_fail 'The downloaded install script does not start with \"#!\", so it was not run.'\n";
    s += std::string(interpreter) + " \"$vlx_script\" || vlx_fail ''\n";
    s += std::string(then_run) + "\n";
    return s;
}

}  // namespace cli_providers
