#pragma once
// What a window does when the process behind its page ends. The first end
// reloads the page; an end soon after each restart means a loop, and the
// window backs off: the page's own message (which opens nothing), then a
// plain page without scripts, then nothing at all. No GTK in here.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::webview {

/// An end within this time of the last restart counts as part of a loop.
inline constexpr std::chrono::seconds kCrashLoopWindow{30};

enum class PageEnd { Crashed, OutOfMemory };
enum class AfterPageEnd { Reload, PageMessage, PlainMessage, Nothing };

/// One window's restarts.
struct CrashHistory {
    std::optional<std::chrono::steady_clock::time_point> last_restart;
    int quick_ends = 0;  // ends in a row, each within the window of the restart before it
};

/// What to do about an end at `now`; records it.
AfterPageEnd after_page_end(CrashHistory& history, std::chrono::steady_clock::time_point now);

/// The page address `url` (a path of the embedded pages) with the query the
/// page reads on its way back: "viewRestarted=crashed" or "=memory", or for
/// the loop message "viewRestarted=loop&reason=...".
std::string restarted_url(std::string_view url, PageEnd end, bool loop);

/// The plain page shown once the page's own message has failed too: both
/// languages, no scripts, and a link that loads `url` again.
std::string plain_stopped_page(std::string_view url, PageEnd end);

}  // namespace platform::webview
