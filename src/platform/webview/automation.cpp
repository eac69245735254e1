// Runs under WebDriver (the window tests): the automation session asks for
// the windows instead of the start list.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

#include "platform/webview/internal.h"

namespace platform::webview::detail {

namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer) {
    // A session that starts while window "main" is still there (the one
    // before it ended, say when the page crashed) takes that window over.
    constexpr const char* kAdopted = "kestrova-adopted-main";
    if (!g_object_get_data(G_OBJECT(session), kAdopted)) {
        g_object_set_data(G_OBJECT(session), kAdopted, GINT_TO_POINTER(1));
        if (Window* main = find_window("main")) return main->view;
    }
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

}  // namespace

void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace platform::webview::detail

namespace platform::webview {

bool automation_requested() {
    const char* v = std::getenv("VLX_AUTOMATION");
    return v && *v && std::string_view(v) != "0";
}

}  // namespace platform::webview
