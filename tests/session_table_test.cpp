/*
 * Tests the session table's building blocks. read_terminal_context turns request headers into a
 * TerminalContext, and terminal_context_json writes it out. The tests also cover the bounded lists
 * and how subagents are found, added, marked as placeholders and removed. sessions_json must write
 * every key in field order and repair text that is not UTF-8. Trimming a list always drops the
 * oldest entry first. Log sequence numbers come from a counter in CoreState that is shared by all
 * sessions.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/utf8.hpp"
#include "engine/session_table.hpp"
#include "engine/terminal_headers.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::repeat;

// --- Terminal context ---

TEST(TerminalContext, ReadsEveryHeaderTrimmedAndIgnoringNameCase) {
    // Header names match whatever their case, and values lose surrounding blanks. The second X-Tty
    // does not replace the first.
    const std::vector<HttpHeader> headers = {
        {"x-term-program", "  iTerm.app "},
        {"X-ITERM-SESSION", "w0t0p0:ABC"},
        {"X-Tty", "/dev/ttys003"},
        {"X-Bundle-Id", "com.googlecode.iterm2"},
        {"X-Cmux-Surface", "s"},
        {"X-Cmux-Workspace", "w"},
        {"X-Cmux-Socket", "/tmp/cmux.sock"},
        {"X-Agent", "codex"},
        {"X-Agent-Pid", "4242"},
        {"X-Agent-Event", "PostToolUse"},
        {"X-Tty", "/dev/second"},
    };
    // Built by position, in field order, ending with the agent pid 4242 and the agent event.
    const TerminalContext expected{"iTerm.app", "w0t0p0:ABC", "/dev/ttys003",   "com.googlecode.iterm2",
                                   "s",         "w",          "/tmp/cmux.sock", "codex",
                                   4242,        "PostToolUse"};
    EXPECT_EQ(read_terminal_context(headers), expected);
    // Without headers, every field keeps its default.
    EXPECT_EQ(read_terminal_context({}), TerminalContext{});
}

TEST(TerminalContext, AgentPidIsAPlainUnsigned32BitDecimal) {
    // Only one optional '+' and ASCII digits, with surrounding whitespace trimmed, are accepted:
    // "007" gives 7. A minus sign, 4294967296 (one past the 32-bit maximum), hex, an exponent,
    // inner spaces or non-ASCII digits all give 0, the same value as the text "0".
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"+12", 12},
        {" 7 ", 7},
        {"-1", 0},
        {"4294967296", 0},
        {"4294967295", 4294967295u},
        {"", 0},
        {"12a", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {"1 2", 0},
        {"0", 0},
        {"007", 7},
        {"0x10", 0},
        {"1e3", 0},
        {"99999999999999999999999999", 0},
        {"\xD9\xA3", 0},  // an Arabic-Indic digit
        {"\t\n31\r", 31},
    };
    for (const auto& [text, pid] : cases) {
        const TerminalContext context = read_terminal_context({{"X-Agent-Pid", text}});
        EXPECT_EQ(context.agentPid, pid) << '"' << text << '"';
    }
}

TEST(TerminalContext, JsonFormKeepsEveryFieldAndSortsKeys) {
    TerminalContext context;
    context.tty = "/dev/ttys001";
    context.agentPid = 4294967295u;
    context.program = "\xFF";  // header bytes need not be UTF-8
    // Keys come out sorted by name, not in field order, and the invalid byte in program becomes
    // the replacement character.
    const std::string text = to_compact(terminal_context_json(context));
    EXPECT_EQ(text,
              "{\"agent\":\"\",\"agentEvent\":\"\",\"agentPid\":4294967295,\"bundleId\":\"\",\"cmuxSocket\":\"\","
              "\"cmuxSurface\":\"\",\"cmuxWorkspace\":\"\",\"itermSession\":\"\",\"program\":\"\xEF\xBF\xBD\","
              "\"tty\":\"/dev/ttys001\"}");
}

// --- Bounded lists ---

TEST(SessionLists, LogKeepsTheLast50WithSeqIncreasingAcrossSessions) {
    CoreState core;
    Session a = make_session("a", 1);
    Session b = make_session("b", 1);
    for (int i = 1; i <= 51; ++i)
        push_log(a, core.logCounter, 100 + i, "main", "", "tool", "line " + std::to_string(i));
    // b's entry takes seq 52 because the counter is shared with a. Its 130-character text is cut
    // to 119 characters plus an ellipsis.
    push_log(b, core.logCounter, 500, "Explore", "ag1", "spawn", repeat("x", 130));

    ASSERT_EQ(a.log.size(), 50u);
    EXPECT_EQ(a.log.front().text, "line 2");
    EXPECT_EQ(a.log.front().seq, 2u);
    EXPECT_EQ(a.log.back().seq, 51u);
    EXPECT_EQ(a.log.back().ms, 151u);
    const LogEntry expected{52, 500, "Explore", "ag1", "spawn", repeat("x", 119) + "\u2026"};
    ASSERT_EQ(b.log.size(), 1u);
    EXPECT_EQ(b.log[0], expected);
    EXPECT_EQ(core.logCounter, 52u);
}

TEST(SessionLists, TicksKeepTheLast300) {
    std::vector<std::uint64_t> ticks;
    // 301 ticks to a limit of 300 drop the first one.
    for (std::uint64_t i = 1; i <= 301; ++i) push_tick(ticks, i);
    ASSERT_EQ(ticks.size(), 300u);
    EXPECT_EQ(ticks.front(), 2u);
    EXPECT_EQ(ticks.back(), 301u);
}

TEST(SessionLists, PendingSpawnsKeepTheLast50) {
    CoreState core;
    // 51 spawns to a limit of 50 drop the one described "1".
    for (int i = 1; i <= 51; ++i) push_pending_spawn(core, PendingSpawn{"s", "Explore", std::to_string(i)});
    ASSERT_EQ(core.pendingSpawns.size(), 50u);
    EXPECT_EQ(core.pendingSpawns.front().description, "2");
    EXPECT_EQ(core.pendingSpawns.back().description, "51");
}

TEST(SessionLists, The31stSubagentDropsTheOldest) {
    CoreState core;
    Session s = make_session("s", 0);
    // The 31st distinct id pushes out "ag1", the oldest, leaving 30.
    for (int i = 1; i <= 31; ++i) find_or_add_subagent(s, core, "ag" + std::to_string(i), "Explore", 10);
    ASSERT_EQ(s.subagents.size(), 30u);
    EXPECT_EQ(s.subagents.front().id, "ag2");
    EXPECT_EQ(s.subagents.back().id, "ag31");
}

TEST(Subagents, FindOrAddMatchesIdsAndUpdatesTheType) {
    CoreState core;
    Session s = make_session("s", 0);
    // An empty type is stored as "agent". A new subagent starts running at the given time and has
    // no end time.
    Subagent& first = find_or_add_subagent(s, core, "", "", 10);
    EXPECT_EQ(first.agentType, "agent");
    EXPECT_EQ(first.status, SubagentStatus::Running);
    EXPECT_EQ(first.startedMs, 10u);
    EXPECT_FALSE(first.endedMs.has_value());

    // A later call with a non-empty type updates the type, but startedMs stays at the first call's
    // 10.
    find_or_add_subagent(s, core, "", "Plan", 20);  // the empty id matches the empty id
    find_or_add_subagent(s, core, "", "", 30);      // an empty type keeps the last one
    ASSERT_EQ(s.subagents.size(), 1u);
    EXPECT_EQ(s.subagents[0].agentType, "Plan");
    EXPECT_EQ(s.subagents[0].startedMs, 10u);
}

// A new subagent takes its description from the oldest pending spawn with the same session id and
// agent type, and that spawn is removed from the list. The other session's spawn and the Plan
// spawn are left alone, and a third Explore subagent finds nothing and gets an empty description.
TEST(Subagents, TakeTheOldestMatchingSpawnOfTheirOwnSession) {
    CoreState core;
    push_pending_spawn(core, {"other", "Explore", "not ours"});
    push_pending_spawn(core, {"s", "Plan", "wrong type"});
    push_pending_spawn(core, {"s", "Explore", "first"});
    push_pending_spawn(core, {"s", "Explore", "second"});
    Session s = make_session("s", 0);

    EXPECT_EQ(find_or_add_subagent(s, core, "a1", "Explore", 1).description, "first");
    EXPECT_EQ(find_or_add_subagent(s, core, "a2", "Explore", 1).description, "second");
    EXPECT_EQ(find_or_add_subagent(s, core, "a3", "Explore", 1).description, "");
    // Finding an existing subagent takes no spawn.
    push_pending_spawn(core, {"s", "Explore", "left"});
    // a1 already exists, so it keeps "first" and the spawn "left" stays pending.
    EXPECT_EQ(find_or_add_subagent(s, core, "a1", "Explore", 1).description, "first");
    const std::vector<PendingSpawn> left = {
        {"other", "Explore", "not ours"}, {"s", "Plan", "wrong type"}, {"s", "Explore", "left"}};
    EXPECT_EQ(core.pendingSpawns, left);
}

TEST(Subagents, PlaceholderRule) {
    struct Case {
        const char* type;
        const char* description;
        std::uint32_t tools;
        std::uint64_t started, now;
        bool placeholder;
    };
    // A placeholder has type exactly "agent", no description, no tools, and less than 5000 ms
    // since it started. So 1000 to 5999 is a placeholder and 1000 to 6000 is not, while "Agent"
    // fails because case counts. When now is before startedMs, the elapsed time counts as 0.
    const Case cases[] = {
        {"agent", "", 0, 1000, 5999, true},    {"agent", "", 0, 1000, 6000, false},
        {"agent", "", 1, 1000, 1000, false},   {"agent", "d", 0, 1000, 1000, false},
        {"Explore", "", 0, 1000, 1000, false}, {"Agent", "", 0, 1000, 1000, false},
        {"agent", "", 0, 9000, 1000, true},  // a clock that went back counts as no time
    };
    for (const Case& c : cases) {
        Subagent sub;
        sub.agentType = c.type;
        sub.description = c.description;
        sub.tools = c.tools;
        sub.startedMs = c.started;
        EXPECT_EQ(subagent_is_placeholder(sub, c.now), c.placeholder) << c.type << " " << c.tools << " " << c.now;
    }
}

TEST(Subagents, RemoveKeepsTheOthersInOrder) {
    Session s = make_session("s", 0);
    for (const char* id : {"a", "b", "c"}) s.subagents.push_back(Subagent{.id = id});
    remove_subagent(s, "b");
    // Removing an id that is not there changes nothing.
    remove_subagent(s, "zz");
    ASSERT_EQ(s.subagents.size(), 2u);
    EXPECT_EQ(s.subagents[0].id, "a");
    EXPECT_EQ(s.subagents[1].id, "c");
}

// --- JSON form ---

TEST(SessionsJson, EmptyListIsAnEmptyArray) { EXPECT_EQ(sessions_json({}), "[]"); }

TEST(SessionsJson, EveryKeyInFieldOrder) {
    Session s = make_session("s1", 1000);
    s.cwd = "/w/app";
    s.project = "app";
    s.transcript = "/t/s1.jsonl";
    s.status = SessionStatus::Working;
    s.prompt = "say \"hi\"\\\n\t\x01";
    s.lastTool = "Bash ls";
    s.tools = 4294967295u;
    s.lastMs = 2000;
    s.turnStartedMs = 1500;
    s.model = "opus";
    s.ctxTokens = std::numeric_limits<std::uint64_t>::max();
    s.subagents.push_back(
        Subagent{"a1", "Explore", "look", SubagentStatus::Done, 1100, 1900, 1, "Read x.cpp", "", 0, {1200}});
    // An unset endedMs is written as null, unlike the session's endedMs, which is written as 0.
    s.subagents.push_back(Subagent{"", "agent", "", SubagentStatus::Running, 1300, std::nullopt, 0, "", "", 0, {}});
    s.log.push_back(LogEntry{7, 1200, "main", "", "prompt", "hi"});
    s.permissionMode = "plan";
    s.env = SessionEnv{"iterm", "iTerm"};
    s.rawPid = 42;
    s.pid = 41;
    s.ticks = {1200, 1300};
    s.term.program = "iTerm.app";
    s.term.tty = "/dev/ttys001";
    s.term.agentPid = 42;

    const std::string expected =
        R"([{"id":"s1","cwd":"/w/app","project":"app","transcript":"/t/s1.jsonl","status":"working",)"
        R"("prompt":"say \"hi\"\\\n\t\u0001","lastTool":"Bash ls","message":"","tools":4294967295,)"
        R"("startedMs":1000,"lastMs":2000,"turnStartedMs":1500,"waitingSinceMs":0,"model":"opus",)"
        R"("ctxTokens":18446744073709551615,"subagents":[)"
        R"({"id":"a1","agentType":"Explore","description":"look","status":"done","startedMs":1100,)"
        R"("endedMs":1900,"tools":1,"lastTool":"Read x.cpp","model":"","ctxTokens":0,"ticks":[1200]},)"
        R"({"id":"","agentType":"agent","description":"","status":"running","startedMs":1300,)"
        R"("endedMs":null,"tools":0,"lastTool":"","model":"","ctxTokens":0,"ticks":[]}],)"
        R"("log":[{"seq":7,"ms":1200,"actor":"main","agentId":"","kind":"prompt","text":"hi"}],)"
        R"("permissionMode":"plan","env":{"kind":"iterm","label":"iTerm"},"agent":"claude",)"
        R"("rawPid":42,"pid":41,"parentId":"","endedMs":0,"ticks":[1200,1300],)"
        R"("term":{"program":"iTerm.app","itermSession":"","tty":"/dev/ttys001","bundleId":"",)"
        R"("cmuxSurface":"","cmuxWorkspace":"","cmuxSocket":"","agent":"","agentPid":42,"agentEvent":""}}])";
    const std::string text = sessions_json({s});
    EXPECT_EQ(text, expected);

    // What the pages parse back is what was stored.
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed)[0]["prompt"], s.prompt);
    EXPECT_EQ((*parsed)[0]["ctxTokens"].get<std::uint64_t>(), s.ctxTokens);
}

TEST(SessionsJson, TextThatIsNotUtf8IsRepairedIntoValidJson) {
    // The byte cut off mid-character becomes one replacement character, and the encoded surrogate
    // becomes three, one per byte. The valid character and the DEL byte pass through unchanged.
    Session s = make_session("s\xFF", 1);
    s.term.program = "\xC3";            // cut in the middle of a character
    s.env.label = "\xED\xA0\x80";       // an encoded surrogate
    s.prompt = "\xED\x95\x9C ok \x7F";  // valid text is kept as it is
    const std::string text = sessions_json({s, make_session("second", 2)});
    ASSERT_TRUE(is_valid_utf8(text));
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0]["id"], "s\uFFFD");
    EXPECT_EQ((*parsed)[0]["term"]["program"], "\uFFFD");
    EXPECT_EQ((*parsed)[0]["env"]["label"], "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ((*parsed)[0]["prompt"], s.prompt);
    // Repairing the first session must not spill into the second entry.
    EXPECT_EQ((*parsed)[1]["id"], "second");
}

}  // namespace
}  // namespace perivo
