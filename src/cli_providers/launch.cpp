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

// The sign-in each kind has running, by process id.
std::mutex g_sign_ins_lock;
std::map<std::string, int> g_sign_ins;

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
    std::lock_guard lock(g_sign_ins_lock);
    if (const auto it = g_sign_ins.find(kind); it != g_sign_ins.end() && still_runs(it->second)) {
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
        std::lock_guard done(g_sign_ins_lock);
        if (const auto it = g_sign_ins.find(kind); it != g_sign_ins.end() && it->second == id) g_sign_ins.erase(it);
    }).detach();
    const auto got = pid.get();
    if (!got.ok()) {
        result.error = "Could not start " + program + ": " + got.message();
        return result;
    }
    g_sign_ins[kind] = got.value();
    result.launched = true;
    return result;
}

}  // namespace cli_providers
