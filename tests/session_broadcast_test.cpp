#include <gtest/gtest.h>

#include <thread>

#include "engine/session_broadcast.hpp"
#include "engine/session_table.hpp"
#include "support/app_fixture.hpp"

namespace perivo {
namespace {

using testing::AppFixture;

void apply(AppFixture& f, const std::string& sid, const std::string& event, std::uint64_t now) {
    auto core = f.state().core->lock();
    (void)apply_hook_event(*core, Json{{"session_id", sid}, {"hook_event_name", event}}, TerminalContext{}, now);
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
}

TEST(SessionBroadcast, SendsTheTableAndKeepsTheStatusBarInStep) {
    AppFixture f;
    ASSERT_TRUE(f.shell().tray_create("main", "png", {}).ok());
    f.clear_lines();
    broadcast_sessions(f.app());
    apply(f, "w1", "UserPromptSubmit", 1000);
    apply(f, "w2", "UserPromptSubmit", 2000);
    apply(f, "q1", "UserPromptSubmit", 3000);
    apply(f, "q1", "PermissionRequest", 4000);
    apply(f, "i1", "SessionStart", 5000);
    broadcast_sessions(f.app());

    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"event\":\"sessions\",\"payload\":[]}");
    EXPECT_EQ(lines[1], "{\"title\":null}");
    EXPECT_EQ(lines[2], "{\"tooltip\":\"Perivo \u2014 0 sessions\"}");
    // Waiting first, then working, most recent first; the rest after.
    auto sent = parse_json(lines[3].substr(lines[3].find("\"payload\":") + 10, lines[3].size() - lines[3].find("\"payload\":") - 11));
    ASSERT_TRUE(sent.ok()) << lines[3];
    std::vector<std::string> order;
    for (const Json& s : sent.value()) order.push_back(s["id"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"q1", "w2", "w1", "i1"}));
    EXPECT_EQ(lines[4], "{\"title\":\"\u25CF2 \u26A01\"}");
    EXPECT_EQ(lines[5], "{\"tooltip\":\"Perivo \u2014 4 sessions\"}");
}

TEST(SessionBroadcast, DemoModeSendsNothingAndNoTrayStillSendsTheEvent) {
    AppFixture f;
    apply(f, "s", "UserPromptSubmit", 1000);
    broadcast_sessions(f.app());  // no status-bar item: the event alone
    ASSERT_EQ(f.lines().size(), 1u);
    EXPECT_TRUE(f.lines()[0].starts_with("{\"event\":\"sessions\",\"payload\":[{\"id\":\"s\","));

    f.clear_lines();
    f.state().settings.lock()->demo = true;
    broadcast_sessions(f.app());
    EXPECT_TRUE(f.lines().empty());
}

// Broadcasts race from the listener, the permission threads, the reconciler
// and the main thread; whatever the interleaving, the pages end on the
// newest table.
TEST(SessionBroadcast, RacingBroadcastsEndOnTheNewestTable) {
    AppFixture f;
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&f, t] {
            for (int i = 0; i < kEach; ++i) {
                apply(f, "t" + std::to_string(t) + "-" + std::to_string(i), "SessionStart", 1000 + i);
                broadcast_sessions(f.app());
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto sent = with_prefix(f.lines(), "{\"event\":\"sessions\"");
    ASSERT_FALSE(sent.empty());
    const std::string& last = sent.back();
    std::size_t count = 0;
    for (std::size_t at = last.find("{\"id\":\"t"); at != std::string::npos; at = last.find("{\"id\":\"t", at + 1)) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace perivo
