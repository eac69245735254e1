/*
 * Checks the decisions of the desktop shell as plain values, without opening a window. They cover
 * the configured main window and the commands granted to each window label, the size and position
 * that suit a monitor, and the presenter's choice of screen and title. For the monitor, plan_fit
 * gives a size, and centred_position turns that size into a place on the same monitor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "desktop/desktop.h"

namespace {

using platform::webview::is_granted;

TEST(AppContext, defines_main_hidden_undecorated_at_its_configured_size) {
    const auto ctx = desktop::build_app_context({});
    EXPECT_EQ(ctx.product_name, "Kestrova");
    EXPECT_EQ(ctx.version, "2.0.5");
    EXPECT_EQ(ctx.identifier, "com.vorlith.desktop");
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& main = ctx.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Kestrova");
    // These sizes return in the FitToMonitor cases: 1380 x 880 is the upper limit there, and 820 x
    // 560 is the minimum that a small monitor lowers.
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1380, 880));
    EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(820, 560));
    EXPECT_FALSE(main.decorations);
}

TEST(AppContext, grants_each_window_only_its_own_window_operations) {
    const auto grants = desktop::build_app_context({}).grants;
    struct Case {
        std::string_view label;
        std::string_view command;
        bool allowed;
    };
    // The label and the command decide together: set_fullscreen is granted to the audience window
    // but refused to main, and minimize the other way round.
    const Case cases[] = {
        {"main", "plugin:window|minimize", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|set_title", true},
        {"main", "plugin:window|set_fullscreen", false},
        {"main", "plugin:window|is_fullscreen", true},
        {"main", "plugin:event|emit", true},
        {"present-audience", "plugin:window|set_fullscreen", true},
        {"present-audience", "plugin:window|minimize", false},
        {"present-audience", "plugin:window|close", false},
        {"present-audience", "plugin:event|listen", true},
        // Showing, moving, sizing and creating windows belong to neither.
        {"main", "plugin:window|show", false},
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:webview|create_webview_window", false},
        {"present-audience", "plugin:window|hide", false},
        // An unknown window gets nothing.
        {"other", "plugin:event|emit", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_granted(grants, c.label, c.command), c.allowed) << c.label << " " << c.command;
}

TEST(FitToMonitor, sizes_and_centres_for_the_monitor) {
    struct Case {
        platform::webview::Monitor monitor;
        std::uint32_t width, height;
        // Empty when the configured minimum fits. At 800 x 600 only 768 remain across, less than
        // 820, so the minimum width drops to 768 while the height stays at 560.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> lowered_min;
        std::pair<std::int32_t, std::int32_t> position;
    };
    // Up to the limit, the window takes the monitor less 32 logical points each way, multiplied by
    // the scale. At scale 2.0 that is 2560 - 64 = 2496 by 1440 - 64 = 1376. At scale 0.1, counted
    // as 0.5, the limit of 1380 x 880 becomes 690 x 440.
    const Case cases[] = {
        {{"", 0, 0, 2560, 1440, 2.0}, 2496, 1376, std::nullopt, {32, 32}},
        {{"", 100, 50, 1280, 800, 1.0}, 1248, 768, std::nullopt, {116, 66}},
        {{"", 0, 0, 800, 600, 1.0}, 768, 568, std::pair<std::uint32_t, std::uint32_t>{768, 560}, {16, 16}},
        // Large monitors stop at 1380 x 880 logical points.
        {{"", 0, 0, 3840, 2160, 1.0}, 1380, 880, std::nullopt, {1230, 640}},
        // The scale never counts below 0.5.
        {{"", 0, 0, 1280, 800, 0.1}, 690, 440, std::nullopt, {295, 180}},
    };
    for (const auto& c : cases) {
        const auto plan = desktop::plan_fit(c.monitor);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->width, c.width) << c.monitor.width;
        EXPECT_EQ(plan->height, c.height) << c.monitor.width;
        EXPECT_EQ(plan->lowered_min_size, c.lowered_min) << c.monitor.width;
        // Half of the free space is added to the monitor's own origin: 100 + (1280 - 1248) / 2 =
        // 116 in the second case.
        EXPECT_EQ(desktop::centred_position(c.monitor, plan->width, plan->height), c.position) << c.monitor.width;
    }
}

TEST(FitToMonitor, leaves_tiny_monitors_alone_and_caps_oversized_windows) {
    // One side of 99 is enough to get no plan at all, whichever side it is.
    EXPECT_FALSE(desktop::plan_fit({"", 0, 0, 99, 800, 1.0}));
    EXPECT_FALSE(desktop::plan_fit({"", 0, 0, 800, 99, 1.0}));
    // A window that reads back larger than the monitor is placed at its origin.
    EXPECT_EQ(desktop::centred_position({"", -1920, 0, 1920, 1080, 1.0}, 5000, 5000), std::pair(-1920, 0));
}

TEST(FitToMonitor, saturates_values_handed_to_the_window) {
    // Converting a double that is out of range or not a number to an integer is undefined in C++,
    // so both helpers have to settle such values first: limits for large ones, 0 for NaN.
    EXPECT_EQ(desktop::saturate_size(-5), 0u);
    EXPECT_EQ(desktop::saturate_size(1e12), 4294967295u);
    EXPECT_EQ(desktop::saturate_size(std::nan("")), 0u);
    EXPECT_EQ(desktop::saturate_position(-1e12), INT32_MIN);
    EXPECT_EQ(desktop::saturate_position(1e12), INT32_MAX);
    EXPECT_EQ(desktop::saturate_position(std::nan("")), 0);
}

TEST(Presenter, picks_the_first_monitor_that_differs_from_the_current_one) {
    using platform::webview::Monitor;
    // The second monitor has the size of the first but another name and position, so equal size
    // must not make two monitors the same.
    const Monitor a{"a", 0, 0, 1920, 1080, 1}, same_size_elsewhere{"b", 1920, 0, 1920, 1080, 1},
        c{"c", 0, 0, 1280, 720, 1};
    EXPECT_EQ(desktop::other_monitor(a, {a, same_size_elsewhere, c}), same_size_elsewhere);
    EXPECT_EQ(desktop::other_monitor(a, {a}), std::nullopt);
    // Monitors are compared by value, so a second entry equal to the current one is not another
    // monitor.
    EXPECT_EQ(desktop::other_monitor(a, {a, a}), std::nullopt);
}

TEST(Presenter, audience_title_falls_back_only_for_blank_or_missing_titles) {
    // A null title is allowed and treated like a blank one.
    EXPECT_EQ(desktop::audience_title(nullptr), "Kestrova - Audience");
    EXPECT_EQ(desktop::audience_title("   "), "Kestrova - Audience");
    EXPECT_EQ(desktop::audience_title("\t\n"), "Kestrova - Audience");
    // Blanks matter only for deciding whether there is a title; one with text is passed on
    // untrimmed.
    EXPECT_EQ(desktop::audience_title("  My talk  "), "  My talk  ");
}

}  // namespace
