#include "dispatch/core_tools.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "state/state.h"

namespace core_tools {

using json = nlohmann::json;

common::Result<json> save_editor_prefs(state::AppState& app, const json& args) {
    auto prefs = TRY(state::save_editor_prefs(app, args));
    return state::tool_result("Saved editor preferences.", json{{"editorPrefs", std::move(prefs)}});
}

std::string executable_path_text() {
    // The running executable does not change for the life of the process.
    static const std::string text = [] {
        char buf[PATH_MAX + 1];
        const auto n = ::readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0) return std::string("Kestrova.exe");
        std::filesystem::path exe(std::string(buf, static_cast<std::size_t>(n)));
        // The window runs in the companion "kestrova-desktop". Agents are
        // pointed at "kestrova" beside it, which serves "--mcp" without
        // loading the web view's libraries.
        if (exe.filename() == "kestrova-desktop") {
            const auto launcher = exe.parent_path() / "kestrova";
            if (state::is_file(launcher) && ::access(launcher.c_str(), X_OK) == 0) exe = launcher;
        }
        return state::lossy_utf8(exe.native());
    }();
    return text;
}

json get_mcp_config() {
    // The answer depends only on the executable's path, so it is made once.
    static const json answer = [] {
        const std::string exe = executable_path_text();
        const std::string config_text = state::dump_pretty(
            json{{"mcpServers", {{"kestrova", {{"args", json::array({"--mcp"})}, {"command", exe}}}}}});
        return state::tool_result("Generated Kestrova MCP configuration.",
                                  json{{"configJson", config_text}, {"exePath", exe}});
    }();
    return answer;
}

}  // namespace core_tools
