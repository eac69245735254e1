#include "platform/webview/webview.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/json_reader.h"
#include "common/text.h"
#include "platform/webview/bridge_source.h"

namespace platform::webview {

namespace {

using json = nlohmann::json;

struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowAttributes attributes;
};

/// Runs queued jobs one at a time in arrival order.
class Worker {
public:
    Worker() : m_thread([this] { loop(); }) { m_thread.detach(); }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_cv.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::thread m_thread;
};

struct App {
    AppConfig config;
    WebKitWebContext* context = nullptr;
    std::map<std::string, Window> windows;  // main thread only
    std::vector<std::string> argv;
    bool automation = false;
    bool setup_done = false;
    Worker* worker = nullptr;
};

App* g_app = nullptr;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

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

common::Status missing(const std::string& label) {
    return common::Status::failure("Window not found: " + label);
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

Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    return Monitor{model ? model : "", g.x * scale, g.y * scale, g.width * scale, g.height * scale,
                   static_cast<double>(scale)};
}

// ---- Answers to the page ----

void reply_json(WebKitScriptMessageReply* reply, JSCContext* ctx, const json& value) {
    const std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

void reply_answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& command, const IpcAnswer& a) {
    switch (a.kind) {
        case IpcAnswer::Kind::Json: reply_json(reply, ctx, a.value); break;
        case IpcAnswer::Kind::Bytes:
            webkit_script_message_reply_return_error_message(reply, "Byte answers travel through the page scheme");
            break;
        case IpcAnswer::Kind::Reject: webkit_script_message_reply_return_error_message(reply, a.error.c_str()); break;
        case IpcAnswer::Kind::NoSuchCommand:
            webkit_script_message_reply_return_error_message(reply, ("Command " + command + " not found").c_str());
            break;
    }
}

/// Runs the application's handler off the main thread: in order on the one
/// worker, or on its own thread for the commands declared asynchronous.
void run_app_command(IpcCall call, std::function<void(IpcAnswer)> done) {
    auto job = [call = std::move(call), done = std::move(done)]() {
        IpcAnswer answer;
        try {
            answer = g_app->config.invoke ? g_app->config.invoke(call) : IpcAnswer::no_such_command();
        } catch (const std::exception& e) {
            answer = IpcAnswer::reject(std::string("Internal error: ") + e.what());
        }
        done(std::move(answer));
    };
    if (g_app->config.async_commands.count(call.command)) {
        std::thread(std::move(job)).detach();
    } else {
        g_app->worker->post(std::move(job));
    }
}

// ---- The layer's own window and event commands ----

IpcAnswer window_command(Window& w, std::string_view name, const json& args) {
    const auto value = args.is_object() ? args.value("value", json()) : json();
    if (name == "minimize") gtk_window_iconify(w.window);
    else if (name == "maximize") gtk_window_maximize(w.window);
    else if (name == "unmaximize") gtk_window_unmaximize(w.window);
    else if (name == "toggle_maximize") {
        if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
        else gtk_window_maximize(w.window);
    } else if (name == "close") {
        (void)close(w.label);
    } else if (name == "is_maximized") {
        return IpcAnswer::of_json(static_cast<bool>(gtk_window_is_maximized(w.window)));
    } else if (name == "is_fullscreen") {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        return IpcAnswer::of_json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
    } else if (name == "set_fullscreen") {
        if (!value.is_boolean()) return IpcAnswer::reject("invalid args `value` for command `set_fullscreen`");
        (void)set_fullscreen(w.label, value.get<bool>());
    } else if (name == "set_title") {
        if (!value.is_string()) return IpcAnswer::reject("invalid args `value` for command `set_title`");
        gtk_window_set_title(w.window, value.get<std::string>().c_str());
    } else if (name == "start_dragging") {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        // The press reaches us after a trip through the page; a button let
        // go by then would leave the window stuck to the pointer.
        GdkModifierType buttons = GdkModifierType(0);
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window)))
            gdk_device_get_state(pointer, gw, nullptr, &buttons);
        if (buttons & GDK_BUTTON1_MASK) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
        }
    } else {
        return IpcAnswer::reject("Command plugin:window|" + std::string(name) + " not found");
    }
    return IpcAnswer::of_json(nullptr);
}

IpcAnswer layer_command(Window& w, const std::string& command, const json& args) {
    if (!is_granted(g_app->config.grants, w.label, command))
        return IpcAnswer::reject(command + " not allowed on window \"" + w.label + "\"");
    constexpr std::string_view kWindow = "plugin:window|";
    if (command.rfind(kWindow, 0) == 0) return window_command(w, std::string_view(command).substr(kWindow.size()), args);
    if (command == "plugin:event|emit") {
        const auto event = args.is_object() ? args.value("event", json()) : json();
        if (!event.is_string()) return IpcAnswer::reject("invalid args `event` for command `emit`");
        const auto st = emit(event.get<std::string>(), args.value("payload", json()));
        return st ? IpcAnswer::of_json(nullptr) : IpcAnswer::reject(st.message());
    }
    return IpcAnswer::reject("Command " + command + " not found");
}

// ---- Signal handlers ----

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    Window* w = window_of_view(view);
    JSCContext* ctx = jsc_value_get_context(value);
    if (!w || !is_own_origin(webkit_web_view_get_uri(view))) {
        webkit_script_message_reply_return_error_message(reply, "IPC is only available to the application's pages");
        return TRUE;
    }
    json message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = common::parse_json(text ? text : "").value_or(json());
        g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "Malformed IPC message");
        return TRUE;
    }
    std::string command = message["cmd"].get<std::string>();
    json args = message.value("args", json::object());
    if (!args.is_object()) {
        webkit_script_message_reply_return_error_message(reply, "IPC arguments must be an object");
        return TRUE;
    }
    if (command.rfind("plugin:", 0) == 0) {
        reply_answer(reply, ctx, command, layer_command(*w, command, args));
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    run_app_command(IpcCall{w->label, command, std::move(args)}, [reply, ctx, command](IpcAnswer answer) {
        post_main([reply, ctx, command, answer = std::move(answer)] {
            reply_answer(reply, ctx, command, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    });
    return TRUE;
}

void finish_scheme_bytes(WebKitURISchemeRequest* request, int status, const std::string& type, GBytes* gbytes) {
    const gsize size = g_bytes_get_size(gbytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Error");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Headers replace what set_content_type gave, so they carry the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_scheme(WebKitURISchemeRequest* request, int status, const std::string& type, std::string bytes) {
    auto* owned = new std::string(std::move(bytes));
    finish_scheme_bytes(request, status, type,
                        g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        auto part = query.substr(0, amp);
        const auto eq = part.find('=');
        if (part.substr(0, eq) == key && eq != std::string_view::npos) {
            std::string raw(part.substr(eq + 1));
            std::replace(raw.begin(), raw.end(), '+', ' ');
            gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
            std::string out = decoded ? decoded : "";
            g_free(decoded);
            return out;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin(kOrigin);
    if (uri.rfind(origin, 0) != 0) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string rest = uri.substr(origin.size());
    if (rest.empty()) rest = "/";
    constexpr std::string_view kIpc = "/__ipc/";
    if (rest.rfind(kIpc, 0) == 0) {
        Window* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
        if (!w || !is_own_origin(webkit_web_view_get_uri(w->view))) {
            finish_scheme(request, 403, "text/plain", "IPC is only available to the application's pages");
            return;
        }
        const auto q = rest.find('?');
        gchar* cmd = g_uri_unescape_string(rest.substr(kIpc.size(), q - kIpc.size()).c_str(), nullptr);
        std::string command = cmd ? cmd : "";
        g_free(cmd);
        json args = q == std::string::npos
                        ? json::object()
                        : common::parse_json(query_value(std::string_view(rest).substr(q + 1), "args")).value_or(json());
        if (args.is_null()) args = json::object();
        if (!args.is_object()) {
            finish_scheme(request, 400, "text/plain", "IPC arguments must be an object");
            return;
        }
        g_object_ref(request);
        run_app_command(IpcCall{w->label, command, std::move(args)}, [request, command](IpcAnswer a) {
            post_main([request, command, a = std::move(a)]() mutable {
                switch (a.kind) {
                    case IpcAnswer::Kind::Bytes: finish_scheme(request, 200, "application/octet-stream", std::move(a.bytes)); break;
                    case IpcAnswer::Kind::Json:
                        finish_scheme(request, 200, "application/json",
                                      a.value.dump(-1, ' ', false, json::error_handler_t::replace));
                        break;
                    case IpcAnswer::Kind::Reject: finish_scheme(request, 500, "text/plain", a.error); break;
                    case IpcAnswer::Kind::NoSuchCommand:
                        finish_scheme(request, 404, "text/plain", "Command " + command + " not found");
                        break;
                }
                g_object_unref(request);
            });
        });
        return;
    }
    const auto asset = lookup_asset(g_app->config.assets, rest);
    if (!asset) {
        finish_scheme(request, 404, "text/plain", "Not found");
        return;
    }
    // The page table lives as long as the program: answered without a copy.
    finish_scheme_bytes(request, 200, asset->content_type, g_bytes_new_static(asset->bytes.data(), asset->bytes.size()));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_view_close(WebKitWebView* view, gpointer) {
    if (Window* w = window_of_view(view)) gtk_widget_destroy(GTK_WIDGET(w->window));
    return TRUE;
}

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
    std::unique_ptr<std::string> label(static_cast<std::string*>(data));
    if (!g_app) return;
    g_app->windows.erase(*label);
    if (g_app->config.on_window_event) g_app->config.on_window_event(*label, WindowEventKind::Destroyed);
    if (g_app->windows.empty()) gtk_main_quit();
}

// ---- Resizing windows without a system frame ----

// Thin, so the page's scroll bar at the right edge stays easy to grab.
constexpr int kResizeEdge = 3;  // logical pixels along each edge

/// The edge of an unframed, resizable, unmaximized window that the point
/// (in window coordinates) lies on.
std::optional<GdkWindowEdge> resize_edge(GtkWindow* window, double x, double y) {
    if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) || gtk_window_is_maximized(window))
        return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const bool left = x < kResizeEdge, right = x >= width - kResizeEdge;
    const bool top = y < kResizeEdge, bottom = y >= height - kResizeEdge;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* edge_cursor(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
    }
    return "default";
}

// Runs before the web view's own handler: a press on an edge resizes the
// window instead of reaching the page.
gboolean on_view_button_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return FALSE;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, top, static_cast<int>(event->x), static_cast<int>(event->y), &x, &y);
    const auto edge = resize_edge(GTK_WINDOW(top), x, y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(top), *edge, 1, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    GdkWindow* gw = gtk_widget_get_window(view);
    if (!GTK_IS_WINDOW(top) || !gw) return FALSE;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, top, static_cast<int>(event->x), static_cast<int>(event->y), &x, &y);
    const auto edge = resize_edge(GTK_WINDOW(top), x, y);
    static bool on_edge = false;
    if (edge) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), edge_cursor(*edge));
        gdk_window_set_cursor(gw, cursor);
        if (cursor) g_object_unref(cursor);
        on_edge = true;
        return TRUE;
    }
    if (on_edge) {
        // The page sets its own cursor again on its next change.
        gdk_window_set_cursor(gw, nullptr);
        on_edge = false;
    }
    return FALSE;
}

std::string bridge_for(const std::string& label) {
    std::string text(bridge_source());
    const std::string marker = "__KESTROVA_WINDOW_LABEL__";
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), json(label).dump());
    // Only pages of the application's own origin get the bridge.
    return "if (location.protocol === 'kestrova:' && location.host === 'localhost') {\n" + text + "\n}\n";
}

common::Status create_window_on_main(const WindowAttributes& a) {
    if (find_window(a.label)) return common::Status::failure("a window with label `" + a.label + "` already exists");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string script = bridge_for(a.label);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrova", nullptr)) {
        g_object_unref(ucm);
        return common::Status::failure("could not register the IPC handler");
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->context, "user-content-manager", ucm,
                                              "is-controlled-by-automation", g_app->automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    g_signal_connect(ucm, "script-message-with-reply-received::kestrova", G_CALLBACK(on_script_message), view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VLX_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), nullptr);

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

    g_app->windows[a.label] = Window{a.label, GTK_WINDOW(win), view, a};
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), new std::string(a.label));
    g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), new std::string(a.label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
    gtk_widget_realize(win);
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + a.url).c_str());
    return {};
}

void run_setup_once() {
    if (g_app->setup_done) return;
    g_app->setup_done = true;
    if (g_app->config.setup) g_app->config.setup();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    std::string label = "main";
    WindowAttributes attributes;
    for (const auto& a : g_app->config.windows)
        if (a.label == "main") attributes = a;
    if (attributes.label.empty()) attributes.label = "main";
    // WebDriver may ask for further windows; they get numbered labels.
    for (int n = 2; find_window(attributes.label); ++n) attributes.label = label + "-" + std::to_string(n);
    if (!create_window_on_main(attributes)) return nullptr;
    Window* w = find_window(attributes.label);
    if (attributes.label == "main") run_setup_once();
    else gtk_widget_show(GTK_WIDGET(w->window));
    return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kestrova");
    webkit_application_info_set_version(info, 2, 0, 5);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

/// The window icon from the page table's PNG, at 32 x 32 pixels.
void set_default_icon(const AssetTable& assets) {
    for (const auto& e : assets) {
        if (e.path != "/icons/icon.png") continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return;
        const bool loaded = gdk_pixbuf_loader_write(loader, e.data, e.size, nullptr);
        if (gdk_pixbuf_loader_close(loader, nullptr) && loaded) {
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

bool automation_requested() {
    const char* v = std::getenv("VLX_AUTOMATION");
    return v && *v && std::string_view(v) != "0";
}

}  // namespace

bool is_granted(const std::vector<WindowGrant>& grants, std::string_view label, std::string_view command) {
    for (const auto& g : grants)
        if (g.label == label && g.commands.count(std::string(command))) return true;
    return false;
}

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
    app.worker = new Worker();
    app.automation = automation_requested();
    g_app = &app;

    // The web context must exist before any JavaScript context of this
    // process, or page loads hang.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/kestrova/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/kestrova/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    app.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(app.context, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    if (app.automation) {
        webkit_web_context_set_automation_allowed(app.context, TRUE);
        g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    } else {
        for (const auto& a : app.config.windows) {
            if (auto st = create_window_on_main(a); !st) return common::Result<int>::failure(st.message());
        }
        run_setup_once();
    }
    gtk_main();
    return 0;
}

bool has_window(const std::string& label) {
    return on_main([&] { return find_window(label) != nullptr; });
}

common::Status create_window(const WindowAttributes& attributes) {
    return on_main([&] { return create_window_on_main(attributes); });
}

std::optional<Monitor> current_monitor(const std::string& label) {
    return on_main([&]() -> std::optional<Monitor> {
        Window* w = find_window(label);
        if (!w) return std::nullopt;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
        if (!gw) return std::nullopt;
        GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
        if (!m) return std::nullopt;
        return to_monitor(m);
    });
}

std::optional<Monitor> primary_monitor() {
    return on_main([]() -> std::optional<Monitor> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        // A plain X server (Xvfb) names no primary monitor.
        if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return std::nullopt;
        return to_monitor(m);
    });
}

std::vector<Monitor> monitors() {
    return on_main([] {
        std::vector<Monitor> out;
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return out;
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
        return out;
    });
}

common::Status set_min_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        const double s = scale_of(*w);
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(width / s);
        geometry.min_height = static_cast<int>(height / s);
        gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        return {};
    });
}

common::Status set_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        const double s = scale_of(*w);
        const int lw = std::max(1, static_cast<int>(std::min<double>(width / s, 1 << 20)));
        const int lh = std::max(1, static_cast<int>(std::min<double>(height / s, 1 << 20)));
        gtk_window_set_default_size(w->window, lw, lh);
        gtk_window_resize(w->window, lw, lh);
        return {};
    });
}

common::Status set_position(const std::string& label, std::int32_t x, std::int32_t y) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        const double s = scale_of(*w);
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        gtk_window_move(w->window, static_cast<int>(x / s), static_cast<int>(y / s));
        return {};
    });
}

common::Result<std::pair<int, int>> outer_size(const std::string& label) {
    return on_main([&]() -> common::Result<std::pair<int, int>> {
        Window* w = find_window(label);
        if (!w) return common::Error{"Window not found: " + label};
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        const double s = scale_of(*w);
        return std::pair<int, int>{static_cast<int>(width * s), static_cast<int>(height * s)};
    });
}

common::Status center(const std::string& label) {
    const auto monitor = current_monitor(label);
    const auto size = outer_size(label);
    if (!monitor || !size) {
        return on_main([&]() -> common::Status {
            Window* w = find_window(label);
            if (!w) return missing(label);
            gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
            return {};
        });
    }
    const int x = monitor->x + std::max(0, (monitor->width - size->first) / 2);
    const int y = monitor->y + std::max(0, (monitor->height - size->second) / 2);
    return set_position(label, x, y);
}

common::Status show(const std::string& label) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        gtk_widget_show(GTK_WIDGET(w->window));
        return {};
    });
}

common::Status unminimize(const std::string& label) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        gtk_window_deiconify(w->window);
        return {};
    });
}

common::Status focus(const std::string& label) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        gtk_window_present(w->window);
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        return {};
    });
}

common::Status close(const std::string& label) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        // Destroyed from the loop, never inside a handler of its own view.
        GtkWidget* widget = GTK_WIDGET(w->window);
        g_idle_add([](gpointer p) -> gboolean {
            gtk_window_close(GTK_WINDOW(p));
            return G_SOURCE_REMOVE;
        }, widget);
        return {};
    });
}

common::Status set_fullscreen(const std::string& label, bool on) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        if (on) gtk_window_fullscreen(w->window);
        else gtk_window_unfullscreen(w->window);
        return {};
    });
}

common::Status set_content_protected(const std::string& label, bool on) {
    if (!has_window(label)) return missing(label);
    if (!on) return {};  // unprotected is the only state X11 has
    return common::Status::failure("Screen-capture protection is not supported on this system (X11).");
}

common::Status emit(const std::string& event, const nlohmann::json& payload) {
    const std::string script = "window.__HOST_INTERNALS__ && window.__HOST_INTERNALS__.dispatch(" +
                               json(event).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
                               payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    return on_main([&]() -> common::Status {
        if (!g_app) return common::Status::failure("the application is not running");
        for (auto& [label, w] : g_app->windows) {
            if (!is_own_origin(webkit_web_view_get_uri(w.view))) continue;
            webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return {};
    });
}

common::Status restart() {
    if (!g_app || g_app->argv.empty()) return common::Status::failure("the application is not running");
    std::vector<char*> args;
    for (auto& a : g_app->argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", args.data());
    return common::Status::failure("restart failed: " + common::os_error_text(errno));
}

}  // namespace platform::webview
