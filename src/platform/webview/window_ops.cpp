// Window operations by label, callable from any thread: each runs on the
// main loop and is waited for.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/webview/internal.h"

namespace platform::webview {

using namespace detail;

namespace {

// Shared by the operations that return a Status, so an unknown label reads the same in each.
// outer_size builds the same text itself because it returns a Result.
common::Status missing(const std::string& label) {
    return common::Status::failure("Window not found: " + label);
}

// GDK gives monitor geometry in logical units; multiplying by the scale factor turns it into
// device pixels. With scale 2, a monitor at x 1920 that is 1920 wide comes out at x 3840 and 3840
// wide. The model may be null and then becomes an empty name.
Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    return Monitor{model ? model : "", g.x * scale, g.y * scale, g.width * scale, g.height * scale,
                   static_cast<double>(scale)};
}

}  // namespace

bool has_window(const std::string& label) {
    // Capturing by reference works only because on_main returns after the lambda has run; the
    // label must outlive it.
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
        // A widget has no GdkWindow until it is realized, so a window in that state has no current
        // monitor. center relies on this empty answer to choose its fallback.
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
        // Callers pass device pixels and GTK wants logical ones, so the values are divided by the
        // scale and truncated: 801 at scale 2 becomes 400.
        const double s = scale_of(*w);
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(width / s);
        geometry.min_height = static_cast<int>(height / s);
        // GTK reads just the fields named by the flag, here the minimum size; the zeroed rest of
        // the geometry is ignored.
        gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        return {};
    });
}

common::Status set_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        const double s = scale_of(*w);
        // The upper bound is applied while the value is still a double, since an unsigned width
        // such as 4294967295 would not fit an int; at scale 1 it becomes 1048576. The lower bound
        // turns 0 into 1, as GTK accepts only positive sizes in a resize.
        const int lw = std::max(1, static_cast<int>(std::min<double>(width / s, 1 << 20)));
        const int lh = std::max(1, static_cast<int>(std::min<double>(height / s, 1 << 20)));
        // The default size serves a window that has not been shown yet, the resize one that is
        // already on screen.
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
        // Drops a centring policy left by creation or by center, so that it does not compete with
        // the explicit position.
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        // Negative coordinates are valid, and the cast truncates toward zero: -101 at scale 2
        // becomes -50.
        gtk_window_move(w->window, static_cast<int>(x / s), static_cast<int>(y / s));
        return {};
    });
}

common::Result<std::pair<int, int>> outer_size(const std::string& label) {
    return on_main([&]() -> common::Result<std::pair<int, int>> {
        Window* w = find_window(label);
        if (!w) return common::Error{"Window not found: " + label};
        int width = 0, height = 0;
        // GTK reports the size without a frame drawn by the window manager, so the result, scaled
        // to device pixels, leaves that out too.
        gtk_window_get_size(w->window, &width, &height);
        const double s = scale_of(*w);
        return std::pair<int, int>{static_cast<int>(width * s), static_cast<int>(height * s)};
    });
}

// Each helper makes its own trip to the main loop, so the window can disappear between them;
// set_position then reports it as missing. The arithmetic is all in device pixels, which
// set_position converts back.
common::Status center(const std::string& label) {
    const auto monitor = current_monitor(label);
    const auto size = outer_size(label);
    // Without a monitor or a size, as for a window not yet realized, GTK's own centring policy is
    // used. An unknown label also lands here and fails in the lookup.
    if (!monitor || !size) {
        return on_main([&]() -> common::Status {
            Window* w = find_window(label);
            if (!w) return missing(label);
            gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
            return {};
        });
    }
    // The monitor's origin keeps the window on its own screen: origin 1920, width 1920 and a
    // window of 800 give 1920 + 560 = 2480. A window wider than the monitor starts at its left
    // edge instead of beyond it.
    const int x = monitor->x + std::max(0, (monitor->width - size->first) / 2);
    const int y = monitor->y + std::max(0, (monitor->height - size->second) / 2);
    return set_position(label, x, y);
}

common::Status show(const std::string& label) {
    return on_main([&]() -> common::Status {
        Window* w = find_window(label);
        if (!w) return missing(label);
        // Creation realizes the window but leaves it hidden, with its view already marked visible,
        // so showing the toplevel is enough.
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
        // Presenting raises the window; the grab then sends keystrokes to the page.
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
        // Success means that the close was queued, not that the window is gone: gtk_window_close
        // leads to on_delete, where the page may still refuse.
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
    // The label is checked first, so an unknown window fails even when protection is being turned
    // off.
    if (!has_window(label)) return missing(label);
    if (!on) return {};  // unprotected is the only state X11 has
    return common::Status::failure("Screen-capture protection is not supported on this system (X11).");
}

}  // namespace platform::webview
