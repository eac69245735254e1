// The browser sign-in of the Claude Code and Codex tools: started in the
// background, one at a time per tool, and ended with this program.

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "cli_providers/cli_providers.h"
#include "platform/process/process.h"
#include "shell_env/shell_env.h"

namespace cli_providers {

namespace {

namespace proc = platform::process;

// The sign-in each kind has running, by process id. Never destroyed: the
// thread that waits for a sign-in may still use it while the program ends.
struct SignIns {
    std::mutex lock;
    std::map<std::string, int> pids;
};

SignIns& sign_ins() {
    static auto* running = new SignIns;
    return *running;
}

// A tool that has ended counts as gone before its thread has reaped it.
bool still_runs(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

void to_json(nlohmann::json& j, const CliLaunchResult& r) {
    j = {{"launched", r.launched},
         {"error", r.error ? nlohmann::json(*r.error) : nlohmann::json(nullptr)},
         // The sign-in goes on in the browser the tool opens, not in a terminal.
         {"directBrowser", true},
         {"found", true},
         {"kind", r.kind}};
}

CliLaunchResult launch_cli_sign_in(const std::string& kind, const std::string& program,
                                   const std::vector<std::string>& args) {
    CliLaunchResult result;
    result.kind = kind;
    auto& registry = sign_ins();
    std::lock_guard lock(registry.lock);
    if (const auto it = registry.pids.find(kind); it != registry.pids.end() && still_runs(it->second)) {
        result.launched = true;
        return result;
    }
    auto cmd = shell_env::command_with_path(program);
    cmd.args = args;
    cmd.in = cmd.out = cmd.err = proc::Stdio::Null;
    cmd.on_exit = proc::OnExit::EndChild;
    // The child ends when the thread that started it does, so it is started
    // by a thread that lives as long as the child: to the program's end at most.
    std::promise<common::Result<int>> started;
    auto pid = started.get_future();
    std::thread([cmd = std::move(cmd), kind, started = std::move(started)]() mutable {
        auto child = proc::spawn(cmd);
        if (!child.ok()) {
            started.set_value(child.error());
            return;
        }
        auto running = child.release_value();
        const int id = running.pid();
        started.set_value(id);
        running.wait();
        auto& registry = sign_ins();
        std::lock_guard done(registry.lock);
        if (const auto it = registry.pids.find(kind); it != registry.pids.end() && it->second == id) registry.pids.erase(it);
    }).detach();
    const auto got = pid.get();
    if (!got.ok()) {
        result.error = "Could not start " + program + ": " + got.message();
        return result;
    }
    registry.pids[kind] = got.value();
    result.launched = true;
    return result;
}

}  // namespace cli_providers
