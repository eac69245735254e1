#pragma once
// The desktop workbench: the application configuration, the page's IPC
// commands, the presenter audience window, fitting window "main" to its
// monitor, and the start-up that ties them to the web-view layer.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "platform/webview/webview.h"
#include "state/app_state.h"

namespace desktop {

namespace fs = std::filesystem;

inline constexpr std::string_view kVersion = "2.0.5";
inline constexpr std::string_view kAudienceLabel = "present-audience";

/// The built-in application configuration.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::webview::WindowAttributes> windows;
    std::vector<platform::webview::WindowGrant> grants;
    platform::webview::AssetTable assets;
};

/// Product identity, window "main", the two windows' permission lists and
/// the page table. Cannot fail except for lack of memory.
AppContext build_app_context(platform::webview::AssetTable assets);

/// The pages carried in the program (a small stand-in page when the page
/// build is not part of this program).
platform::webview::AssetTable embedded_pages();

/// Where the set-up step puts window "main" on a monitor (physical pixels).
struct FitPlan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> lowered_min_size;
};

/// None when the monitor is smaller than 100 x 100.
std::optional<FitPlan> plan_fit(const platform::webview::Monitor& monitor);

/// Top-left corner that centres a window of the given outer size on the
/// monitor (the size capped at the monitor's).
std::pair<std::int32_t, std::int32_t> centred_position(const platform::webview::Monitor& monitor, double width,
                                                       double height);

/// Saturating conversions of window values; NaN gives 0.
std::uint32_t saturate_size(double value);
std::int32_t saturate_position(double value);

/// The set-up step: fits window "main" to its monitor, centres and shows it.
/// Never fails.
void fit_main_window_to_monitor();

/// True for a trimmed text beginning "https://", "http://" or "mailto:" with an
/// address (lower case).
bool is_supported_external_url(const std::string& trimmed);

/// Routes the page's IPC commands by exact name.
platform::webview::IpcAnswer invoke_handler(const state::AppStatePtr& app, const platform::webview::IpcCall& call);

/// Recovery copies of unsaved editor texts, keyed by the file (an absolute
/// path, "file"): where the copy of a file is kept, and the commands that
/// write one ({file, text, baseHash}), read it back (null when there is
/// none) and remove it. Written whole, as every data-folder document is.
common::Result<fs::path> recovery_copy_path(const fs::path& data_dir, const fs::path& file);
platform::webview::IpcAnswer write_recovery_copy(const state::AppState& app, const platform::webview::IpcCall& call);
platform::webview::IpcAnswer read_recovery_copy(const state::AppState& app, const platform::webview::IpcCall& call);
platform::webview::IpcAnswer drop_recovery_copy(const state::AppState& app, const platform::webview::IpcCall& call);

/// The view a window's page shows ({session}: what is open and where),
/// kept in memory for as long as the program runs.
platform::webview::IpcAnswer keep_view_session(const platform::webview::IpcCall& call);

/// The start payload; with {resume: true} (a page restarted after its
/// process died) what the window's kept view had open, with that view as
/// "resumeView", when it still exists.
platform::webview::IpcAnswer initial_payload(state::AppState& app, const platform::webview::IpcCall& call);

/// The window-event listener: the audience window's end is told to the
/// pages, and the end of window "main" closes the audience window.
void on_window_event(const std::string& label, platform::webview::WindowEventKind kind);

/// The audience window's title: the argument when it holds a non-blank
/// character, else "Kestrova - Audience".
std::string audience_title(const nlohmann::json& title);

/// The first monitor that differs in size or position from `current`.
std::optional<platform::webview::Monitor> other_monitor(const platform::webview::Monitor& current,
                                                         const std::vector<platform::webview::Monitor>& all);

/// The desktop mode: runs until the application ends and returns the exit
/// status (101 when the configuration or the application cannot be built).
int run(int argc, char** argv, const startup::Settings& settings);

}  // namespace desktop
