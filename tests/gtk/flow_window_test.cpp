// Windows made while the shell runs: the flow window with its size limits
// and dark appearance, and a window of another label, which may call but
// not listen and whose label is free again once the user closes it.
#include "shell_scenario.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace perivo::gtk_test {

// A flow window made from another thread shares the panel's web process.
void check_flow_window(Scenario& run) {
    Shell& shell = run.shell;
    Reports& reports = run.reports;
    const std::uint32_t k = gdk_scale();
    EXPECT_TRUE(shell.create_window(flow_description()).ok());
    auto twice = shell.create_window(flow_description());
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().text(), "a window labelled \"flow\" exists already");
    auto flow_loaded = reports.wait("loaded", 1);
    ASSERT_TRUE(flow_loaded);
    EXPECT_EQ((*flow_loaded)["label"], "flow");
    EXPECT_EQ((*flow_loaded)["listenError"], nullptr);
    EXPECT_EQ((*flow_loaded)["dark"], "dark");
    // The flow view was made related to the panel's: one web process for both.
    EXPECT_EQ(count_lines(run_capture("ps -o comm= --ppid " + std::to_string(::getpid())), "WebKitWebProces"),
              1u);
    auto flow_id = find_x_window("Perivo test flow");
    ASSERT_TRUE(flow_id);
    const std::string flow_props = xprop(*flow_id);
    EXPECT_TRUE(contains(flow_props, hint_size("minimum", 560 * k, 420 * k))) << flow_props;
    EXPECT_FALSE(contains(flow_props, "program specified maximum size")) << flow_props;
    EXPECT_TRUE(contains(flow_props, "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"")) << flow_props;
    EXPECT_FALSE(contains(flow_props, "_NET_WM_STATE_ABOVE")) << flow_props;
    EXPECT_TRUE(eventually([&] {
        auto s = shell.window_outer_size("flow");
        return s.ok() && *s == PhysicalSize{900 * k, 640 * k};
    }));
    EXPECT_TRUE(shell.window_set_title("flow", "Perivo test flow renamed").ok());
    EXPECT_TRUE(find_x_window("Perivo test flow renamed").has_value());
}

// A window of any other label may call but not listen; closed by the
// user, its label is free again.
void check_other_window_calls_without_listening(Scenario& run) {
    Shell& shell = run.shell;
    Reports& reports = run.reports;
    WindowDescription other = flow_description();
    other.label = "other";
    other.title = "Perivo test other";
    other.dark = false;
    ASSERT_TRUE(shell.create_window(other).ok());
    auto other_loaded = reports.wait("loaded", 2);
    ASSERT_TRUE(other_loaded);
    EXPECT_EQ((*other_loaded)["label"], "other");
    EXPECT_EQ((*other_loaded)["listenError"], "window \"other\" may not listen to events");
    EXPECT_EQ((*other_loaded)["dark"], "normal");

    // Closed by the user: the label is free again.
    auto other_id = find_x_window("Perivo test other");
    ASSERT_TRUE(other_id);
    send_delete_window(*other_id);
    EXPECT_TRUE(eventually([&] { return !shell.window_exists("other"); }));
    EXPECT_FALSE(shell.window_outer_size("other").ok());
    EXPECT_TRUE(shell.create_window(other).ok());
    EXPECT_TRUE(reports.wait("loaded", 3).has_value());
}

}  // namespace perivo::gtk_test
