#include "main/dispatch/dispatch.h"

#include <cstdio>
#include <exception>
#include <unordered_map>

#include "main/dispatch/core_tools.h"
#include "state/state.h"

namespace {

using json = nlohmann::json;

struct ToolEntry {
    std::string_view name;
    ToolHandler handler;
};

// The whole tool set, one line per tool. A name not listed here is refused.
constexpr ToolEntry kTools[] = {
    // Core services
    {"save_editor_prefs", core_tools::save_editor_prefs},
    {"get_mcp_config", core_tools::get_mcp_config},
    // -- workspace and PDF documents --
    // -- LaTeX projects --
    // -- AI chat --
    // -- AI provider setup --
    // -- writing styles --
};

const std::unordered_map<std::string_view, ToolHandler>& table() {
    static const auto map = [] {
        std::unordered_map<std::string_view, ToolHandler> m;
        for (const auto& e : kTools) m.emplace(e.name, e.handler);
        return m;
    }();
    return map;
}

}  // namespace

json dispatch_tool_call(const state::AppStatePtr& app, std::string_view name, const json& args) {
    const auto& t = table();
    const auto it = t.find(name);
    if (it == t.end()) return state::tool_error("Unknown or disallowed tool: " + std::string(name));
    try {
        return it->second(ToolCall{app, args});
    } catch (const std::exception& e) {
        // Handlers convert library exceptions themselves; reaching this is a bug.
        std::fprintf(stderr, "kestrova: tool %.*s threw: %s\n", static_cast<int>(name.size()), name.data(), e.what());
        return state::tool_error("Internal error in " + std::string(name) + ": " + e.what());
    }
}

std::vector<std::string_view> tool_names() {
    std::vector<std::string_view> names;
    for (const auto& e : kTools) names.push_back(e.name);
    return names;
}
