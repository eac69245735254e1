// Commands from the pages and their answers, the worker they run on, and
// events to the pages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/release.h"
#include "platform/webview/internal.h"

namespace platform::webview {

namespace detail {

using json = nlohmann::json;

/// Runs queued jobs one at a time in arrival order.
class Worker {
public:
    // The thread is detached and loop() never returns, so a Worker must live until the process
    // ends; destroying one would pull the mutex and the queue from under the running thread.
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
                // The predicate is checked before sleeping and after each wake-up, so a job posted
                // while the last one was running is not missed, and a spurious wake-up does not
                // reach front() on an empty queue.
                m_cv.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Run without the lock, so post() does not have to wait for a slow command.
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    // Declared last because members are built in this order: the thread enters loop() at once and
    // needs the mutex, the condition variable and the queue to exist already.
    std::thread m_thread;
};

void start_ipc_worker(App& app) { app.worker = new Worker(); }

namespace {

// ---- Answers to the page ----

void reply_json(WebKitScriptMessageReply* reply, JSCContext* ctx, const json& value) {
    const std::string text = common::dump_compact_json(value, true);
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
        // gboolean is an int; without the cast the answer would be the number 1 or 0 instead of
        // true or false.
        return IpcAnswer::of_json(static_cast<bool>(gtk_window_is_maximized(w.window)));
    } else if (name == "is_fullscreen") {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        return IpcAnswer::of_json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
    } else if (name == "set_fullscreen") {
        // Checked before get<bool>(), which throws on another type: this runs straight from the
        // signal handler, outside the try block of run_app_command.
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

// The grant is looked up under the full name, prefix included, and before the name is known to
// exist, so an unknown command without a grant reads "not allowed" rather than "not found". For
// "plugin:window|minimize" the 14 characters of the prefix are cut off and window_command gets
// "minimize".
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

}  // namespace

// Runs the handler off the caller's thread and passes its answer to done on that same thread. Both
// callers therefore have done go through post_main before it touches WebKit objects. The caller
// does not wait for the command.
void run_app_command(IpcCall call, std::function<void(IpcAnswer)> done) {
    auto job = [call = std::move(call), done = std::move(done)]() {
        // What the command left to free waits until its answer is handed on.
        common::AnswerScope answering;
        IpcAnswer answer;
        try {
            answer = g_app->config.invoke ? g_app->config.invoke(call) : IpcAnswer::no_such_command();
        } catch (const std::exception& e) {
            // Left uncaught at the top of a thread, the exception would terminate the program.
            answer = IpcAnswer::reject(std::string("Internal error: ") + e.what());
        }
        done(std::move(answer));
    };
    // A listed command gets a new thread per call, so such calls may overlap and finish in any
    // order. The others share the worker: with A posted before B, B starts only after A has handed
    // on its answer.
    if (g_app->config.async_commands.count(call.command)) {
        std::thread(std::move(job)).detach();
    } else {
        g_app->worker->post(std::move(job));
    }
}

// Each path either answers the reply or leaves that to a posted job, and returns TRUE to tell
// WebKit the message was handled. Layer commands are answered right here on the main thread, since
// they call GTK.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    Window* w = window_of_view(view);
    JSCContext* ctx = jsc_value_get_context(value);
    // The view's present address is tested for each message, so a window that has moved on to
    // another origin is refused even though its view is known.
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
    // A missing args counts as {}, but an explicit null is kept and refused.
    json args = message.value("args", json::object());
    if (!args.is_object()) {
        webkit_script_message_reply_return_error_message(reply, "IPC arguments must be an object");
        return TRUE;
    }
    if (command.rfind("plugin:", 0) == 0) {
        reply_answer(reply, ctx, command, layer_command(*w, command, args));
        return TRUE;
    }
    // WebKit lends the reply and the context for this call only, while the answer comes later; the
    // references taken here are given back in the posted job once the reply is sent.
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

}  // namespace detail

using namespace detail;

bool is_granted(const std::vector<WindowGrant>& grants, std::string_view label, std::string_view command) {
    for (const auto& g : grants)
        if (g.label == label && g.commands.count(std::string(command))) return true;
    return false;
}

common::Status emit(const std::string& event, const nlohmann::json& payload) {
    // Both parts are dumped as JSON with non-ASCII escaped, so they can stand in the script as
    // literals, and invalid UTF-8 is replaced instead of throwing. Event "saved" with payload
    // {"n":1} ends in dispatch("saved",{"n":1}); and a page without the bridge object skips the
    // call.
    const std::string script = "window.__HOST_INTERNALS__ && window.__HOST_INTERNALS__.dispatch(" +
                               json(event).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
                               payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    return on_main([&]() -> common::Status {
        if (!g_app) return common::Status::failure("the application is not running");
        for (auto& [label, w] : g_app->windows) {
            if (!is_own_origin(webkit_web_view_get_uri(w.view))) continue;
            // No callback is given: success means the script was handed to the views, not that a
            // listener ran.
            webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return {};
    });
}

}  // namespace platform::webview
