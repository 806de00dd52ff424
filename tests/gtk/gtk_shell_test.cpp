// The GTK window shell on a real X server (run by run_under_xvfb.sh): a test
// page in WebKit talks to native code through the bridge, and the windows'
// X11 properties, geometry and pointer are read back with the X tools.
//
// One scenario per process: GTK can be opened only once, so the whole run is
// driven by a thread that acts through the shell interface and waits for
// what the pages report, while the main thread runs the loop. Its steps, one
// behaviour each, are in the files named for them; this one starts the
// shell, answers the pages' commands, runs the steps and checks the shell's
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell_scenario.hpp"

namespace perivo::gtk_test {
namespace {

TEST(NoDisplay, CreatingTheShellFailsWithAReason) {
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "run without DISPLAY to check this";
    ::unsetenv("WAYLAND_DISPLAY");
    auto shell = create_gtk_shell(test_context(), read_test_asset, test_content_type, test_may_listen);
    ASSERT_FALSE(shell.ok());
    EXPECT_NE(shell.error().text().find("display"), std::string::npos) << shell.error().text();
}

class RealDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run_under_xvfb.sh)";
    }
};

TEST_F(RealDisplay, PagesWindowsAndTheBridgeWorkEndToEnd) {
    const std::uint32_t k = gdk_scale();
    auto made = create_gtk_shell(test_context(), read_test_asset, test_content_type, test_may_listen);
    ASSERT_TRUE(made.ok()) << made.error().text();
    Shell& shell = **made;
    Scenario run(shell);
    Reports& reports = run.reports;
    std::vector<std::string> dispatched;  // "label:command", under run.calls_mutex
    std::vector<std::thread> helpers;
    int setup_calls = 0;
    bool panel_at_setup = false;
    std::optional<PhysicalSize> size_at_setup;

    ShellHandlers handlers;
    handlers.dispatch = [&](CommandCall& call) -> bool {
        {
            std::lock_guard lock(run.calls_mutex);
            dispatched.push_back(call.window_label + ":" + call.name);
        }
        if (call.name == "report") {
            reports.add(call.args.value("step", std::string()), call.args.value("data", Json()));
            call.respond(JsonText(Json(nullptr)));
            return true;
        }
        if (call.name == "first") {
            // Answered later, from another thread, then an event from there.
            EXPECT_EQ(call.args, (Json{{"n", 1}}));
            helpers.emplace_back([&run, respond = call.respond] {
                std::this_thread::sleep_for(50ms);
                respond(JsonText(run.first_answer));
                run.shell.emit_event("ping", run.tricky);
            });
            return true;
        }
        if (call.name == "second") {
            reports.add("second", call.args);
            call.respond(JsonText(Json("thanks")));
            return true;
        }
        if (call.name == "dropped") return true;  // claimed, never answered
        return false;
    };
    handlers.menu = [&](const std::string& id) {
        std::lock_guard lock(run.calls_mutex);
        run.menu_choices.push_back(id);
    };

    std::thread driver;
    handlers.setup = [&]() -> Status {
        ++setup_calls;
        panel_at_setup = shell.window_exists("panel");
        // On the main thread a query is answered at once.
        if (auto size = shell.window_outer_size("panel"); size.ok()) size_at_setup = *size;
        driver = std::thread([&] {
            // Whatever happens, the loop ends.
            struct Finish {
                Shell& shell;
                ~Finish() { shell.exit(7); }
            } finish{shell};

            for (auto* step : {check_page_and_bridge, check_panel_window, check_queries_wait_for_main_thread,
                               check_flow_window, check_events_reach_every_page, check_busy_page_gets_newest_table,
                               check_other_window_calls_without_listening, check_tray_item,
                               check_notifications_never_hold_main_thread,
                               check_notification_bodies_follow_the_daemon}) {
                step(run);
                if (::testing::Test::HasFatalFailure()) return;
            }

            // Work queued from here runs on the main thread, in order.
            std::promise<bool> ran;
            auto ran_future = ran.get_future();
            shell.run_on_main_thread([&] { ran.set_value(shell.window_exists("panel")); });
            EXPECT_EQ(ran_future.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(ran_future.get());
        });
        return ok_status();
    };

    const int code = shell.run(std::move(handlers));
    driver.join();
    for (auto& helper : helpers) helper.join();

    EXPECT_EQ(code, 7);
    EXPECT_EQ(setup_calls, 1);
    EXPECT_TRUE(panel_at_setup);
    ASSERT_TRUE(size_at_setup.has_value());
    EXPECT_EQ(*size_at_setup, (PhysicalSize{58 * k, 240 * k}));
    {
        std::lock_guard lock(run.calls_mutex);
        EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), "panel:no_such_command"), dispatched.end());
        EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), "other:report"), dispatched.end());
    }

    // After the loop: queries from another thread fail instead of waiting.
    std::thread late([&] { EXPECT_FALSE(shell.window_outer_size("panel").ok()); });
    late.join();
    // The program stops the shell's own threads once it has joined its
    // own: the notifier's, started above, is gone after that, and a
    // notification asked for later starts none.
    ASSERT_TRUE(has_thread_named("pv-notify"));
    shell.stop_threads();
    EXPECT_FALSE(has_thread_named("pv-notify"));
    shell.notify("after", "the quit");
    EXPECT_FALSE(has_thread_named("pv-notify"));
    made.value().reset();
    EXPECT_FALSE(run.icon_theme.empty());
    EXPECT_FALSE(std::filesystem::exists(run.icon_theme)) << "the icon folder outlived the shell";
}

}  // namespace
}  // namespace perivo::gtk_test
