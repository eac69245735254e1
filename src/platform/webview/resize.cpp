// Resizing windows without a system frame: the view's outermost pixels act
// as the frame's edges.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "platform/webview/internal.h"

namespace platform::webview::detail {

namespace {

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

}  // namespace

void allow_frameless_resizing(WebKitWebView* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), nullptr);
}

}  // namespace platform::webview::detail
