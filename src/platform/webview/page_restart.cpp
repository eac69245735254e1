// A page whose web process ended (a crash, the memory limit) comes back: the
// window loads its page again with the reason in the address, and backs off
// when the page keeps dying (crash_policy.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/webview/internal.h"

namespace platform::webview::detail {

namespace {

const char* action_text(AfterPageEnd next) {
    switch (next) {
        case AfterPageEnd::Reload: return "reloading its page";
        case AfterPageEnd::PageMessage: return "it ended again soon after a restart; showing the page's message";
        case AfterPageEnd::PlainMessage: return "it ended again soon after a restart; showing a plain message";
        case AfterPageEnd::Nothing: break;
    }
    return "it keeps ending; leaving it";
}

void restart_page(const std::string& label, PageEnd end) {
    Window* w = find_window(label);
    if (!w) return;
    const AfterPageEnd next = after_page_end(w->crashes, std::chrono::steady_clock::now());
    std::fprintf(stderr, "kestrova: the page of window \"%s\" ended (%s); %s\n", label.c_str(),
                 end == PageEnd::OutOfMemory ? "out of memory" : "crashed", action_text(next));
    const std::string root = std::string(kOrigin) + "/";
    switch (next) {
        case AfterPageEnd::Reload:
        case AfterPageEnd::PageMessage: {
            const std::string url = root + restarted_url(w->attributes.url, end, next == AfterPageEnd::PageMessage);
            webkit_web_view_load_uri(w->view, url.c_str());
            break;
        }
        case AfterPageEnd::PlainMessage:
            webkit_web_view_load_html(w->view, plain_stopped_page(w->attributes.url, end).c_str(), root.c_str());
            break;
        case AfterPageEnd::Nothing: break;
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Only this program could ask for that end, and it never does.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    Window* w = window_of_view(view);
    if (!w) return;
    const PageEnd end = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::OutOfMemory : PageEnd::Crashed;
    // Loaded after the signal has been handled, by label: the window may be
    // gone by then.
    post_main([label = w->label, end] { restart_page(label, end); });
}

}  // namespace

void watch_page_process(WebKitWebView* view) {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace platform::webview::detail
