#pragma once
// What the files of the web-view layer share: the running application, its
// windows by label, and the hand-off to the main loop. Only the files of
// this folder include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/webview/crash_policy.h"
#include "platform/webview/webview.h"

namespace platform::webview::detail {

struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowAttributes attributes;
    CrashHistory crashes;
};

class Worker;

struct App {
    AppConfig config;
    WebKitWebContext* context = nullptr;
    std::map<std::string, Window> windows;  // main thread only
    std::vector<std::string> argv;
    bool automation = false;
    bool setup_done = false;
    Worker* worker = nullptr;
};

/// The running application; null until `run` has set it up.
extern App* g_app;

bool on_main_thread();

/// Runs fn on the main loop and waits for its value.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread() || !g_app) return fn();
    struct Job {
        F fn;
        std::promise<R> promise;
    };
    Job job{std::move(fn), {}};
    auto future = job.promise.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if constexpr (std::is_void_v<R>) {
                j->fn();
                j->promise.set_value();
            } else {
                j->promise.set_value(j->fn());
            }
            return G_SOURCE_REMOVE;
        },
        &job);
    return future.get();
}

/// Posts fn to the main loop without waiting.
void post_main(std::function<void()> fn);

Window* find_window(const std::string& label);
Window* window_of_view(WebKitWebView* view);

/// True for addresses of the application's own origin.
bool is_own_origin(const char* uri);

/// The window's device pixels per logical pixel.
double scale_of(const Window& w);

/// Builds a window (hidden) and loads its page; on the main thread.
common::Status create_window_on_main(const WindowAttributes& a);

/// The application's setup callback, the first time only.
void run_setup_once();

// Worker and IPC (ipc.cpp).

/// Starts the one in-order worker the application's commands run on.
void start_ipc_worker(App& app);

/// Runs the application's handler off the main thread: in order on the one
/// worker, or on its own thread for the commands declared asynchronous.
void run_app_command(IpcCall call, std::function<void(IpcAnswer)> done);

/// The handler of the pages' script messages.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

// The page scheme (scheme.cpp).

/// Serves the embedded pages and the byte answers on kScheme.
void register_page_scheme(WebKitWebContext* context);

// Frameless resizing (resize.cpp).

/// Lets the edges of an unframed window resize it.
void allow_frameless_resizing(WebKitWebView* view);

// Page restarts (page_restart.cpp).

/// Brings the window's page back when the process behind it ends.
void watch_page_process(WebKitWebView* view);

// Automation (automation.cpp).

/// Lets WebDriver drive the context; its sessions build the windows.
void allow_automation(WebKitWebContext* context);

}  // namespace platform::webview::detail
