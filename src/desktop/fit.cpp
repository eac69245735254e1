/*
 * Works out the size and place of window "main" in physical pixels and applies them. The
 * conversions, plan_fit and centred_position are pure arithmetic; fit_main_window_to_monitor feeds
 * them with values from the web-view layer. Limits in logical points are multiplied by the scale
 * before they are compared with the monitor's pixels.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/desktop.h"

namespace desktop {

namespace webview = platform::webview;

std::uint32_t saturate_size(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // Converting a double outside the target's range is undefined behaviour, so the ends are
    // handled before the cast.
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::int32_t saturate_position(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::optional<FitPlan> plan_fit(const webview::Monitor& m) {
    const double W = m.width, H = m.height;
    // A scale of 0 would otherwise turn the 1380 x 880 limit, and with it the window, into
    // nothing.
    const double s = std::max(m.scale, 0.5);
    if (W < 100 || H < 100) return std::nullopt;
    // The monitor less 16 logical points a side, at least 90 % of it, and at
    // most 1380 x 880 logical points (the cap wins).
    const double w = std::floor(std::min(std::max(W - 32 * s, 0.9 * W), 1380 * s));
    const double h = std::floor(std::min(std::max(H - 32 * s, 0.9 * H), 880 * s));
    FitPlan plan{saturate_size(w), saturate_size(h), std::nullopt};
    // At 1366 x 768 and scale 2 the plan is 1302 x 704, below the minimum of 1640 x 1120, so the
    // minimum drops to 1302 x 704.
    if (w < 820 * s || h < 560 * s)
        plan.lowered_min_size = {saturate_size(std::min(820 * s, w)), saturate_size(std::min(560 * s, h))};
    return plan;
}

std::pair<std::int32_t, std::int32_t> centred_position(const webview::Monitor& m, double width, double height) {
    width = std::min(width, static_cast<double>(m.width));
    height = std::min(height, static_cast<double>(m.height));
    // A 1380 wide window on a 1920 wide monitor starting at x = 1920 gets 1920 + 270 = 2190.
    const double x = m.x + std::max((m.width - width) / 2, 0.0);
    const double y = m.y + std::max((m.height - height) / 2, 0.0);
    return {saturate_position(std::round(x)), saturate_position(std::round(y))};
}

void fit_main_window_to_monitor() {
    const std::string label = "main";
    if (!webview::has_window(label)) return;
    auto monitor = webview::current_monitor(label);
    if (!monitor) monitor = webview::primary_monitor();
    if (monitor) {
        if (const auto plan = plan_fit(*monitor)) {
            // Lowered before the size is set, so that the old minimum cannot stand in the way of a
            // smaller window.
            if (plan->lowered_min_size)
                (void)webview::set_min_size(label, plan->lowered_min_size->first, plan->lowered_min_size->second);
            (void)webview::set_size(label, plan->width, plan->height);
            double width = plan->width, height = plan->height;
            // The outer size includes any frame, so it centres more exactly than the planned size,
            // which serves when it is unknown.
            if (const auto outer = webview::outer_size(label)) {
                width = outer->first;
                height = outer->second;
            }
            const auto [x, y] = centred_position(*monitor, width, height);
            (void)webview::set_position(label, x, y);
        }
    }
    // Shown whatever happened above.
    (void)webview::show(label);
}

}  // namespace desktop
