// The application: GTK and the web context set up, the start windows, the
// main loop, and the restart.

#include "platform/webview/webview.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "platform/webview/internal.h"

namespace platform::webview {

namespace detail {

// Null until run() has filled in the configuration, the worker and the automation flag; code that
// may be called earlier tests it first.
App* g_app = nullptr;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Called by the thread that owns the default context, fn runs at once, before this returns; from
// another thread while the main loop runs, it is queued. The boxed copy is deleted by the destroy
// notify, after the single run.
void post_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The pointer leads into g_app->windows and holds only while the window exists, so queued work
// should carry the label and look it up again.
Window* find_window(const std::string& label) {
    if (!g_app) return nullptr;
    auto it = g_app->windows.find(label);
    return it == g_app->windows.end() ? nullptr : &it->second;
}

Window* window_of_view(WebKitWebView* view) {
    if (!g_app) return nullptr;
    for (auto& [label, w] : g_app->windows)
        if (w.view == view) return &w;
    return nullptr;
}

bool is_own_origin(const char* uri) {
    if (!uri) return false;
    const std::string_view u(uri);
    const std::string origin(kOrigin);
    return u.size() >= origin.size() && u.substr(0, origin.size()) == origin &&
           (u.size() == origin.size() || u[origin.size()] == '/');
}

double scale_of(const Window& w) {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
}

void run_setup_once() {
    if (g_app->setup_done) return;
    // Set before the call, so that a setup which comes back here does not run twice.
    g_app->setup_done = true;
    if (g_app->config.setup) g_app->config.setup();
}

namespace {

/// The window icon from the page table's PNG, at 32 x 32 pixels.
void set_default_icon(const AssetTable& assets) {
    for (const auto& e : assets) {
        if (e.path != "/icons/icon.png") continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return;
        const bool loaded = gdk_pixbuf_loader_write(loader, e.data, e.size, nullptr);
        // The close stands first so that it runs even after a failed write, as a loader must be
        // closed before its last reference goes.
        if (gdk_pixbuf_loader_close(loader, nullptr) && loaded) {
            // Borrowed from the loader and so not released here; only the scaled copy is ours to
            // free.
            if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
                GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
                if (icon) {
                    gtk_window_set_default_icon(icon);
                    g_object_unref(icon);
                }
            }
        }
        g_object_unref(loader);
        return;
    }
}

}  // namespace

}  // namespace detail

using namespace detail;

common::Result<int> run(AppConfig config, int argc, char** argv) {
    // Never destroyed: detached IPC threads may still be finishing a call
    // while the process exits.
    static App& app = *new App();
    // Kept before GTK takes its own options out, for the restart.
    for (int i = 0; i < argc; ++i) app.argv.emplace_back(argv[i]);
    // Placing windows needs X11; Wayland forbids it.
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(&argc, &argv)) return common::Result<int>::failure("cannot open a display (GTK could not start)");

    app.config = std::move(config);
    set_default_icon(app.config.assets);
    start_ipc_worker(app);
    app.automation = automation_requested();
    g_app = &app;

    // The web context must exist before any JavaScript context of this
    // process, or page loads hang.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/kestrova/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/kestrova/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    app.context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference.
    g_object_unref(manager);
    register_page_scheme(app.context);

    // Under automation the start windows are not built and setup is not run at this point; only
    // the context is prepared before the main loop starts.
    if (app.automation) {
        allow_automation(app.context);
    } else {
        for (const auto& a : app.config.windows) {
            if (auto st = create_window_on_main(a); !st) return common::Result<int>::failure(st.message());
        }
        run_setup_once();
    }
    gtk_main();
    return 0;
}

common::Status restart() {
    if (!g_app || g_app->argv.empty()) return common::Status::failure("the application is not running");
    std::vector<char*> args;
    // These point into the strings of app.argv, which must stay unchanged until execv has copied
    // them; execv also needs the closing null.
    for (auto& a : g_app->argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execv discards unwritten stdio buffers along with the old process image, so they are written
    // out first.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", args.data());
    return common::Status::failure("restart failed: " + common::os_error_text(errno));
}

}  // namespace platform::webview
