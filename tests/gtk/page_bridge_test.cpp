// The pages and the bridge: assets from the application's scheme, commands
// answered from any thread, events to every page's listeners, navigation
// kept on our pages, and a busy page given only the newest table.
#include "shell_scenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace perivo::gtk_test {

// The panel's page loads its assets, calls commands and hears events.
void check_page_and_bridge(Scenario& run) {
    Reports& reports = run.reports;
    auto loaded = reports.wait("loaded");
    ASSERT_TRUE(loaded) << "the panel page never reported";
    EXPECT_EQ((*loaded)["label"], "panel");
    EXPECT_EQ((*loaded)["listenError"], nullptr);

    auto assets = reports.wait("assets");
    ASSERT_TRUE(assets);
    EXPECT_EQ((*assets)["css"], "text/css");
    EXPECT_EQ((*assets)["cssOk"], true);
    EXPECT_EQ((*assets)["missing"], "refused");

    auto answered = reports.wait("first-answer");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, run.first_answer);

    auto second = reports.wait("second");
    ASSERT_TRUE(second) << "the event never reached the page's listener";
    EXPECT_EQ((*second)["got"], run.tricky);

    auto unknown = reports.wait("unknown");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "command no_such_command not found");
    auto dropped = reports.wait("dropped");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, "command dropped was dropped without an answer");

    auto navigation = reports.wait("after-navigation");
    ASSERT_TRUE(navigation) << "the page navigated away";
    EXPECT_EQ((*navigation)["href"], "perivo://localhost/index.html");
    EXPECT_EQ((*navigation)["before"], "perivo://localhost/index.html");
    EXPECT_EQ(reports.count("stopped-listener-heard"), 0u);
    EXPECT_EQ(reports.count("page-error"), 0u);
}

// An event reaches the listeners of every page.
void check_events_reach_every_page(Scenario& run) {
    Shell& shell = run.shell;
    Reports& reports = run.reports;
    shell.emit_event("broadcast", Json{{"n", 42}});
    auto seen_a = reports.wait("broadcast-seen", 0);
    auto seen_b = reports.wait("broadcast-seen", 1);
    ASSERT_TRUE(seen_a && seen_b);
    std::vector<std::string> labels = {(*seen_a)["label"], (*seen_b)["label"]};
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"flow", "panel"}));
    EXPECT_EQ((*seen_a)["payload"], (Json{{"n", 42}}));
}

// A page busy with a table gets only the newest after it, and small events
// are not held up behind the tables.
void check_busy_page_gets_newest_table(Scenario& run) {
    Shell& shell = run.shell;
    Reports& reports = run.reports;
    shell.emit_event_record("table", R"({"n":1})");
    ASSERT_TRUE(reports.wait("table", 0).has_value());  // the page is busy with it now
    for (int n = 2; n <= 20; ++n) shell.emit_event_record("table", "{\"n\":" + std::to_string(n) + "}");
    shell.emit_event("after-tables", Json(nullptr));
    ASSERT_TRUE(reports.wait("table", 1).has_value());
    EXPECT_TRUE(reports.wait("after-tables").has_value());
    // Anything more would come right behind.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.all("table"), (std::vector<Json>{1, 20})) << "tables between were still delivered";
    EXPECT_LT(reports.position("after-tables"), reports.position("table", 1))
        << "a small event waited behind the tables";
}

}  // namespace perivo::gtk_test
