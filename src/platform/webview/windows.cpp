// Building a window: its web view, the bridge injected into its pages, the
// limits on where those pages may go, and its end. A close request (the
// window manager's, or gtk_window_close) first asks the page, which may
// save its work; the window closes when the page agrees, or after a bound
// so that a hung page still closes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>

#include "platform/webview/bridge_source.h"
#include "platform/webview/internal.h"

namespace platform::webview::detail {

namespace {

using json = nlohmann::json;

// Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to the default
// handling, which is also where response decisions go. Requests for a new window are dropped
// whatever their address.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // This cast holds for navigation actions, not for response decisions, so it must stay
        // inside the type test.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // Subframes may show about:blank and blob: documents of the page itself.
        const bool own = is_own_origin(uri) || (uri && (g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:kestrova://localhost/")));
        if (!own) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// WebKit takes a null view as a refusal, so a page's window.open gets no window even if a request
// comes this far.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's answer to a close request: false keeps the window open. A page
// without a handler, or one that fails, lets it close.
constexpr const char* kAskPageToClose = R"JS(
  const ask = window.__VLX_ON_CLOSE_REQUEST__;
  if (typeof ask !== 'function') return true;
  try { return (await ask()) !== false; } catch (e) { return true; }
)JS";
// Longer than the page's own bound on its save.
constexpr guint kCloseAnswerBoundMs = 6000;
// The number of the close request the window waits on (0: none).
constexpr const char* kPendingClose = "kestrova-pending-close";

// Each close request has two copies of this, one owned by the page's answer and one by the timer.
// They hold a label instead of a pointer because the window may be destroyed before either runs.
// The number tells this request from a later one, even one for a new window that reuses the label.
struct CloseRequest {
    std::string label;
    guint number = 0;
};

// GLib returns null for data that was not set, which reads as 0, meaning no request is pending.
guint pending_close(GtkWindow* window) {
    return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kPendingClose));
}

// Ends the wait for a close request; true when the window still waited on it.
bool settle_close(const CloseRequest& request) {
    Window* w = find_window(request.label);
    // Whichever callback comes first clears the number, so the other finds a mismatch and does
    // nothing. A stale timer is harmless too: if request 1 is refused and request 2 starts before
    // its bound, the timer of 1 sees 2 and leaves that wait alone.
    if (!w || pending_close(w->window) != request.number) return false;
    g_object_set_data(G_OBJECT(w->window), kPendingClose, nullptr);
    return true;
}

// Takes ownership of the request, so it is freed on each path. Only a boolean false keeps the
// window; a script error or a value of another type lets it close.
void on_close_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CloseRequest> request(static_cast<CloseRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool stay = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    // settle_close must run before stay is tested. Otherwise a refusal would leave the number
    // pending, and the timer would later close the window the page wanted to keep.
    if (!settle_close(*request) || stay) return;
    // Destroying emits no delete-event, so the page is not asked a second time; on_window_destroy
    // does the bookkeeping.
    if (Window* w = find_window(request->label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// The timer is not cancelled when the page answers. It fires once for each request, and
// settle_close decides whether there is still anything to end.
gboolean on_close_bound(gpointer data) {
    std::unique_ptr<CloseRequest> request(static_cast<CloseRequest*>(data));
    if (settle_close(*request)) {
        if (Window* w = find_window(request->label)) gtk_widget_destroy(GTK_WIDGET(w->window));
    }
    return G_SOURCE_REMOVE;
}

// TRUE stops GTK from destroying the window at once, leaving that to the answer or the timer.
// FALSE, for a window no longer registered, lets the default destruction go ahead.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    const auto* label = static_cast<const std::string*>(data);
    Window* w = find_window(*label);
    if (!w) return FALSE;
    // A second request while the page is asked waits for the same answer.
    if (pending_close(w->window) != 0) return TRUE;
    static guint s_next_request = 0;
    // Zero is reserved for no request, so it is skipped when the counter wraps: after 4294967295
    // the next number is 1.
    const guint number = ++s_next_request == 0 ? ++s_next_request : s_next_request;
    g_object_set_data(G_OBJECT(widget), kPendingClose, GUINT_TO_POINTER(number));
    // Both callbacks delete their request, hence a separate allocation for each.
    webkit_web_view_call_async_javascript_function(w->view, kAskPageToClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_close_answer, new CloseRequest{*label, number});
    g_timeout_add(kCloseAnswerBoundMs, on_close_bound, new CloseRequest{*label, number});
    return TRUE;
}

gboolean on_view_close(WebKitWebView* view, gpointer) {
    // A page that calls window.close() has already decided, so the window is destroyed without the
    // question on_delete would ask.
    if (Window* w = window_of_view(view)) gtk_widget_destroy(GTK_WIDGET(w->window));
    return TRUE;
}

// GTK also sends this event when a window moves, so the size reported may be unchanged. It is
// converted to device pixels: 800 at scale 2 is sent as 1600. FALSE lets GTK go on with its own
// handling.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    Window* w = find_window(*label);
    if (w) {
        const double s = scale_of(*w);
        (void)emit("host://resize/" + *label, json{{"width", static_cast<int>(event->width * s)},
                                                   {"height", static_cast<int>(event->height * s)}});
    }
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    // This handler frees its own label, unlike the delete and configure handlers, whose labels are
    // freed when their signal connections go.
    std::unique_ptr<std::string> label(static_cast<std::string*>(data));
    if (!g_app) return;
    // The entry goes before the callback, which therefore no longer finds the window. The test for
    // the last window comes after it, so a window opened by the callback keeps the main loop
    // running.
    g_app->windows.erase(*label);
    if (g_app->config.on_window_event) g_app->config.on_window_event(*label, WindowEventKind::Destroyed);
    if (g_app->windows.empty()) gtk_main_quit();
}

std::string bridge_for(const std::string& label) {
    std::string text(bridge_source());
    const std::string marker = "__KESTROVA_WINDOW_LABEL__";
    const auto at = text.find(marker);
    // dump writes the label as a quoted, escaped literal, so main becomes "main" with its quotes
    // and a quote inside a label cannot end the string. Only the first marker is replaced.
    if (at != std::string::npos) text.replace(at, marker.size(), json(label).dump());
    // Only pages of the application's own origin get the bridge.
    return "if (location.protocol === 'kestrova:' && location.host === 'localhost') {\n" + text + "\n}\n";
}

}  // namespace

// Must run on the main loop, as create_window arranges. A duplicate label is refused before
// anything is allocated.
common::Status create_window_on_main(const WindowAttributes& a) {
    if (find_window(a.label)) return common::Status::failure("a window with label `" + a.label + "` already exists");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string script = bridge_for(a.label);
    // Injection at document start puts the bridge in place before the page's own scripts run, and
    // only in the top frame.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrova", nullptr)) {
        g_object_unref(ucm);
        return common::Status::failure("could not register the IPC handler");
    }
    // These properties can be set only during construction, so they cannot move to setters below.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->context, "user-content-manager", ucm,
                                              "is-controlled-by-automation", g_app->automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    // The view holds its own reference to the manager, which keeps it valid after the unref. The
    // signal detail must match the handler name registered above.
    g_signal_connect(ucm, "script-message-with-reply-received::kestrova", G_CALLBACK(on_script_message), view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // The variable's presence alone counts, even with an empty value.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VLX_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    allow_frameless_resizing(view);
    watch_page_process(view);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), a.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), a.width, a.height);
    gtk_window_set_decorated(GTK_WINDOW(win), a.decorations);
    gtk_window_set_resizable(GTK_WINDOW(win), a.resizable);
    if (a.min_width > 0 || a.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = a.min_width;
        geometry.min_height = a.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (a.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // No file drops: the pages handle none.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    // The window is registered before it is realized and loaded, because the handlers look it up
    // by label. Each handler gets its own copy of the label, since their lifetimes differ.
    g_app->windows[a.label] = Window{a.label, GTK_WINDOW(win), view, a};
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), new std::string(a.label));
    g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), new std::string(a.label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
    g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), new std::string(a.label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
    // Creates the GdkWindow without showing anything, so the monitor can be asked for before show.
    gtk_widget_realize(win);
    // The slash is added here, so the url is a path within the application's origin without a
    // leading one.
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + a.url).c_str());
    return {};
}

}  // namespace platform::webview::detail
