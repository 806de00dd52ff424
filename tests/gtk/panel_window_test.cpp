// The panel window as the X server and the window manager see it, and the
// shell's queries and changes of its size, place and visibility.
#include "shell_scenario.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace perivo::gtk_test {

// Stacking, workspaces, task bar, resizing, focus and visual, read back
// with the X tools.
void check_panel_window(Scenario&) {
    const std::uint32_t k = gdk_scale();
    auto panel_id = find_x_window("Perivo test panel");
    ASSERT_TRUE(panel_id);
    const std::string props = xprop(*panel_id);
    EXPECT_TRUE(contains(props, "_NET_WM_STATE_ABOVE")) << props;
    EXPECT_TRUE(contains(props, "_NET_WM_STATE_STICKY")) << props;
    EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_TASKBAR")) << props;
    EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_PAGER")) << props;
    // Motif hints: flags "functions" and "decorations" (0x3); the
    // functions move, minimize, maximize and close (0x3c), so the
    // user cannot resize it; no decorations.
    EXPECT_TRUE(contains(props, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x3c, 0x0")) << props;
    // No size hints hold it to its size: the window manager would
    // size it anew at its old place whenever they change, apart from
    // a move asked for with the new size.
    EXPECT_FALSE(contains(props, hint_size("maximum", 58 * k, 240 * k))) << props;
    // Shown without taking focus, then focusable (it has a text field).
    EXPECT_TRUE(contains(props, "Client accepts input or input focus: True")) << props;
    const std::string geometry = run_capture("xwininfo -id " + std::to_string(*panel_id));
    EXPECT_TRUE(contains(geometry, "Depth: 32")) << geometry;  // an RGBA visual
    if (const char* shot = std::getenv("PERIVO_GTK_SCREENSHOT")) {
        std::system(("import -window root " + std::string(shot)).c_str());
    }
}

// Queries from a thread other than the main one wait for it and answer in
// physical pixels; changes take effect and stay.
void check_queries_wait_for_main_thread(Scenario& run) {
    Shell& shell = run.shell;
    const std::uint32_t k = gdk_scale();
    auto visible = shell.window_is_visible("panel");
    ASSERT_TRUE(visible.ok()) << visible.error().text();
    EXPECT_TRUE(*visible);
    auto size = shell.window_outer_size("panel");
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, (PhysicalSize{58 * k, 240 * k}));
    auto display = shell.window_current_display("panel");
    ASSERT_TRUE(display.ok());
    ASSERT_TRUE(display->has_value());
    EXPECT_EQ((*display)->size, (PhysicalSize{1280, 1024}));
    EXPECT_EQ((*display)->position, (PhysicalPosition{0, 0}));
    EXPECT_EQ((*display)->scale, static_cast<double>(k));
    auto primary = shell.primary_display();
    ASSERT_TRUE(primary.ok());
    EXPECT_TRUE(primary->has_value());

    EXPECT_TRUE(shell.window_set_size("panel", {80, 300}).ok());
    EXPECT_TRUE(shell.window_set_position("panel", {1200, 50}).ok());
    EXPECT_TRUE(eventually([&] {
        auto s = shell.window_outer_size("panel");
        auto p = shell.window_outer_position("panel");
        return s.ok() && p.ok() && *s == PhysicalSize{80, 300} && *p == PhysicalPosition{1200, 50};
    })) << "the panel did not take its new size and place";
    // A later layout of GTK must not put the old size back.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(*shell.window_outer_size("panel"), (PhysicalSize{80, 300}));

    std::system("xdotool mousemove 321 123");
    EXPECT_TRUE(eventually([&] {
        auto cursor = shell.cursor_position();
        return cursor.ok() && cursor->x == 321 && cursor->y == 123;
    }));

    EXPECT_FALSE(shell.window_is_visible("nothing").ok());
    EXPECT_FALSE(shell.window_show("nothing").ok());

    EXPECT_TRUE(shell.window_hide("panel").ok());
    EXPECT_TRUE(eventually([&] { return !*shell.window_is_visible("panel"); }));
    EXPECT_TRUE(shell.window_show("panel").ok());
    EXPECT_TRUE(eventually([&] { return *shell.window_is_visible("panel"); }));
}

}  // namespace perivo::gtk_test
