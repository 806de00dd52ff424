// Desktop notifications: sent from a thread of their own, so a daemon that
// hangs never holds up the main thread, with the body escaped only for a
// daemon that reads markup.
#include "shell_scenario.hpp"

#include "session_bus.hpp"

#include <gtest/gtest.h>

namespace perivo::gtk_test {

void check_notifications_never_hold_main_thread(Scenario& run) {
    Shell& shell = run.shell;
    perivo::testing::FakeNotificationDaemon daemon(/*hold_first=*/true);
    ASSERT_TRUE(daemon.owns_name());
    shell.notify("Perivo <1>", "<b>not markup</b> & \"done\"");
    auto shown = daemon.wait(0, 30s);
    ASSERT_TRUE(shown) << "no notification reached the daemon";
    EXPECT_EQ(shown->app_name, "Perivo");
    EXPECT_EQ(shown->summary, "Perivo <1>");
    EXPECT_EQ(shown->body, "&lt;b&gt;not markup&lt;/b&gt; &amp; &quot;done&quot;");
    EXPECT_EQ(shown->desktop_entry, "dev.perivo.app");
    // The call runs on the notifier's own thread, which says so.
    EXPECT_TRUE(has_thread_named("pv-notify"));

    // The daemon hangs on that call; the main thread still answers.
    shell.notify("second", "after the hang");
    auto still = shell.window_is_visible("panel");
    EXPECT_TRUE(still.ok() && *still);
    EXPECT_EQ(daemon.count(), 1u);
    daemon.release_held();
    auto next = daemon.wait(1, 30s);
    ASSERT_TRUE(next) << "notifications stopped after a hung call";
    EXPECT_EQ(next->summary, "second");
}

// The same text reaches a daemon that reads markup escaped, and one that
// reads plain text as it is, each asked afresh (one replaces the other here,
// as when the desktop's daemon is restarted).
void check_notification_bodies_follow_the_daemon(Scenario& run) {
    const std::string body = "Claude's <turn> & \"done\"";
    struct Case {
        bool body_markup;
        std::string arrives;
    };
    for (const Case& c : {Case{false, body},
                          Case{true, "Claude&apos;s &lt;turn&gt; &amp; &quot;done&quot;"},
                          Case{false, body}}) {
        perivo::testing::FakeNotificationDaemon daemon(/*hold_first=*/false, c.body_markup);
        ASSERT_TRUE(daemon.owns_name());
        run.shell.notify("Perivo", body);
        auto shown = daemon.wait(0, 30s);
        ASSERT_TRUE(shown) << "no notification reached the daemon (markup " << c.body_markup << ")";
        EXPECT_EQ(shown->body, c.arrives) << "markup " << c.body_markup;
    }
}

}  // namespace perivo::gtk_test
