// Starting a provider tool in the background (the browser sign-in of the
// Claude Code and Codex tools).

#include "cli_providers/cli_providers.h"
#include "platform/process/process.h"
#include "shell_env/shell_env.h"

namespace cli_providers {

void to_json(nlohmann::json& j, const CliLaunchResult& r) {
    j = {{"launched", r.launched},
         {"error", r.error ? nlohmann::json(*r.error) : nlohmann::json(nullptr)},
         // The sign-in goes on in the browser the tool opens, not in a terminal.
         {"directBrowser", true},
         {"found", true},
         {"kind", r.kind}};
}

CliLaunchResult launch_cli_detached(const std::string& kind, const std::string& program,
                                    const std::vector<std::string>& args) {
    auto cmd = shell_env::command_with_path(program);
    cmd.args = args;
    CliLaunchResult result;
    result.kind = kind;
    if (auto started = platform::process::launch_detached(cmd); !started.ok())
        result.error = "Could not start " + program + ": " + started.message();
    else
        result.launched = true;
    return result;
}

}  // namespace cli_providers
