#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/session_broadcast.hpp"
#include "engine/session_snapshot.hpp"
#include "engine/session_table.hpp"
#include "support/app_fixture.hpp"

namespace perivo {
namespace {

using testing::AppFixture;

void apply(AppFixture& f, const std::string& sid, const std::string& event, std::uint64_t now) {
    auto core = f.engine().core->lock();
    (void)apply_hook_event(*core, Json{{"session_id", sid}, {"hook_event_name", event}}, TerminalContext{}, now);
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
}

// The recorded lines once `done` holds for them; fails after a deadline that
// only a broken publisher reaches.
std::vector<std::string> wait_lines(AppFixture& f, const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto lines = f.lines();
        if (done(lines)) return lines;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the lines never reached the state waited for";
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string sessions_line(const std::string& json) { return "{\"event\":\"sessions\",\"payload\":" + json + "}"; }

TEST(SessionBroadcast, SendsTheTableAndKeepsTheStatusBarInStep) {
    AppFixture f;
    ASSERT_TRUE(f.shell().tray_create("main", tray_icon(), {}).ok());
    f.clear_lines();
    broadcast_sessions(f.app().engine());
    apply(f, "w1", "UserPromptSubmit", 1000);
    apply(f, "w2", "UserPromptSubmit", 2000);
    apply(f, "q1", "UserPromptSubmit", 3000);
    apply(f, "q1", "PermissionRequest", 4000);
    apply(f, "i1", "SessionStart", 5000);
    broadcast_sessions(f.app().engine());

    // The second change came within the pacing interval: it follows when
    // the interval ends.
    const auto lines = wait_lines(f, [](const auto& l) { return l.size() >= 6; });
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"event\":\"sessions\",\"payload\":[]}");
    EXPECT_EQ(lines[1], "{\"title\":null}");
    EXPECT_EQ(lines[2], "{\"tooltip\":\"Perivo \u2014 0 sessions\"}");
    // Waiting first, then working, most recent first; the rest after.
    auto sent = parse_json(
        lines[3].substr(lines[3].find("\"payload\":") + 10, lines[3].size() - lines[3].find("\"payload\":") - 11));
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
    broadcast_sessions(f.app().engine());  // no status-bar item: the event alone
    ASSERT_EQ(f.lines().size(), 1u);
    EXPECT_TRUE(f.lines()[0].starts_with("{\"event\":\"sessions\",\"payload\":[{\"id\":\"s\","));

    f.clear_lines();
    f.state().settings.lock()->demo = true;
    broadcast_sessions(f.app().engine());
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
                broadcast_sessions(f.app().engine());
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto count_ids = [](const std::string& line) {
        std::size_t count = 0;
        for (std::size_t at = line.find("{\"id\":\"t"); at != std::string::npos; at = line.find("{\"id\":\"t", at + 1))
            ++count;
        return count;
    };
    const auto lines = wait_lines(f, [&](const auto& l) {
        const auto sent = with_prefix(l, "{\"event\":\"sessions\"");
        return !sent.empty() && count_ids(sent.back()) == static_cast<std::size_t>(kThreads * kEach);
    });
    const auto sent = with_prefix(lines, "{\"event\":\"sessions\"");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(count_ids(sent.back()), static_cast<std::size_t>(kThreads * kEach));
}

// A burst of changes reaches the pages as a few tables at least an interval
// apart, the last of them the table as the burst left it.
TEST(SessionBroadcast, BurstsArePacedAndEndOnTheFinalTable) {
    AppFixture f;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 300; ++i) {
                apply(f, "b" + std::to_string(t), i % 2 ? "PreToolUse" : "UserPromptSubmit", 1000 + i);
                broadcast_sessions(f.app().engine());
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string final_line = sessions_line(sessions_json(f.engine().snapshot_sessions()));
    const auto lines = wait_lines(f, [&](const auto& l) { return !l.empty() && l.back() == final_line; });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto sent = with_prefix(lines, "{\"event\":\"sessions\"");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), final_line);
    // n publications at least an interval apart span (n - 1) intervals.
    EXPECT_LE(sent.size(), static_cast<std::size_t>(elapsed / kSessionsInterval) + 1)
        << sent.size() << " for 1200 changes";
}

// The first change, and the first after a quiet spell, goes out within the
// call that reports it: a lone event is never held back.
TEST(SessionBroadcast, AChangeAfterAQuietSpellGoesOutAtOnce) {
    AppFixture f;
    for (const char* id : {"first", "after-quiet"}) {
        f.clear_lines();
        apply(f, id, "SessionStart", 5000);
        broadcast_sessions(f.app().engine());
        const auto sent = with_prefix(f.lines(), "{\"event\":\"sessions\"");
        ASSERT_EQ(sent.size(), 1u) << id;
        EXPECT_EQ(sent[0], sessions_line(sessions_json(f.engine().snapshot_sessions()))) << id;
        std::this_thread::sleep_for(kSessionsInterval + std::chrono::milliseconds(50));
    }
}

}  // namespace
}  // namespace perivo
