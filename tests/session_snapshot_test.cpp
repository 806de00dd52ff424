/*
 * Tests how session_snapshot orders and copies sessions, and the status-bar texts built from the
 * session table. add inserts a session with a chosen status and times. The tests then check that
 * sessions are ordered by status rank, then by lastMs newest first, with ties kept in table order.
 * count_status counts over every entry, ended ones included. status_title and status_tooltip turn
 * those counts into the title and tooltip.
 */
#include <gtest/gtest.h>

#include "engine/session_snapshot.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::apply;

// ended_ms defaults to 0, which the snapshot tests treat as a session that has not ended.
void add(CoreState& core, const std::string& id, const std::string& status, std::uint64_t last_ms,
         std::uint64_t ended_ms = 0) {
    Session s = make_session(id, 1);
    s.status = testing::session_status(status);
    s.lastMs = last_ms;
    s.endedMs = ended_ms;
    core.sessions.emplace(id, std::move(s));
}

std::vector<std::string> ids(const std::vector<SessionView>& views) {
    std::vector<std::string> out;
    for (const SessionView& v : views) out.push_back(v.id);
    return out;
}

TEST(StatusRank, WaitingThenWorkingThenIdle) {
    const std::pair<SessionStatus, int> cases[] = {
        {SessionStatus::Waiting, 0}, {SessionStatus::Working, 1}, {SessionStatus::Idle, 2}};
    for (const auto& [status, rank] : cases) EXPECT_EQ(status_rank(status), rank) << status_name(status);
}

// Ended sessions are not set apart: d-ended (lastMs 300) sorts among the idle ones, between
// g-idle-new (100000) and h-idle (200). Only lastMs orders it; endedMs does not.
TEST(SessionSnapshot, WaitingThenWorkingThenTheRestNewestFirst) {
    CoreState core;
    add(core, "a-idle-old", "idle", 100);
    add(core, "b-work-new", "working", 99000);
    add(core, "c-wait-old", "waiting", 5000);
    add(core, "d-ended", "idle", 300, 400);
    add(core, "e-wait-new", "waiting", 9000);
    add(core, "f-work-old", "working", 200);
    add(core, "g-idle-new", "idle", 100000);
    add(core, "h-idle", "idle", 200);
    const std::vector<std::string> expected = {"e-wait-new", "c-wait-old", "b-work-new", "f-work-old",
                                               "g-idle-new", "d-ended",    "h-idle",     "a-idle-old"};
    EXPECT_EQ(ids(session_snapshot(core)), expected);
}

// With rank and lastMs equal for all four, the snapshot must match the table's own iteration
// order, so the sort is stable.
TEST(SessionSnapshot, EqualKeysKeepTheTableOrder) {
    CoreState core;
    for (const char* id : {"c", "a", "d", "b"}) add(core, id, "working", 7);
    std::vector<std::string> table_order;
    for (const auto& [id, s] : core.sessions) table_order.push_back(id);
    EXPECT_EQ(ids(session_snapshot(core)), table_order);
}

TEST(SessionSnapshot, ViewsAreDetachedCopies) {
    CoreState core;
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a1","agent_type":"Plan"})", 5,
          TerminalContext{.tty = "/dev/ttys001"});
    // Taken before the second event, so the check below shows that later changes to the table do
    // not reach it.
    const std::vector<SessionView> views = session_snapshot(core);
    const Session original = core.sessions.at("s1");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], original);

    // A new event with a different tty changes the stored session but not the view taken earlier.
    apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Bash"})", 6,
          TerminalContext{.tty = "/dev/ttys002"});
    EXPECT_EQ(views[0], original);
    EXPECT_NE(core.sessions.at("s1"), original);
}

TEST(SessionSnapshot, EmptyTable) {
    CoreState core;
    EXPECT_TRUE(session_snapshot(core).empty());
    EXPECT_EQ(sessions_json(session_snapshot(core)), "[]");
    // With no working or waiting sessions there is no title at all, not an empty one.
    EXPECT_EQ(status_title(count_status(core, SessionStatus::Working), count_status(core, SessionStatus::Waiting)),
              std::nullopt);
    EXPECT_EQ(status_tooltip(session_snapshot(core).size()), "Perivo \u2014 0 sessions");
}

TEST(CountStatus, OverTheWholeTable) {
    CoreState core;
    add(core, "a", "working", 1);
    // b has ended yet still counts as working, so the title can include ended sessions.
    add(core, "b", "working", 1, 50);  // ended entries count too
    add(core, "d", "waiting", 1);
    add(core, "e", "idle", 1);
    EXPECT_EQ(count_status(core, SessionStatus::Working), 2u);
    EXPECT_EQ(count_status(core, SessionStatus::Waiting), 1u);
    EXPECT_EQ(count_status(core, SessionStatus::Idle), 1u);
}

TEST(StatusTexts, TitleAndTooltip) {
    const struct {
        std::size_t working, waiting;
        std::optional<std::string> title;
    } titles[] = {
        {0, 0, std::nullopt}, {2, 1, "\u25CF2 \u26A01"}, {0, 3, "\u26A03"},
        {1, 0, "\u25CF1"},    {12, 0, "\u25CF12"},       {0, 10, "\u26A010"},
    };
    // Each part is left out when its count is zero, and there is no title when both are zero; 2
    // working and 1 waiting gives the working mark with 2, then the waiting mark with 1.
    for (const auto& t : titles) EXPECT_EQ(status_title(t.working, t.waiting), t.title) << t.working << t.waiting;

    // One text for both languages, without a singular form.
    for (const bool english : {true, false}) {
        // Switching language does not change the tooltip.
        testing::LanguageScope language(english);
        EXPECT_EQ(status_tooltip(1), "Perivo \u2014 1 sessions");
        EXPECT_EQ(status_tooltip(200), "Perivo \u2014 200 sessions");
    }
}

TEST(StatusTexts, IdleAndEndedSessionsClearTheTitleButCountInTheTooltip) {
    CoreState core;
    add(core, "a", "idle", 1);
    add(core, "b", "idle", 1, 9);
    add(core, "c", "idle", 1);
    const auto snapshot = session_snapshot(core);
    EXPECT_EQ(status_title(count_status(core, SessionStatus::Working), count_status(core, SessionStatus::Waiting)),
              std::nullopt);
    // The tooltip counts all three entries, the ended one included.
    EXPECT_EQ(status_tooltip(snapshot.size()), "Perivo \u2014 3 sessions");
}

}  // namespace
}  // namespace perivo
