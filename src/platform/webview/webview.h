#pragma once
// A small desktop web-view layer on GTK3 and WebKitGTK: windows by label,
// monitors, IPC from the pages with JSON or byte answers, events to every
// page, per-window permission lists, the embedded page scheme, restart and
// the main loop. No GTK or WebKit type appears in this header.
//
// Threading: `run` owns the main thread. Every window operation below may be
// called from any thread; off the main thread it is marshalled to the main
// loop and waited for. IPC handlers never run on the main thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/webview/assets.h"

namespace platform::webview {

/// The custom scheme and host the pages are served from; the bridge exists
/// only in pages of this origin.
inline constexpr std::string_view kScheme = "kestrova";
inline constexpr std::string_view kOrigin = "kestrova://localhost";

/// A monitor in physical pixels.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    bool operator==(const Monitor&) const = default;
};

/// What a window is built from; sizes in logical pixels. Windows are always
/// built hidden and shown later.
struct WindowAttributes {
    std::string label;
    std::string url = "index.html";  // a path of the embedded pages
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
};

/// The answer of one IPC call.
struct IpcAnswer {
    enum class Kind { Json, Bytes, Reject, NoSuchCommand };
    Kind kind = Kind::Json;
    nlohmann::json value;  // Json
    std::string bytes;     // Bytes
    std::string error;     // Reject

    static IpcAnswer of_json(nlohmann::json v) { return {Kind::Json, std::move(v), {}, {}}; }
    static IpcAnswer of_bytes(std::string b) { return {Kind::Bytes, nullptr, std::move(b), {}}; }
    static IpcAnswer reject(std::string e) { return {Kind::Reject, nullptr, {}, std::move(e)}; }
    static IpcAnswer no_such_command() { return {Kind::NoSuchCommand, nullptr, {}, {}}; }
};

/// One IPC call: the calling window's label, the command name and its
/// named arguments (always a JSON object).
struct IpcCall {
    std::string window;
    std::string command;
    nlohmann::json args;
};

using InvokeHandler = std::function<IpcAnswer(const IpcCall&)>;

enum class WindowEventKind { Destroyed };
using WindowEventListener = std::function<void(const std::string& label, WindowEventKind)>;

/// Commands the layer itself answers ("plugin:window|minimize", ...) that a
/// window may call; any other of them is refused.
struct WindowGrant {
    std::string label;
    std::set<std::string> commands;
};

/// Everything `run` needs.
struct AppConfig {
    std::vector<WindowAttributes> windows;  // built at start (not in automation mode)
    std::vector<WindowGrant> grants;
    AssetTable assets;
    InvokeHandler invoke;
    /// Commands that run on a thread of their own instead of the one
    /// in-order worker.
    std::set<std::string> async_commands;
    std::function<void()> setup;  // once, after the start windows exist
    WindowEventListener on_window_event;
};

/// True when `grants` let `label` call `command`.
bool is_granted(const std::vector<WindowGrant>& grants, std::string_view label, std::string_view command);

/// Runs the application on the calling (main) thread until the last window
/// is gone. Returns the exit status. Fails when GTK cannot start.
common::Result<int> run(AppConfig config, int argc, char** argv);

/// True when the environment asks for a WebDriver-controlled run (the
/// window tests): "VLX_AUTOMATION" set and not "0".
bool automation_requested();

// Window operations; all fail with a text when the window does not exist.
bool has_window(const std::string& label);
common::Status create_window(const WindowAttributes& attributes);
std::optional<Monitor> current_monitor(const std::string& label);
std::optional<Monitor> primary_monitor();
std::vector<Monitor> monitors();
common::Status set_min_size(const std::string& label, std::uint32_t width, std::uint32_t height);
common::Status set_size(const std::string& label, std::uint32_t width, std::uint32_t height);
common::Status set_position(const std::string& label, std::int32_t x, std::int32_t y);
common::Result<std::pair<int, int>> outer_size(const std::string& label);
common::Status center(const std::string& label);
common::Status show(const std::string& label);
common::Status unminimize(const std::string& label);
common::Status focus(const std::string& label);
/// As the user closing it: the page is asked first (it may save its work or
/// keep the window open), then the window is destroyed and the listener told.
common::Status close(const std::string& label);
common::Status set_fullscreen(const std::string& label, bool on);
/// X11 has no way to keep a window out of screen captures: always fails.
common::Status set_content_protected(const std::string& label, bool on);

/// Sends an event with a JSON payload to the listeners of every page.
common::Status emit(const std::string& event, const nlohmann::json& payload);

/// Replaces the process with a fresh copy of itself (same argv); returns
/// only when that fails.
common::Status restart();

}  // namespace platform::webview
