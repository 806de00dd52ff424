// The reconciler's transcript steps against real transcript files in a
// temporary HOME: refusals in the terminal, token usage, pruning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "engine/reconciler.hpp"
#include "base/clock.hpp"
#include "support/app_fixture.hpp"
#include "support/permission_helpers.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::AppFixture;
using testing::write_text;
using namespace std::chrono_literals;

// 2024-01-15T10:20:30.456Z
constexpr std::uint64_t kStamp = 1705314030456;

// Formats milliseconds since the epoch as UTC text with three fraction digits and a Z, the form
// transcript lines carry; stamp(kStamp) gives back what parse_transcript_timestamp reads as
// kStamp.
std::string stamp(std::uint64_t ms) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
    return text;
}

// Fraction digits past the third are dropped and fewer are padded (".5" is 500); a missing Z, a
// wrong separator or a one-digit second gives 0, as does the epoch or anything before it, and
// month 13 rolls into the next year.
TEST(TranscriptTimestamp, ReadsUtcMillisecondsAndRejectsWhatItCannotRead) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"2024-01-15T10:20:30.456Z", kStamp},
        {"2024-01-15T10:20:30.4561Z", kStamp},
        {"2024-01-15T10:20:30Z", 1705314030000},
        {"2024-01-15T10:20:30.5Z", 1705314030500},
        {"2024-01-15T10:20:30.12Z", 1705314030120},
        {"2024-02-29T00:00:00Z", 1709164800000},      // leap day
        {"2000-03-01T00:00:00Z", 951868800000},       // the era's first March
        {"2024-01-15T10:20:30.x1Z", 1705314030000},   // unreadable fraction: no milliseconds
        {"2024-01-15T10:20:30,456Z", 1705314030000},  // no "." : no fraction
        {"2024-01-15T10:20:30.456", 0},
        {"2024-01-15T10:20:3Z", 0},
        {"2024/01-15T10:20:30Z", 0},
        {"2024-01-15 10:20:30Z", 0},
        {"2024-0a-15T10:20:30Z", 0},
        {"2024-01-15T10:20:\xC3\xA9Z", 0},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59.999Z", 0},
        {"1970-01-01T00:00:00.001Z", 1},
        {"2024-13-01T00:00:00Z", 1735689600000},  // out of range months roll on
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(parse_transcript_timestamp(text), ms) << text;
    EXPECT_EQ(millis_digits("5"), "500");
    EXPECT_EQ(millis_digits("12"), "120");
    // millis_digits pads to three digits but refuses when the third byte falls inside a multi-byte
    // character.
    EXPECT_EQ(millis_digits("45\xC3\xA9"), std::nullopt) << "a character spans the third byte";
    // parse_int_text takes INT64_MIN but not one past INT64_MAX, and a lone sign is not a number.
    EXPECT_EQ(parse_int_text("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_int_text("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_int_text("+"), std::nullopt);
}

// Lines come newest first; the CR of a CRLF is dropped, an empty line is kept, and a trailing
// newline adds no empty line.
TEST(TranscriptTail, GivesTheLastBytesLastLineFirst) {
    testing::TempDir dir;
    const auto path = dir / "t.jsonl";
    write_text(path, "first\r\nsecond\n\ncaf\xC3\xA9\nlast");
    EXPECT_EQ(read_transcript_tail(path, 1024),
              (std::vector<std::string>{"last", "caf\xC3\xA9", "", "second", "first"}));
    // Cut inside "é": the broken character is replaced, not dropped.
    EXPECT_EQ(read_transcript_tail(path, 6), (std::vector<std::string>{"last", "\xEF\xBF\xBD"}));
    write_text(path, "one\n");
    EXPECT_EQ(read_transcript_tail(path, 1024), (std::vector<std::string>{"one"}));
    EXPECT_EQ(read_transcript_tail(dir / "missing.jsonl", 1024), std::nullopt);
    EXPECT_EQ(read_transcript_tail(dir.path(), 1024), std::nullopt) << "a folder cannot be read";
    // A FIFO named as a transcript by a hook payload must not hang the reconciler.
    ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(read_transcript_tail(dir / "fifo.jsonl", 1024), std::nullopt);
}

// Puts waiting sessions with transcript files in the fixture's home, runs
// detect_terminal_rejection at a chosen time, and builds the two kinds of transcript line it looks
// for.
class TerminalRejection : public ::testing::Test {
protected:
    // A waiting session whose transcript holds `lines`; its wait began at `since`.
    void waiting(const std::string& id, const std::vector<std::string>& lines, std::uint64_t since = kStamp) {
        const auto path = f_.home() / (id + ".jsonl");
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        write_text(path, text);
        // The lock is held to the end of the function; insert_or_assign lets a repeated id replace
        // the earlier session.
        auto core = f_.engine().core->lock();
        Session s = make_session(id, 1000);
        s.status = SessionStatus::Waiting;
        s.message = "Needs permission";
        // A message and turn start are set so the ending test can see both cleared.
        s.turnStartedMs = 900;
        s.waitingSinceMs = since;
        s.transcript = path.string();
        core->sessions.insert_or_assign(id, s);
    }
    Session get(const std::string& id) { return f_.engine().core->lock()->sessions.at(id); }
    // A fresh ReconcilerState for each call; by default detection runs 5 s after the wait began.
    void detect(std::uint64_t now = kStamp + 5000) {
        ReconcilerState state(f_.app().engine());
        detect_terminal_rejection(state, now);
    }

    static std::string rejected(std::uint64_t at) {
        return R"({"type":"user","timestamp":")" + stamp(at) +
               R"(","toolUseResult":"User rejected tool use","message":{"content":[{"type":"tool_result"}]}})";
    }
    // content goes in as raw JSON, so callers pass an array or a quoted string; the text part
    // comes first so the tool result is not the first content entry.
    static std::string error_result(std::uint64_t at, const std::string& content, bool is_error = true) {
        return R"({"timestamp":")" + stamp(at) +
               R"(","message":{"content":[{"type":"text"},{"type":"tool_result","is_error":)" +
               (is_error ? "true" : "false") + R"(,"content":)" + content + "}]}}";
    }

    // Declared before f_, so English is set before the fixture is built and restored only after it
    // is torn down.
    testing::LanguageScope english_{true};
    AppFixture f_;
};

// A toolUseResult refusal 500 ms before the wait still counts, one 2000 ms before does not; an
// error result counts only with is_error true and the refusal wording, as an array or as plain
// text; a newer readable tool result hides the refusal, broken or unrelated newer lines do not,
// and timestamps lacking a Z or a time do not count.
TEST_F(TerminalRejection, OnlyTheNewestToolResultWrittenForThisWaitCounts) {
    const std::string refused = R"([{"type":"text","text":"The user doesn't want to proceed with this tool use."}])";
    const std::string ok_result =
        R"({"timestamp":")" + stamp(kStamp) + R"(","message":{"content":[{"type":"tool_result","content":"done"}]}})";
    struct Case {
        std::string name;
        std::vector<std::string> lines;  // oldest first
        bool ends_wait;
    };
    const std::vector<Case> cases = {
        {"toolUseResult half a second early", {rejected(kStamp - 500)}, true},
        {"toolUseResult two seconds early", {rejected(kStamp - 2000)}, false},
        {"error content", {error_result(kStamp, refused)}, true},
        {"error content as text", {error_result(kStamp, "\"doesn't want to proceed\"")}, true},
        {"not an error", {error_result(kStamp, refused, false)}, false},
        {"another error", {error_result(kStamp, "\"file not found\"")}, false},
        {"newer result hides the refusal", {rejected(kStamp), ok_result}, false},
        {"broken newer line passed over", {rejected(kStamp), R"({"type":"tool_result", broken)"}, true},
        {"lines without tool results passed over", {rejected(kStamp), R"({"type":"assistant"})"}, true},
        {"no Z",
         {R"({"timestamp":"2024-01-15T10:20:30.456","toolUseResult":"User rejected tool use","x":"tool_result"})"},
         false},
        {"short stamp",
         {R"({"timestamp":"2024-01-15","toolUseResult":"User rejected tool use","x":"tool_result"})"},
         false},
    };
    // One session per case, s0 to s10, each waiting since kStamp.
    for (std::size_t i = 0; i < cases.size(); ++i) waiting("s" + std::to_string(i), cases[i].lines);
    waiting("no-transcript", {});
    {
        auto core = f_.engine().core->lock();
        core->sessions.at("no-transcript").transcript = (f_.home() / "missing.jsonl").string();
    }
    // One detection pass handles every session at once.
    detect();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(get("s" + std::to_string(i)).status,
                  cases[i].ends_wait ? SessionStatus::Idle : SessionStatus::Waiting)
            << cases[i].name;
    }
    // A transcript that cannot be read leaves the session waiting.
    EXPECT_EQ(get("no-transcript").status, SessionStatus::Waiting);
}

// Ending the wait clears message, turn start and wait start, sets lastMs to now and adds one stop
// entry; only the refused session's held request is answered.
TEST_F(TerminalRejection, EndsTheWaitReleasesItsRequestsAndTellsThePages) {
    waiting("s", {rejected(kStamp)});
    waiting("other", {});
    auto held = testing::hold_request(*f_.engine().permissions->lock(), "p1",
                                      R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"ls"}})");
    auto other = testing::hold_request(*f_.engine().permissions->lock(), "p2",
                                       R"({"session_id":"other","tool_name":"Bash","tool_input":{"command":"ls"}})");
    detect(kStamp + 5000);

    const Session s = get("s");
    EXPECT_EQ(s.status, SessionStatus::Idle);
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(s.turnStartedMs, 0u);
    EXPECT_EQ(s.waitingSinceMs, 0u);
    EXPECT_EQ(s.lastMs, kStamp + 5000);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], (LogEntry{1, kStamp + 5000, "main", "", "stop", "Rejected in the terminal"}));
    // The held request is answered with the terminal decision, while the other session's request
    // stays unanswered and still listed.
    EXPECT_EQ(held.try_receive(), Decision::terminal());
    EXPECT_EQ(other.try_receive(), std::nullopt);
    EXPECT_TRUE(f_.engine().permissions->lock()->requests.contains("p2"));

    const auto lines = f_.lines();
    ASSERT_GE(lines.size(), 2u);
    // Permissions are broadcast before sessions.
    EXPECT_TRUE(lines[0].starts_with("{\"event\":\"permissions\"")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("{\"event\":\"sessions\"")) << lines[1];

    f_.clear_lines();
    // s is idle by now, so the second pass finds no waiting session to end and sends nothing.
    detect(kStamp + 6000);
    EXPECT_TRUE(f_.lines().empty()) << "no waiting session refused: nothing sent";
}

// The log text follows the language in force at detection.
TEST_F(TerminalRejection, KoreanLogText) {
    testing::LanguageScope korean(false);
    waiting("s", {rejected(kStamp)});
    detect();
    EXPECT_EQ(get("s").log.at(0).text, "터미널에서 거부");
}

// Reads only the newest qualifying usage line: 10 + 200 + 30 + 5 = 245. Floats, negatives and
// strings are skipped (only output 4 counts), "<synthetic>" is kept as the model, and UINT64_MAX +
// 1 stays at UINT64_MAX rather than wrapping.
TEST(TranscriptUsage, SumsTheNewestUsageAndKeepsTheModelOfSyntheticLines) {
    testing::TempDir dir;
    const auto path = dir / "main.jsonl";
    const auto usage_line = [](const std::string& model, const std::string& usage) {
        return R"({"message":{"model":")" + model + R"(","usage":)" + usage + "}}\n";
    };
    const std::vector<std::tuple<std::string, std::string, std::uint64_t>> cases = {
        {"claude-x",
         R"({"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":30,"output_tokens":5})",
         245},
        {"claude-x",
         R"({"input_tokens":7.0,"cache_read_input_tokens":-3,"cache_creation_input_tokens":"9","output_tokens":4})", 4},
        {"<synthetic>", R"({"input_tokens":1})", 1},
        {"claude-x", R"({"input_tokens":18446744073709551615,"output_tokens":1})", UINT64_MAX},
    };
    for (const auto& [model, usage, tokens] : cases) {
        // An older usage line, then the newest, then lines that do not qualify.
        write_text(path, usage_line("old", R"({"input_tokens":99})") + usage_line(model, usage) +
                             R"({"usage":{"input_tokens":5}})"
                             "\n"
                             R"({"message":"usage"})"
                             "\n"
                             R"({"message":{"usage")");
        const auto read = read_transcript_usage({"s", std::nullopt, path});
        ASSERT_TRUE(read.has_value()) << usage;
        EXPECT_EQ(*read, (TranscriptUsage{"s", std::nullopt, model, tokens})) << usage;
    }
    // A missing file or one with no usage line gives nothing.
    EXPECT_EQ(read_transcript_usage({"s", std::nullopt, dir / "missing.jsonl"}), std::nullopt);
    write_text(path, "{\"type\":\"user\"}\n");
    EXPECT_EQ(read_transcript_usage({"s", std::nullopt, path}), std::nullopt);

    CoreState core;
    Session s = make_session("s", 1);
    s.model = "kept";
    Subagent sub;
    sub.id = "x1";
    s.subagents.push_back(sub);
    core.sessions.emplace("s", s);
    // "<synthetic>" does not replace the session's model but its 7 tokens are taken; subagent x1
    // gets model and tokens, an unknown session or subagent is ignored, and true marks a change.
    EXPECT_TRUE(apply_transcript_usage(core, {{"s", std::nullopt, "<synthetic>", 7},
                                              {"s", "x1", "m2", 3},
                                              {"gone", std::nullopt, "m", 1},
                                              {"s", "nobody", "m", 1}}));
    EXPECT_EQ(core.sessions.at("s").model, "kept");
    EXPECT_EQ(core.sessions.at("s").ctxTokens, 7u);
    EXPECT_EQ(core.sessions.at("s").subagents[0].model, "m2");
    EXPECT_EQ(core.sessions.at("s").subagents[0].ctxTokens, 3u);
    // The same tokens again with an empty model change nothing, so false; a new model alone is
    // enough for true.
    EXPECT_FALSE(apply_transcript_usage(core, {{"s", std::nullopt, "", 7}, {"s", "x1", "m2", 3}}));
    EXPECT_TRUE(apply_transcript_usage(core, {{"s", std::nullopt, "kept2", 7}}));
}

TEST(TranscriptItems, RecentSessionsAndTheirUnfinishedSubagents) {
    // All three transcript forms lead to the same subagents folder, "/p/abc".
    EXPECT_EQ(subagent_transcript_path("/p/abc.jsonl", "x1"), "/p/abc/subagents/agent-x1.jsonl");
    EXPECT_EQ(subagent_transcript_path("/p/abc.jsonl.jsonl", "x1"), "/p/abc/subagents/agent-x1.jsonl");
    EXPECT_EQ(subagent_transcript_path("/p/abc", "x1"), "/p/abc/subagents/agent-x1.jsonl");

    const std::uint64_t now = 100'000'000;
    CoreState core;
    Session s = make_session("s", now - 3'600'000);
    s.transcript = "/p/abc.jsonl";
    Subagent running, done_with_model, done_without_model;
    running.id = "x1";
    done_with_model.id = "x2";
    done_with_model.status = SubagentStatus::Done;
    done_with_model.model = "m";
    done_without_model.id = "x3";
    done_without_model.status = SubagentStatus::Done;
    s.subagents = {running, done_with_model, done_without_model};
    core.sessions.emplace("s", s);
    Session old = make_session("old", now - 3'660'000);
    old.transcript = "/p/old.jsonl";
    core.sessions.emplace("old", old);
    core.sessions.emplace("none", make_session("none", now));

    // "s", last seen one hour ago, is included and "old" at 61 minutes is not; "none" has no
    // transcript set. Running x1 and finished x3 without a model are listed, while x2, finished
    // with a model, is not.
    EXPECT_EQ(collect_transcript_items(core, now),
              (std::vector<TranscriptItem>{{"s", std::nullopt, "/p/abc.jsonl"},
                                           {"s", "x1", "/p/abc/subagents/agent-x1.jsonl"},
                                           {"s", "x3", "/p/abc/subagents/agent-x3.jsonl"}}));
}

// Ended exactly 30 min ago is dropped, 1 ms less is kept; silent exactly 12 h is dropped, 1 ms
// less is kept; times in the future are kept.
TEST(PruneSessions, DropsEndedAfterHalfAnHourAndAnyAfterTwelveHours) {
    const std::uint64_t now = 100'000'000;
    CoreState core;
    const auto add = [&](const std::string& id, std::uint64_t last, std::uint64_t ended) {
        Session s = make_session(id, last);
        s.endedMs = ended;
        core.sessions.emplace(id, s);
    };
    add("ended-30m", now, now - 1'800'000);
    add("ended-29m", now, now - 1'799'999);
    add("silent-12h", now - 43'200'000, 0);
    add("silent-under-12h", now - 43'199'999, 0);
    add("future", now + 5000, now + 5000);
    core.pendingSpawns.push_back({"silent-12h", "t", "d"});
    EXPECT_TRUE(prune_sessions(core, now));
    std::vector<std::string> left;
    for (const auto& [id, _] : core.sessions) left.push_back(id);
    // Ids come out in the map's sorted order.
    EXPECT_EQ(left, (std::vector<std::string>{"ended-29m", "future", "silent-under-12h"}));
    // Pruning leaves pendingSpawns alone, even the entry for the dropped session.
    EXPECT_EQ(core.pendingSpawns.size(), 1u);
    // Nothing left to drop, so false.
    EXPECT_FALSE(prune_sessions(core, now));
}

TEST(Reconciler, EveryThirdCyclePrunesAndReadsUsage) {
    AppFixture f;
    const auto path = f.home() / "s.jsonl";
    write_text(path, R"({"message":{"model":"claude-x","usage":{"input_tokens":40,"output_tokens":2}}})"
                     "\n");
    {
        auto core = f.engine().core->lock();
        Session s = make_session("s", now_ms());
        s.transcript = path.string();
        core->sessions.emplace("s", s);
        core->sessions.emplace("stale", make_session("stale", 1));
    }
    ReconcilerState state(f.app().engine());
    run_reconciler_cycle(state);
    run_reconciler_cycle(state);
    // The first two cycles neither prune nor read usage: "stale" remains and nothing is sent.
    EXPECT_EQ(f.engine().core->lock()->sessions.size(), 2u);
    EXPECT_TRUE(f.lines().empty());
    run_reconciler_cycle(state);
    EXPECT_EQ(state.cycle, 3u);
    const CoreState core = f.engine().core->copy();
    EXPECT_FALSE(core.sessions.contains("stale"));
    // The third cycle reads usage: 40 + 2 = 42.
    EXPECT_EQ(core.sessions.at("s").ctxTokens, 42u);
    EXPECT_EQ(core.sessions.at("s").model, "claude-x");
    ASSERT_EQ(f.lines().size(), 1u);
    // The one broadcast after pruning no longer names "stale".
    EXPECT_EQ(f.lines()[0].find("\"stale\""), std::string::npos);
}

TEST(Reconciler, PruningAloneTellsThePages) {
    AppFixture f;
    {
        auto core = f.engine().core->lock();
        Session waiting = make_session("silent", 1);
        waiting.status = SessionStatus::Waiting;
        core->sessions.emplace("silent", waiting);
        core->sessions.emplace("live", make_session("live", now_ms()));
    }
    ReconcilerState state(f.app().engine());
    for (int i = 0; i < 3; ++i) run_reconciler_cycle(state);
    const auto lines = f.lines();
    // The silent session has no transcript, so the broadcast comes from pruning alone.
    ASSERT_EQ(lines.size(), 1u) << "one broadcast, in the third cycle";
    EXPECT_EQ(lines[0].find("\"silent\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"live\""), std::string::npos) << lines[0];
    for (int i = 0; i < 3; ++i) run_reconciler_cycle(state);
    // Cycle six prunes again but removes nothing, so no new line is sent.
    EXPECT_EQ(f.lines().size(), 1u) << "nothing more was removed";
}

}  // namespace
}  // namespace perivo
