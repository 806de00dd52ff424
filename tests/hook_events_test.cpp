/*
 * Tests the engine that turns agent hook payloads into session state: each test builds a fresh
 * CoreState and feeds it events through apply_hook_event, directly or through the apply helper,
 * which takes payload text, a time in milliseconds and an optional TerminalContext. The rule table
 * at the top fixes one starting session and checks one event per row for status, timers, message,
 * log line and returned notification, once per UI language. The later tests cover payloads without
 * a session, odd values, session end and revival, and terminal headers. They also cover prompt
 * cleaning, bounded tool and spawn lists, subagent start and stop rules, and agy payloads, which
 * are rewritten into the main agent's key names before they are applied.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/utf8.hpp"
#include "engine/session_table.hpp"
#include "engine/text_helpers.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::apply;
using testing::LanguageScope;
using testing::payload;
using testing::repeat;
using testing::session_status;

using Kind = NotificationRequest::Kind;

// The fixed "now" for the rule table, in ms; rows give times relative to it, so kNow - 20000 is a
// turn that began exactly 20 s before the event.
constexpr std::uint64_t kNow = 100000;

// --- The event rules, one row each ---

struct LogLine {
    // The one log line an event should add: actor is "main" for the main agent or the subagent's
    // type (the "Explore" row), agentId is empty for the main agent, and the expected text is
    // given for each UI language.
    const char* actor;
    const char* agentId;
    const char* kind;
    const char* english;
    const char* korean;
};

// One row of the event rules: the session's status and turn start before the event, the payload,
// and every field that should hold afterwards.
struct RuleRow {
    const char* name;
    const char* before;  // status of the session before the event
    std::uint64_t turn;  // its turnStartedMs before the event
    const char* event;   // payload; session "s1", cwd "/w/app"
    const char* status;  // expected afterwards
    // The turn start after the event; a Stop resets it to 0, while a tool call while idle keeps a
    // running turn (70000) or starts one at kNow when there was none.
    std::uint64_t turn_after;
    // The wait start after the event: a new wait moves it to kNow, while a wait that is already
    // running keeps the 50000 it started with.
    std::uint64_t waiting_after;
    // Used only when the row's log line is not a "wait" line; for wait rows the test expects the
    // log text of the current language instead.
    const char* message;
    std::optional<LogLine> log;  // the one line the event adds, or none
    // The kind of NotificationRequest apply_hook_event should return, or none when the event asks
    // for no notification.
    std::optional<Kind> answer;
    // Expected secs of a Finished answer; the rows show them as whole seconds of the turn, rounded
    // down (19900 ms gives 19 and no answer, 20000 ms gives 20 and an answer).
    std::uint64_t secs = 0;
};

// Every row starts from a session that waited since 50000 with the message
// "earlier" and a prompt "old".
const RuleRow kRules[] = {
    {"prompt from idle", "idle", 0, R"({"hook_event_name":"UserPromptSubmit","prompt":"  fix\n the bug "})", "working",
     kNow, 50000, "", LogLine{"main", "", "prompt", "fix the bug", "fix the bug"}, std::nullopt},
    {"prompt of a subagent", "waiting", 70000,
     R"({"hook_event_name":"UserPromptSubmit","agent_id":"a1","prompt":"go"})", "working", kNow, 50000, "",
     LogLine{"main", "", "prompt", "go", "go"}, std::nullopt},
    {"main tool while idle, no turn", "idle", 0,
     R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls  -la"}})", "working", kNow,
     50000, "", LogLine{"main", "", "tool", "Bash ls -la", "Bash ls -la"}, std::nullopt},
    {"main tool while idle keeps a running turn", "idle", 70000,
     R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})", "working", 70000, 50000,
     "", LogLine{"main", "", "tool", "Bash ls", "Bash ls"}, std::nullopt},
    {"main tool while working", "working", 70000,
     R"({"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"/w/app/src/main.cpp"}})",
     "working", 70000, 50000, "", LogLine{"main", "", "tool", "Edit main.cpp", "Edit main.cpp"}, std::nullopt},
    {"main tool ends a wait", "waiting", 70000, R"({"hook_event_name":"PreToolUse","tool_name":"Glob"})", "working",
     70000, 50000, "", LogLine{"main", "", "tool", "Glob", "Glob"}, std::nullopt},
    {"subagent tool leaves the session alone", "idle", 0,
     R"({"hook_event_name":"PreToolUse","agent_id":"a1","agent_type":"Explore","tool_name":"Grep",)"
     R"("tool_input":{"pattern":"TODO"}})",
     "idle", 0, 50000, "earlier", LogLine{"Explore", "a1", "tool", "Grep \"TODO\"", "Grep \"TODO\""}, std::nullopt},
    {"main post-tool resumes a wait", "waiting", 70000, R"({"hook_event_name":"PostToolUse"})", "working", 70000, 50000,
     "", LogLine{"main", "", "resume", "Confirmed, carrying on", "확인 완료, 계속 진행"}, std::nullopt},
    {"main post-tool while working", "working", 70000, R"({"hook_event_name":"PostToolUse"})", "working", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"subagent post-tool while waiting", "waiting", 70000, R"({"hook_event_name":"PostToolUse","agent_id":"a1"})",
     "waiting", 70000, 50000, "earlier", std::nullopt, std::nullopt},
    {"permission request starts a wait", "working", 70000,
     R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})", "waiting",
     70000, kNow, "Permission: Bash rm -rf build",
     LogLine{"main", "", "wait", "Permission: Bash rm -rf build", "권한 확인: Bash rm -rf build"}, std::nullopt},
    {"permission request keeps a running wait", "waiting", 70000,
     R"({"hook_event_name":"PermissionRequest","tool_name":"Write","tool_input":{"file_path":"/a/b.txt"}})", "waiting",
     70000, 50000, "Permission: Write b.txt",
     LogLine{"main", "", "wait", "Permission: Write b.txt", "권한 확인: Write b.txt"}, std::nullopt},
    {"permission request of a subagent", "working", 70000,
     R"({"hook_event_name":"PermissionRequest","agent_id":"a1","tool_name":"Bash"})", "working", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"notification while idle", "idle", 0, R"({"hook_event_name":"Notification","message":"hello"})", "idle", 0, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"notification while working", "working", 70000,
     R"({"hook_event_name":"Notification","message":"Claude needs your permission to use Bash"})", "waiting", 70000,
     kNow, "Claude needs your permission to use Bash",
     LogLine{"main", "", "wait", "Claude needs your permission to use Bash",
             "Claude needs your permission to use Bash"},
     Kind::NeedsYou},
    {"notification without a message", "waiting", 70000, R"({"hook_event_name":"Notification"})", "waiting", 70000,
     50000, "Claude needs your input",
     LogLine{"main", "", "wait", "Claude needs your input", "Claude needs your input"}, Kind::NeedsYou},
    {"notification of a subagent", "working", 70000,
     R"({"hook_event_name":"Notification","agent_id":"a1","message":"m"})", "waiting", 70000, kNow, "m",
     LogLine{"main", "", "wait", "m", "m"}, Kind::NeedsYou},
    {"stop after 30 s", "working", 70000, R"({"hook_event_name":"Stop"})", "idle", 0, 50000, "earlier",
     LogLine{"main", "", "stop", "Turn ended \u00B7 30s", "턴 종료 \u00B7 30s"}, Kind::Finished, 30},
    {"stop after exactly 20 s", "working", kNow - 20000, R"({"hook_event_name":"Stop"})", "idle", 0, 50000, "earlier",
     LogLine{"main", "", "stop", "Turn ended \u00B7 20s", "턴 종료 \u00B7 20s"}, Kind::Finished, 20},
    {"stop after 19.9 s", "working", kNow - 19900, R"({"hook_event_name":"Stop"})", "idle", 0, 50000, "earlier",
     LogLine{"main", "", "stop", "Turn ended \u00B7 19s", "턴 종료 \u00B7 19s"}, std::nullopt},
    {"stop without a turn", "waiting", 0, R"({"hook_event_name":"Stop"})", "idle", 0, 50000, "earlier",
     LogLine{"main", "", "stop", "Turn ended \u00B7 0s", "턴 종료 \u00B7 0s"}, std::nullopt},
    {"stop of a turn that started later than now", "working", kNow + 5000, R"({"hook_event_name":"Stop"})", "idle", 0,
     50000, "earlier", LogLine{"main", "", "stop", "Turn ended \u00B7 0s", "턴 종료 \u00B7 0s"}, std::nullopt},
    {"stop after 99 s", "working", 1000, R"({"hook_event_name":"Stop"})", "idle", 0, 50000, "earlier",
     LogLine{"main", "", "stop", "Turn ended \u00B7 1m 39s", "턴 종료 \u00B7 1m 39s"}, Kind::Finished, 99},
    {"stop of a subagent", "working", 70000, R"({"hook_event_name":"Stop","agent_id":"a1"})", "working", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"session start while working", "working", 70000, R"({"hook_event_name":"SessionStart"})", "working", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"session start while waiting", "waiting", 70000, R"({"hook_event_name":"SessionStart"})", "idle", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"unknown event", "working", 70000, R"({"hook_event_name":"PreCompact"})", "working", 70000, 50000, "earlier",
     std::nullopt, std::nullopt},
    {"event name in other letter case", "working", 70000, R"({"hook_event_name":"stop"})", "working", 70000, 50000,
     "earlier", std::nullopt, std::nullopt},
    {"no event name", "waiting", 70000, R"({})", "waiting", 70000, 50000, "earlier", std::nullopt, std::nullopt},
};

// The parameter is the UI language: true runs every row in English, false in Korean.
class EventRules : public ::testing::TestWithParam<bool> {};

// Every row runs twice, so a rule whose text differs only by language is checked for both texts
// against the same state changes.
TEST_P(EventRules, EachRuleInBothLanguages) {
    const bool english = GetParam();
    LanguageScope language(english);
    // A fresh CoreState for each row keeps rows from seeing each other's sessions, spawns or log
    // counters.
    for (const RuleRow& row : kRules) {
        SCOPED_TRACE(row.name);
        CoreState core;
        // The SessionStart at 1000 creates "s1" with cwd "/w/app", which is where the answer's
        // project "app" checked below comes from.
        apply(core, R"({"session_id":"s1","cwd":"/w/app","hook_event_name":"SessionStart"})", 1000);
        // The fields are overwritten after creation so that every row starts from the same
        // baseline whatever SessionStart itself set.
        Session& before = core.sessions.at("s1");
        before.status = session_status(row.before);
        before.turnStartedMs = row.turn;
        before.waitingSinceMs = 50000;
        before.message = "earlier";
        before.prompt = "old";
        // Counted after setup, so log lines written by the setup SessionStart do not count towards
        // the one line the row expects.
        const std::size_t log_before = before.log.size();

        // Row payloads leave out the session id; adding it here sends every row to "s1".
        Json event = payload(row.event);
        event["session_id"] = "s1";
        // An empty TerminalContext has no agent header, which agent_kind treats as Claude.
        const auto answer = apply_hook_event(core, event, {}, kNow);

        const Session& s = core.sessions.at("s1");
        EXPECT_EQ(status_name(s.status), row.status);
        EXPECT_EQ(s.turnStartedMs, row.turn_after);
        EXPECT_EQ(s.waitingSinceMs, row.waiting_after);
        // A wait's message is the text its log line carries, in either language.
        const bool wait_line = row.log && std::string_view(row.log->kind) == "wait";
        // For wait rows the session's message is the log text in the current language, so
        // "Permission: Bash rm -rf build" has a different message in Korean; other rows expect
        // row.message.
        const std::string message = !wait_line ? row.message : english ? row.log->english : row.log->korean;
        EXPECT_EQ(s.message, message);
        // lastMs moves to kNow for every row, including unknown events, subagent events and events
        // that change nothing else.
        EXPECT_EQ(s.lastMs, kNow);
        if (row.log) {
            ASSERT_EQ(s.log.size(), log_before + 1);
            const LogEntry& line = s.log.back();
            EXPECT_EQ(line.actor, row.log->actor);
            EXPECT_EQ(line.agentId, row.log->agentId);
            EXPECT_EQ(line.kind, row.log->kind);
            EXPECT_EQ(line.text, english ? row.log->english : row.log->korean);
            // The new log line is stamped with the event time, not with the session's older
            // timers.
            EXPECT_EQ(line.ms, kNow);
        } else {
            EXPECT_EQ(s.log.size(), log_before);
        }
        // ASSERT rather than EXPECT, so the checks below never dereference an answer that is
        // absent.
        ASSERT_EQ(answer.has_value(), row.answer.has_value());
        if (answer) {
            EXPECT_EQ(answer->kind, *row.answer);
            EXPECT_EQ(answer->session_id, "s1");
            EXPECT_EQ(answer->project, "app");
            // Only NeedsYou answers carry the wait message; a Finished answer carries an empty
            // one.
            EXPECT_EQ(answer->message, answer->kind == Kind::NeedsYou ? message : "");
            // Example: "stop after 99 s" has its turn at 1000, so 100000 - 1000 = 99000 ms gives
            // secs 99, logged as "1m 39s"; a turn that starts after now gives 0s instead of
            // wrapping.
            EXPECT_EQ(answer->secs, answer->kind == Kind::Finished ? row.secs : 0);
        }
    }
}

// Names the two instances "English" and "Korean", so failures show which language broke.
INSTANTIATE_TEST_SUITE_P(Languages, EventRules, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "English" : "Korean"; });

// --- Payloads that carry no usable session ---

TEST(HookEvents, PayloadsWithoutASessionIdChangeNothing) {
    // Each payload lacks a usable session id: missing, empty, a number, an array, null, a
    // top-level non-object, a number beyond the uint64 range, or a nested object.
    const char* payloads[] = {
        R"({"hook_event_name":"UserPromptSubmit","prompt":"x"})",
        R"({"session_id":"","hook_event_name":"UserPromptSubmit"})",
        R"({"session_id":42,"hook_event_name":"UserPromptSubmit"})",
        R"({"session_id":["s1"],"hook_event_name":"Stop"})",
        R"({"session_id":null})",
        R"(["session_id","s1"])",
        R"("s1")",
        R"(null)",
        R"(18446744073709551616)",
        R"({"session_id":{"session_id":"s1"}})",
    };
    for (const char* text : payloads) {
        CoreState core;
        // A terminal context naming an agent is passed to show that even seenAgents stays
        // untouched when no session id is found.
        EXPECT_FALSE(apply(core, text, kNow, TerminalContext{.program = "ghostty", .agent = "codex"}).has_value());
        EXPECT_TRUE(core.sessions.empty()) << text;
        EXPECT_TRUE(core.seenAgents.empty()) << text;
        // No log sequence numbers were used up either.
        EXPECT_EQ(core.logCounter, 0u) << text;
    }
}

// Crosses every event name with every key and every odd value, with and without agent_id, for each
// agent kind and both languages; no combination may throw.
TEST(HookEvents, OddValuesOfEveryKeyNeverThrowAndStayWritable) {
    const char* events[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse",  "PermissionRequest",
                            "Notification",     "Stop",       "SessionStart", "SubagentStart",
                            "SubagentStop",     "SessionEnd"};
    const char* keys[] = {"hook_event_name", "agent_id",        "agent_type", "cwd",
                          "transcript_path", "permission_mode", "model",      "prompt",
                          "tool_name",       "tool_input",      "message",    "description"};
    // Odd values: null, a bool, negative, fractional and huge numbers, the largest uint64, a mixed
    // array, an object with a mistyped member, an empty string, bytes that are not UTF-8, and a
    // string with an embedded NUL.
    const Json odd_values[] = {
        Json(nullptr),
        Json(true),
        Json(-1),
        Json(1.5),
        Json(1e308),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json::array({"x", 1}),
        Json::object({{"command", 5}}),
        Json(""),
        Json("\xFF\xFE"),
        Json(std::string("a\0b", 3)),
    };
    for (const bool english : {true, false}) {
        LanguageScope language(english);
        for (const char* agent : {"claude", "codex", "agy"}) {
            CoreState core;
            for (const char* event : events) {
                for (const char* key : keys) {
                    for (const Json& value : odd_values) {
                        Json body = {{"session_id", "s1"}, {"hook_event_name", event}, {"agent_id", "a1"}};
                        // The odd value is also put where tool summaries and spawns read it, the
                        // command and subagent_type inside tool_input.
                        body["tool_input"] = Json::object({{"command", value}, {"subagent_type", value}});
                        // Set last, so when key is "hook_event_name" or "agent_id" the odd value
                        // replaces the valid one set above.
                        body[key] = value;
                        // A program header that is not valid UTF-8 tests the terminal path with
                        // the same odd text.
                        const TerminalContext term{
                            .program = "\xFF", .agent = agent, .agentPid = 7, .agentEvent = event};
                        EXPECT_NO_THROW(apply_hook_event(core, body, term, kNow));
                        // Without agent_id the same body goes down the main agent's paths instead
                        // of the subagent's.
                        body.erase("agent_id");
                        EXPECT_NO_THROW(apply_hook_event(core, body, term, kNow));
                    }
                }
            }
            // Whatever state the odd values left must still serialize to JSON that parses again.
            std::vector<Session> all;
            for (const auto& [id, s] : core.sessions) all.push_back(s);
            const auto parsed = parse_json(sessions_json(all));
            EXPECT_TRUE(parsed.ok()) << agent;
        }
    }
}

// --- Session life ---

TEST(HookEvents, SessionEndRemovesTheSessionAndOnlyItsSpawns) {
    CoreState core;
    // A Task call makes a pending spawn keyed by its session; this one has type Explore.
    apply(core,
          R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Task",)"
          R"("tool_input":{"subagent_type":"Explore","description":"one"}})",
          1);
    // An Agent call with no subagent_type also makes a spawn, with type "general-purpose" as the
    // expected list below shows.
    apply(core,
          R"({"session_id":"s2","hook_event_name":"PreToolUse","tool_name":"Agent",)"
          R"("tool_input":{"description":"two"}})",
          2);
    // An empty tool_input still makes a spawn, so s1 now owns two of the three.
    apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Task","tool_input":{}})", 3);
    ASSERT_EQ(core.pendingSpawns.size(), 3u);

    // SessionEnd returns no notification and removes the session together with every spawn it
    // owned.
    EXPECT_FALSE(apply(core, R"({"session_id":"s1","hook_event_name":"SessionEnd"})", 4).has_value());
    EXPECT_FALSE(core.sessions.contains("s1"));
    EXPECT_TRUE(core.sessions.contains("s2"));
    const std::vector<PendingSpawn> left = {{"s2", "general-purpose", "two"}};
    EXPECT_EQ(core.pendingSpawns, left);

    // An unknown id still takes its spawns along, and creates nothing.
    core.pendingSpawns.push_back({"ghost", "Plan", "x"});
    // Ending an id that has no session still drops that id's spawns but does not create a session
    // for it.
    apply(core, R"({"session_id":"ghost","hook_event_name":"SessionEnd"})", 5);
    EXPECT_EQ(core.pendingSpawns, left);
    EXPECT_EQ(core.sessions.size(), 1u);
}

TEST(HookEvents, SeenAgentsGrowWithEveryKindButNotOnSessionEnd) {
    CoreState core;
    // SessionEnd never adds its agent to seenAgents, even for an id it has not seen.
    apply(core, R"({"session_id":"s1","hook_event_name":"SessionEnd"})", 1, TerminalContext{.agent = "codex"});
    EXPECT_TRUE(core.seenAgents.empty());

    // agent_kind matches exactly and by case: only "codex" and "agy" name other agents, and
    // anything else, even "" or "codex " with a space, is Claude.
    const std::pair<const char*, AgentKind> kinds[] = {
        {"codex", AgentKind::Codex}, {"Codex", AgentKind::Claude}, {"", AgentKind::Claude},
        {"agy", AgentKind::Agy},     {"AGY", AgentKind::Claude},   {"codex ", AgentKind::Claude},
    };
    for (const auto& [header, kind] : kinds) {
        EXPECT_EQ(agent_kind(header), kind) << header;
    }
    // An unknown event name still counts the agent as seen.
    apply(core, R"({"session_id":"s1","hook_event_name":"Whatever"})", 2, TerminalContext{.agent = "codex"});
    // "Codex" maps to Claude, so Claude joins the set, and s1's agent follows this latest event
    // (checked below).
    apply(core, R"({"session_id":"s1"})", 3, TerminalContext{.agent = "Codex"});
    // "sessionId" is not a key the main path reads, but an agy payload is rewritten first and
    // takes it as the session id.
    apply(core, R"({"sessionId":"s2"})", 4, TerminalContext{.agent = "agy", .agentEvent = "SessionStart"});
    const std::set<AgentKind> expected = {AgentKind::Agy, AgentKind::Claude, AgentKind::Codex};
    EXPECT_EQ(core.seenAgents, expected);
    EXPECT_EQ(seen_agent_count(core), 3u);
    EXPECT_EQ(core.sessions.at("s1").agent, AgentKind::Claude);
    EXPECT_EQ(core.sessions.at("s2").agent, AgentKind::Agy);
}

TEST(HookEvents, NewSessionHasTheDefaults) {
    CoreState core;
    apply(core, R"({"session_id":"s1","hook_event_name":"Unknown"})", 1234);
    // A session made by any event equals make_session with the event time, idle and Claude.
    Session expected = make_session("s1", 1234);
    EXPECT_EQ(core.sessions.at("s1"), expected);
    EXPECT_EQ(expected.status, SessionStatus::Idle);
    EXPECT_EQ(expected.agent, AgentKind::Claude);
}

TEST(HookEvents, AnyEventRevivesAnEndedSession) {
    CoreState core;
    apply(core, R"({"session_id":"s1"})", 1);
    // Marks the session as ended, so the next event must revive it.
    core.sessions.at("s1").endedMs = 5;
    apply(core, R"({"session_id":"s1","hook_event_name":"Nothing"})", 9);
    EXPECT_EQ(core.sessions.at("s1").endedMs, 0u);
    EXPECT_EQ(core.sessions.at("s1").lastMs, 9u);
    // Revival clears endedMs and moves lastMs but keeps the original start time.
    EXPECT_EQ(core.sessions.at("s1").startedMs, 1u);
}

TEST(HookEvents, CommonFields) {
    struct Case {
        const char* name;
        const char* agent;
        std::string event;
        std::string cwd, project, transcript, mode, model;
    };
    // Every case starts from cwd "/start", transcript "/t/start.jsonl", mode "default" and a model
    // already read from a transcript. Example: a codex model of 70 "m"s is cut to 59 and an
    // ellipsis; a Claude model in a payload is ignored, empty values change nothing, and "/w/app/"
    // still gives project "app".
    const Case cases[] = {
        {"claude takes its model only from transcripts", "claude", R"({"model":"opus","cwd":"/w/app/"})", "/w/app/",
         "app", "/t/start.jsonl", "default", "from-transcript"},
        {"other agents' models are shortened", "codex",
         R"({"model":")" + repeat("m", 70) + R"(","permission_mode":"plan"})", "/start", "start", "/t/start.jsonl",
         "plan", repeat("m", 59) + "\u2026"},
        {"empty values keep the old ones", "agy", R"({"model":"","cwd":"","transcript_path":"","permission_mode":""})",
         "/start", "start", "/t/start.jsonl", "default", "from-transcript"},
        {"a subagent's permission mode is not the session's", "claude",
         R"({"agent_id":"a1","permission_mode":"bypassPermissions","transcript_path":"/t/2.jsonl"})", "/start", "start",
         "/t/2.jsonl", "default", "from-transcript"},
        {"a cwd ending in dot-dot has no project", "codex", R"({"cwd":"/w/.."})", "/w/..", "", "/t/start.jsonl",
         "default", "from-transcript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreState core;
        // Sets up the baseline values that each case either replaces or keeps.
        apply(core,
              R"({"session_id":"s1","cwd":"/start","transcript_path":"/t/start.jsonl","permission_mode":"default"})",
              1);
        // Set directly, as if read from a transcript, so the claude case can show that a payload's
        // model does not replace it.
        core.sessions.at("s1").model = "from-transcript";
        Json body = payload(c.event);
        body["session_id"] = "s1";
        // agy payloads are rewritten first; the key names above are theirs too.
        apply_hook_event(core, body, TerminalContext{.agent = c.agent, .agentEvent = "SessionStart"}, 2);
        const Session& s = core.sessions.at("s1");
        EXPECT_EQ(s.cwd, c.cwd);
        EXPECT_EQ(s.project, c.project);
        EXPECT_EQ(s.transcript, c.transcript);
        EXPECT_EQ(s.permissionMode, c.mode);
        EXPECT_EQ(s.model, c.model);
        EXPECT_EQ(agent_name(s.agent), c.agent);
    }
}

TEST(HookEvents, AgentPidTracksTheReportedProcess) {
    CoreState core;
    // The agent pid from the header is kept as rawPid.
    apply(core, R"({"session_id":"s1"})", 1, TerminalContext{.agentPid = 500});
    Session& s = core.sessions.at("s1");
    EXPECT_EQ(s.rawPid, 500u);
    // Stands for a pid and an environment already worked out from rawPid.
    s.pid = 480;  // resolved by the reconciler
    s.env = SessionEnv{"app", "Codex app"};

    // Pids 1 and 0 leave rawPid alone; had either been taken, the later return to 500 would count
    // as a change and clear pid, which the checks below rule out.
    apply(core, R"({"session_id":"s1"})", 2, TerminalContext{.agentPid = 1});
    apply(core, R"({"session_id":"s1"})", 3, TerminalContext{.agentPid = 0});
    apply(core, R"({"session_id":"s1"})", 4, TerminalContext{.agentPid = 500});
    EXPECT_EQ(s.rawPid, 500u);
    EXPECT_EQ(s.pid, 480u);
    EXPECT_EQ(s.env, (SessionEnv{"app", "Codex app"}));

    // A different real pid replaces rawPid and clears both the resolved pid and the app label.
    apply(core, R"({"session_id":"s1"})", 5, TerminalContext{.agentPid = 501});
    EXPECT_EQ(s.rawPid, 501u);
    EXPECT_EQ(s.pid, 0u);
    EXPECT_EQ(s.env, SessionEnv{});

    s.env = SessionEnv{"iterm", "iTerm"};
    // A change to pid 2 is taken, yet the iTerm label set just before survives it.
    apply(core, R"({"session_id":"s1"})", 6, TerminalContext{.agentPid = 2});
    EXPECT_EQ(s.rawPid, 2u);
    EXPECT_EQ(s.env, (SessionEnv{"iterm", "iTerm"}));
}

TEST(HookEvents, OnlyTerminalHeadersReplaceTermAndEnv) {
    LanguageScope language(true);
    CoreState core;
    // A full header set from iTerm gives the env label "iterm".
    const TerminalContext first{.program = "iTerm.app", .itermSession = "w0t0p0", .tty = "/dev/ttys001", .agentPid = 9};
    apply(core, R"({"session_id":"s1"})", 1, first);
    Session& s = core.sessions.at("s1");
    EXPECT_EQ(s.term, first);
    EXPECT_EQ(s.env, (SessionEnv{"iterm", "iTerm"}));

    // Neither of these says where the terminal is.
    apply(core, R"({"session_id":"s1"})", 2, TerminalContext{.itermSession = "other"});
    apply(core, R"({"session_id":"s1"})", 3, TerminalContext{.cmuxWorkspace = "ws", .agent = "claude"});
    EXPECT_EQ(s.term, first);
    EXPECT_EQ(s.env, (SessionEnv{"iterm", "iTerm"}));

    // A tty alone replaces the whole record, blanks included.
    const TerminalContext second{.tty = "/dev/ttys009"};
    // A tty alone is enough to replace the whole record; fields it lacks are blank afterwards and
    // the env label is cleared.
    apply(core, R"({"session_id":"s1"})", 4, second);
    EXPECT_EQ(s.term, second);
    EXPECT_EQ(s.env, SessionEnv{});

    // An app label stays, but the record still follows the event.
    s.env = SessionEnv{"app", "ChatGPT app"};
    const TerminalContext third{.bundleId = "com.microsoft.VSCode"};
    // A bundle id replaces the terminal record, but an "app" env label stays.
    apply(core, R"({"session_id":"s1"})", 5, third);
    EXPECT_EQ(s.term, third);
    EXPECT_EQ(s.env, (SessionEnv{"app", "ChatGPT app"}));

    const TerminalContext fourth{.cmuxSurface = "sf"};
    s.env = SessionEnv{};
    // A cmux surface alone is enough to label the env "cmux".
    apply(core, R"({"session_id":"s1"})", 6, fourth);
    EXPECT_EQ(s.env, (SessionEnv{"cmux", "cmux"}));
}

// --- Prompts ---

TEST(Prompts, SystemRemindersAndTaskNotifications) {
    struct Case {
        std::string raw;
        // Leading reminders are cut and whitespace is collapsed, but reminders that leave nothing,
        // stand after text or never close are kept. A prompt starting with a task notification,
        // after any reminders, is a background result: prompt kept, "resume" log line. Example:
        // "ab " × 100 is cut to 139 characters and an ellipsis.
        std::string prompt;  // the session's prompt afterwards ("old" when kept)
        const char* log_kind;
    };
    const std::string reminder = "<system-reminder>be brief</system-reminder>";
    const Case cases[] = {
        {reminder + "  word", "word", "prompt"},
        {" \n" + reminder + reminder + "\n fix   it ", "fix it", "prompt"},
        {reminder, reminder, "prompt"},
        {reminder + " \t ", reminder, "prompt"},
        {"<system-reminder>open  and\nnever closed", "<system-reminder>open and never closed", "prompt"},
        {reminder + "<system-reminder>unclosed", reminder + "<system-reminder>unclosed", "prompt"},
        {"text " + reminder, "text " + reminder, "prompt"},
        {"<system-reminder>", "<system-reminder>", "prompt"},
        {"<system-reminder</system-reminder> x", "<system-reminder</system-reminder> x", "prompt"},
        {"<system-reminder></system-reminder>x", "x", "prompt"},
        {repeat("ab ", 100), repeat("ab ", 46) + "a\u2026", "prompt"},
        {"<task-notification>done</task-notification>", "old", "resume"},
        {reminder + " <task-notification>x", "old", "resume"},
        {"  <task-notification>", "old", "resume"},
        {"", "", "prompt"},
        {"\xFF ok", "\uFFFD ok", "prompt"},
    };
    // English only; the Korean text of a task notification is checked in the next test.
    LanguageScope language(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        CoreState core;
        apply(core, R"({"session_id":"s1"})", 1);
        // A known prompt before the event, so cases that keep it can be told apart from cases that
        // clear it.
        core.sessions.at("s1").prompt = "old";
        const Json body = {{"session_id", "s1"}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", c.raw}};
        apply_hook_event(core, body, {}, 2);
        const Session& s = core.sessions.at("s1");
        EXPECT_EQ(s.prompt, c.prompt);
        EXPECT_EQ(s.status, SessionStatus::Working);
        ASSERT_EQ(s.log.size(), 1u);
        EXPECT_EQ(s.log[0].kind, c.log_kind);
        // The log text is the prompt shortened to 120 characters, shorter than the stored prompt,
        // or a fixed text for a task result.
        EXPECT_EQ(s.log[0].text, c.log_kind == std::string("resume") ? "Background task result received"
                                                                     : shorten_text(c.prompt, 120));
    }
}

TEST(Prompts, KoreanTaskNotificationText) {
    LanguageScope language(false);
    CoreState core;
    apply(core, R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"<task-notification>"})", 1);
    // The same task-notification event gives a Korean log text when the UI is Korean.
    EXPECT_EQ(core.sessions.at("s1").log.at(0).text, "백그라운드 작업 결과 수신");
}

// 16 MiB of reminders: copying the remainder or searching from the start on
// every reminder would take hours; reading it once takes milliseconds.
TEST(Prompts, MillionsOfRemindersAreReadOnce) {
    // A 36-byte closed reminder repeated 466033 times (16 MiB / 36), followed by the real prompt
    // with whitespace around it.
    const std::string unit = "<system-reminder>x</system-reminder>";
    std::string closed = repeat(unit, (16u << 20) / unit.size()) + "  the real prompt ";
    const std::string_view stripped = strip_system_reminders(closed);
    // Only leading whitespace is cut here; the trailing space goes later, when the prompt is
    // stored (checked at the end).
    EXPECT_EQ(stripped, "the real prompt ");
    // A view into the input: nothing was copied on the way.
    EXPECT_GE(stripped.data(), closed.data());
    EXPECT_LE(stripped.data() + stripped.size(), closed.data() + closed.size());

    // 17-byte opening tags that never close: nothing is stripped, and the same pointer and size
    // come back.
    const std::string open = repeat("<system-reminder>", (16u << 20) / 17);
    EXPECT_EQ(strip_system_reminders(open).data(), open.data());
    EXPECT_EQ(strip_system_reminders(open).size(), open.size());

    CoreState core;
    // Moved into the event after the last use of the view taken from it.
    const Json event = {{"session_id", "s1"}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", std::move(closed)}};
    apply_hook_event(core, event, {}, 1);
    EXPECT_EQ(core.sessions.at("s1").prompt, "the real prompt");
}

// --- Tools, spawns and subagents ---

TEST(Tools, LastToolKeepsTheWholeTextAndTheLogShortensIt) {
    CoreState core;
    // A 154-character file name, longer than the 120-character log limit.
    const std::string name = repeat("n", 150) + ".cpp";
    const Json body = {{"session_id", "s1"},
                       {"hook_event_name", "PreToolUse"},
                       {"tool_name", "Edit"},
                       {"tool_input", {{"file_path", "/w/" + name}}}};
    apply_hook_event(core, body, {}, 7);
    apply_hook_event(core, body, {}, 8);
    const Session& s = core.sessions.at("s1");
    // lastTool keeps the whole "Edit <name>", while the log line is cut to 120 characters: "Edit "
    // plus 114 "n"s plus an ellipsis.
    EXPECT_EQ(s.lastTool, "Edit " + name);
    EXPECT_EQ(s.log.back().text, "Edit " + repeat("n", 114) + "\u2026");
    EXPECT_EQ(s.tools, 2u);
    // Each tool call adds its event time as a tick.
    EXPECT_EQ(s.ticks, (std::vector<std::uint64_t>{7, 8}));

    // A tool without a summary has no trailing space; one without a name none in front.
    apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"TodoWrite"})", 9);
    EXPECT_EQ(s.lastTool, "TodoWrite");
    apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_input":{"description":"d"}})", 10);
    EXPECT_EQ(s.lastTool, "d");
}

TEST(Tools, TicksAndToolCountsStayBounded) {
    CoreState core;
    // 301 calls for the main agent and 301 for subagent a1, all logged.
    for (std::uint64_t t = 1; t <= 301; ++t) {
        apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash"})", t);
        apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Bash"})", t);
    }
    const Session& s = core.sessions.at("s1");
    EXPECT_EQ(s.tools, 301u);
    // Ticks keep the newest 300, so the first, at time 1, is dropped and the list starts at 2; the
    // tool count is not capped this way.
    ASSERT_EQ(s.ticks.size(), 300u);
    EXPECT_EQ(s.ticks.front(), 2u);
    // The subagent was created by its own first tool call, with no SubagentStart.
    ASSERT_EQ(s.subagents.size(), 1u);
    EXPECT_EQ(s.subagents[0].tools, 301u);
    ASSERT_EQ(s.subagents[0].ticks.size(), 300u);
    EXPECT_EQ(s.subagents[0].ticks.front(), 2u);
    // Only 50 log lines are kept, but every one of the 602 calls took a sequence number, so the
    // newest is 602.
    ASSERT_EQ(s.log.size(), 50u);
    EXPECT_EQ(s.log.back().seq, 602u);

    // At the uint32 maximum the tool count stays put instead of wrapping to 0.
    core.sessions.at("s1").tools = std::numeric_limits<std::uint32_t>::max();
    apply(core, R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash"})", 400);
    EXPECT_EQ(s.tools, std::numeric_limits<std::uint32_t>::max());
}

TEST(Spawns, TaskCallsWaitForTheirSubagent) {
    LanguageScope language(true);
    CoreState core;
    apply(core,
          R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Task",)"
          R"("tool_input":{"description":"find the config files"}})",
          1);
    // A description of 90 characters is cut to 79 and an ellipsis in the spawn.
    apply(core,
          R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Agent",)"
          R"("tool_input":{"subagent_type":"Explore","description":")" +
              repeat("d", 90) + R"("}})",
          2);
    // A subagent's own Task call makes no spawn.
    apply(core,
          R"({"session_id":"s1","hook_event_name":"PreToolUse","agent_id":"x","tool_name":"Task",)"
          R"("tool_input":{"description":"nested"}})",
          3);
    const std::vector<PendingSpawn> pending = {{"s1", "general-purpose", "find the config files"},
                                               {"s1", "Explore", repeat("d", 79) + "\u2026"}};
    EXPECT_EQ(core.pendingSpawns, pending);

    // A start without a type makes an "agent", which takes only an "agent" spawn.
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a0"})", 4);
    EXPECT_EQ(core.pendingSpawns, pending);
    // A general-purpose start takes the oldest general-purpose spawn; its description becomes the
    // subagent's and goes into a "spawn" log line.
    apply(core,
          R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a1",)"
          R"("agent_type":"general-purpose"})",
          5);
    const Session& s = core.sessions.at("s1");
    EXPECT_EQ(s.subagents.back().description, "find the config files");
    EXPECT_EQ(s.log.back().text, "Started find the config files");
    EXPECT_EQ(s.log.back().actor, "general-purpose");
    EXPECT_EQ(s.log.back().agentId, "a1");
    EXPECT_EQ(s.log.back().kind, "spawn");
    EXPECT_EQ(core.pendingSpawns.size(), 1u);

    // 51 spawns keep the newest 50.
    for (int i = 0; i < 51; ++i) {
        apply(core,
              R"({"session_id":"s2","hook_event_name":"PreToolUse","tool_name":"Task",)"
              R"("tool_input":{"description":")" +
                  std::to_string(i) + R"("}})",
              10);
    }
    ASSERT_EQ(core.pendingSpawns.size(), 50u);
    EXPECT_EQ(core.pendingSpawns.front().description, "1");
    EXPECT_EQ(core.pendingSpawns.back().description, "50");
}

TEST(Subagents, StartLogsInBothLanguagesAndRestartsADoneSubagent) {
    CoreState core;
    {
        LanguageScope language(false);
        // Start at 1000 and stop at 8000 give a 7-second line with 0 tools, in Korean here.
        apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a1","agent_type":"Plan"})",
              1000);
        EXPECT_EQ(core.sessions.at("s1").log.back().text, "시작");
        apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStop","agent_id":"a1"})", 8000);
        EXPECT_EQ(core.sessions.at("s1").log.back().text, "완료 \u00B7 도구 0회 \u00B7 7s");
    }
    LanguageScope language(true);
    // A second start for the same id restarts the finished subagent instead of adding one.
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a1"})", 9000);
    const Subagent& sub = core.sessions.at("s1").subagents.at(0);
    EXPECT_EQ(sub.status, SubagentStatus::Running);
    EXPECT_EQ(sub.startedMs, 9000u);
    // The restart keeps the end time of the earlier stop and the type it had, though this start
    // gives no type.
    EXPECT_EQ(sub.endedMs, std::optional<std::uint64_t>(8000));
    EXPECT_EQ(sub.agentType, "Plan");
    EXPECT_EQ(core.sessions.at("s1").log.back().text, "Started");
    EXPECT_EQ(core.sessions.at("s1").log.back().actor, "Plan");
}

TEST(Subagents, StopRules) {
    struct Case {
        const char* name;
        const char* start;  // SubagentStart payload at 1000, or "" for none
        std::uint64_t stop_at;
        const char* stop;  // SubagentStop payload
        bool kept;
        const char* log;  // the last log line, or "" when the stop logs nothing
    };
    // An untyped stop within 5 s of its start, with no tool calls, is a placeholder: the subagent
    // is dropped and nothing is logged (5999 is 4.999 s, 6000 is exactly 5 s). Typed stops always
    // stay; an untyped stop for an id never started does nothing. The main agent's empty id, from
    // 1000 to 70000, gives "1m 09s".
    const Case cases[] = {
        {"placeholder right after its start", R"({"agent_id":"a1"})", 1200, R"({"agent_id":"a1"})", false, ""},
        {"placeholder at 4.999 s", R"({"agent_id":"a1"})", 5999, R"({"agent_id":"a1"})", false, ""},
        {"done at exactly 5 s", R"({"agent_id":"a1"})", 6000, R"({"agent_id":"a1"})", true,
         "Done \u00B7 0 tools \u00B7 5s"},
        {"a typed stop is no placeholder", R"({"agent_id":"a1"})", 1200, R"({"agent_id":"a1","agent_type":"Explore"})",
         true, "Done \u00B7 0 tools \u00B7 0s"},
        {"a stop for an id that never started", "", 1200, R"({"agent_id":"a9","agent_type":"Explore"})", true,
         "Done \u00B7 0 tools \u00B7 0s"},
        {"an untyped stop for an id that never started", "", 1200, R"({"agent_id":"a9"})", false, ""},
        {"the main agent's empty id", R"({})", 70000, R"({})", true, "Done \u00B7 0 tools \u00B7 1m 09s"},
    };
    LanguageScope language(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreState core;
        apply(core, R"({"session_id":"s1"})", 1);
        // An empty start payload means the stop arrives without any SubagentStart.
        if (*c.start) {
            Json start = payload(c.start);
            start["session_id"] = "s1";
            start["hook_event_name"] = "SubagentStart";
            apply_hook_event(core, start, {}, 1000);
        }
        const std::size_t log_before = core.sessions.at("s1").log.size();
        Json stop = payload(c.stop);
        stop["session_id"] = "s1";
        stop["hook_event_name"] = "SubagentStop";
        // A SubagentStop never asks for a notification.
        EXPECT_FALSE(apply_hook_event(core, stop, {}, c.stop_at).has_value());

        const Session& s = core.sessions.at("s1");
        ASSERT_EQ(s.subagents.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(s.subagents[0].status, SubagentStatus::Done);
            EXPECT_EQ(s.subagents[0].endedMs, std::optional<std::uint64_t>(c.stop_at));
            ASSERT_EQ(s.log.size(), log_before + 1);
            EXPECT_EQ(s.log.back().kind, "done");
            EXPECT_EQ(s.log.back().text, c.log);
            // The log line's actor is the subagent's type, which may be empty.
            EXPECT_EQ(s.log.back().actor, s.subagents[0].agentType);
        } else {
            EXPECT_EQ(s.log.size(), log_before);
        }
    }
}

TEST(Subagents, AToolCallMakesAStoppedSubagentReal) {
    CoreState core;
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a1"})", 1000);
    apply(core,
          R"({"session_id":"s1","hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Read",)"
          R"("tool_input":{"file_path":"/a/b.md"}})",
          1100);
    // The stop comes 200 ms after the start, which would make it a placeholder, but the tool call
    // at 1100 keeps it as a real subagent.
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStop","agent_id":"a1"})", 1200);
    const Session& s = core.sessions.at("s1");
    ASSERT_EQ(s.subagents.size(), 1u);
    EXPECT_EQ(s.subagents[0].status, SubagentStatus::Done);
    EXPECT_EQ(s.subagents[0].lastTool, "Read b.md");
    EXPECT_EQ(s.subagents[0].ticks, (std::vector<std::uint64_t>{1100}));
    // The main agent's own counters are untouched by a subagent's work.
    EXPECT_EQ(s.tools, 0u);
    EXPECT_EQ(s.lastTool, "");
    EXPECT_TRUE(s.ticks.empty());
}

TEST(Subagents, AStrayStopNeverEvictsARealSubagentFromAFullList) {
    CoreState core;
    // Fills the subagent list to 30 entries, the most it holds as the eviction below shows.
    for (int i = 0; i < 30; ++i) {
        apply(core,
              R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_id":"a)" + std::to_string(i) +
                  R"(","agent_type":"Explore"})",
              1000);
    }
    const std::vector<Subagent> before = core.sessions.at("s1").subagents;
    ASSERT_EQ(before.size(), 30u);

    // A placeholder stop for an id never seen.
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStop","agent_id":"ghost"})", 1100);
    EXPECT_EQ(core.sessions.at("s1").subagents, before);

    // A real one does join, and then the oldest goes.
    apply(core, R"({"session_id":"s1","hook_event_name":"SubagentStop","agent_id":"late","agent_type":"Plan"})", 1200);
    const auto& after = core.sessions.at("s1").subagents;
    ASSERT_EQ(after.size(), 30u);
    EXPECT_EQ(after.front().id, "a1");
    EXPECT_EQ(after.back().id, "late");
    EXPECT_EQ(after.back().status, SubagentStatus::Done);
}

// --- agy ---

TEST(AgyEvents, NormalizedPayload) {
    struct Case {
        const char* name;
        const char* header;
        const char* payload;
        const char* expected;
    };
    // The normalized object always has the same eight keys; agent_id, permission_mode and message
    // are dropped. The header maps PreInvocation to UserPromptSubmit, PostToolUse to PreToolUse
    // and PostInvocation to Stop, keeps SessionStart and SessionEnd, and gives "" for anything
    // else, letter case included. Each field takes the first alternative key holding non-empty
    // text.
    const Case cases[] = {
        {"first keys", "PostToolUse",
         R"({"session_id":"s","cwd":"/c","prompt":"p","model":"m","transcript_path":"/t","tool_name":"Bash",)"
         R"("tool_input":{"command":"ls"},"agent_id":"a1","permission_mode":"plan","message":"hi"})",
         R"({"cwd":"/c","hook_event_name":"PreToolUse","model":"m","prompt":"p","session_id":"s",)"
         R"("tool_input":{"command":"ls"},"tool_name":"Bash","transcript_path":"/t"})"},
        {"alternative keys, empty and mistyped ones skipped", "PreInvocation",
         R"({"session_id":"","sessionId":5,"session":"","thread_id":"t1","workingDirectory":"","working_directory":"/wd",)"
         R"("userPrompt":"hello","modelName":"gem","transcriptPath":"/tp","toolName":"Read","toolInput":[1]})",
         R"({"cwd":"/wd","hook_event_name":"UserPromptSubmit","model":"gem","prompt":"hello","session_id":"t1",)"
         R"("tool_input":[1],"tool_name":"Read","transcript_path":"/tp"})"},
        {"last alternatives", "PostInvocation",
         R"({"conversationId":"c9","project_dir":"/pd","lastUserInput":"again","toolCall":{"name":"Edit","args":{"a":1}}})",
         R"({"cwd":"/pd","hook_event_name":"Stop","model":"","prompt":"again","session_id":"c9",)"
         R"("tool_input":{"a":1},"tool_name":"Edit","transcript_path":""})"},
        {"workspace paths", "SessionStart", R"({"conversation_id":"c1","workspacePaths":["/ws1","/ws2"]})",
         R"({"cwd":"/ws1","hook_event_name":"SessionStart","model":"","prompt":"","session_id":"c1",)"
         R"("tool_input":null,"tool_name":"","transcript_path":""})"},
        {"workspace path that is not text", "SessionEnd", R"({"threadId":"x","workspacePaths":[7,"/ws"]})",
         R"({"cwd":"","hook_event_name":"SessionEnd","model":"","prompt":"","session_id":"x",)"
         R"("tool_input":null,"tool_name":"","transcript_path":""})"},
        {"a toolCall without a name hides tool", "Unknown",
         R"({"session_id":"s","toolCall":{"args":null},"tool":{"name":"Grep"},"workspacePaths":[]})",
         R"({"cwd":"","hook_event_name":"","model":"","prompt":"","session_id":"s",)"
         R"("tool_input":null,"tool_name":"","transcript_path":""})"},
        {"tool member", "postToolUse",
         R"({"session_id":"s","tool":{"name":"Grep"},"toolCall":null,"tool_input":"raw"})",
         R"({"cwd":"","hook_event_name":"","model":"","prompt":"","session_id":"s",)"
         R"("tool_input":"raw","tool_name":"","transcript_path":""})"},
        {"tool member when toolCall is absent", "PostToolUse", R"({"session_id":"s","tool":{"name":"Grep"}})",
         R"({"cwd":"","hook_event_name":"PreToolUse","model":"","prompt":"","session_id":"s",)"
         R"("tool_input":null,"tool_name":"Grep","transcript_path":""})"},
        {"not an object", "PostToolUse", R"(["session_id","s"])",
         R"({"cwd":"","hook_event_name":"PreToolUse","model":"","prompt":"","session_id":"",)"
         R"("tool_input":null,"tool_name":"","transcript_path":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the header gives the event name; the payload's own hook_event_name is never read
        // for agy.
        const Json out =
            normalize_agy_event(payload(c.payload), TerminalContext{.agent = "agy", .agentEvent = c.header});
        // Compared as compact text, so the exact keys, value types and nulls all count.
        EXPECT_EQ(to_compact(out), c.expected);
    }
}

TEST(AgyEvents, AppliedAsTheMainAgentsEvents) {
    LanguageScope language(true);
    CoreState core;
    const auto agy = [](const char* event) { return TerminalContext{.agent = "agy", .agentEvent = event}; };
    // PreInvocation becomes a prompt submit, starting a turn at 1000; permission_mode is dropped
    // by normalization, so the session's mode stays empty, while the model is kept.
    apply(core, R"({"conversationId":"g1","userPrompt":"build it","permission_mode":"plan","model":"gemini"})", 1000,
          agy("PreInvocation"));
    Session& s = core.sessions.at("g1");
    EXPECT_EQ(s.status, SessionStatus::Working);
    EXPECT_EQ(s.prompt, "build it");
    EXPECT_EQ(s.turnStartedMs, 1000u);
    EXPECT_EQ(s.permissionMode, "");
    EXPECT_EQ(s.model, "gemini");
    EXPECT_EQ(s.agent, AgentKind::Agy);

    // agent_id is dropped too, so this tool call counts for the main agent and makes no subagent.
    apply(core, R"({"conversationId":"g1","agent_id":"sub","toolName":"Bash","toolInput":{"command":"make"}})", 2000,
          agy("PostToolUse"));
    EXPECT_EQ(s.tools, 1u);
    EXPECT_EQ(s.lastTool, "Bash make");
    EXPECT_TRUE(s.subagents.empty());

    // An agy Notification does not exist: the event name maps to nothing.
    apply(core, R"({"conversationId":"g1","message":"look"})", 3000, agy("Notification"));
    EXPECT_EQ(s.status, SessionStatus::Working);
    EXPECT_EQ(s.lastMs, 3000u);
    EXPECT_EQ(s.log.size(), 2u);

    // PostInvocation becomes a Stop: 25000 - 1000 = 24000 ms gives a Finished answer of 24 s.
    const auto done = apply(core, R"({"conversationId":"g1"})", 25000, agy("PostInvocation"));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->kind, Kind::Finished);
    EXPECT_EQ(done->secs, 24u);

    // SessionEnd removes the only session, leaving the map empty.
    apply(core, R"({"conversationId":"g1"})", 26000, agy("SessionEnd"));
    EXPECT_TRUE(core.sessions.empty());
}

}  // namespace
}  // namespace perivo
