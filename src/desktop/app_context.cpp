/*
 * Assembles the fixed application configuration as plain data: identity strings, the one window
 * declared at start, each window's permitted commands and the page table the caller hands in.
 * Permissions begin with a shared set of full command names, to which a window's own additions are
 * joined. The audience window has a grant but no entry in the window list, because it is created
 * later on request; its label is what ties the two together.
 */
#include "desktop/desktop.h"

namespace desktop {

namespace {

using platform::webview::WindowGrant;

// The harmless commands every window may call, by group, in the
// "plugin:<group>|<command>" form the bridge sends.
std::set<std::string> core_default_set() {
    // Built once, on the first call. The views point at string literals, so they stay valid for
    // the whole run.
    static const std::pair<std::string_view, std::vector<std::string_view>> kGroups[] = {
        {"app", {"version", "name", "host_version", "identifier", "bundle_type", "supports_multiple_windows",
                 "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                  "create_default", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_as_help_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
                  "is_checked", "set_checked", "set_icon"}},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                  "is_absolute", "resolve_external_bin"}},
        {"resources", {"close"}},
        {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
                  "set_icon_with_as_template", "set_native_icon", "set_menu", "set_tooltip", "set_title",
                  "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click", "set_show_menu_on_right_click",
                  "show_menu"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                    "is_always_on_top", "title", "current_monitor", "primary_monitor", "monitor_from_point",
                    "available_monitors", "cursor_position", "theme", "activity_name", "scene_identifier",
                    "internal_toggle_maximize"}},
    };
    // Group "app" with command "version" becomes "plugin:app|version". Being a set, the result is
    // unaffected by the order of the table or by a repeated name.
    std::set<std::string> out;
    for (const auto& [group, commands] : kGroups)
        for (const auto c : commands) out.insert("plugin:" + std::string(group) + "|" + std::string(c));
    return out;
}

// Each call builds its own copy of the default set, so what is added for one window does not reach
// another. Additions go into the "window" group only: "close" becomes "plugin:window|close".
// Naming a command that is already a default, such as "is_maximized", changes nothing.
WindowGrant grant(std::string label, std::initializer_list<std::string_view> window_commands) {
    WindowGrant g{std::move(label), core_default_set()};
    for (const auto c : window_commands) g.commands.insert("plugin:window|" + std::string(c));
    return g;
}

}  // namespace

AppContext build_app_context(platform::webview::AssetTable assets) {
    AppContext ctx;
    ctx.product_name = "Kestrova";
    ctx.version = std::string(kVersion);
    ctx.identifier = "com.vorlith.desktop";

    platform::webview::WindowAttributes main;
    main.label = "main";
    main.title = "Kestrova";
    main.url = "index.html";
    // plan_fit repeats these sizes as numbers: 1380 x 880 is its upper limit and 820 x 560 the
    // minimum it lowers on a small monitor. Change both places together.
    main.width = 1380;
    main.height = 880;
    main.min_width = 820;
    main.min_height = 560;
    main.center = true;
    // The page draws its own title bar and window buttons.
    main.decorations = false;
    main.resizable = true;
    ctx.windows.push_back(main);

    ctx.grants.push_back(grant("main", {"close", "minimize", "maximize", "unmaximize", "toggle_maximize",
                                        "start_dragging", "is_maximized", "set_title"}));
    // Uses the same constant as the code that creates the window, so the grant and the window
    // cannot drift apart in spelling.
    ctx.grants.push_back(grant(std::string(kAudienceLabel), {"set_fullscreen", "is_fullscreen", "set_title"}));
    ctx.assets = std::move(assets);
    return ctx;
}

}  // namespace desktop
