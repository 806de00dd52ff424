// The store of held permission requests: reading the panel's decisions, the
// views the pages get, answers, and the rules that let requests go when the
// agent was answered in its terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine/permission_store.hpp"
#include "engine/process_list.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/child_process.hpp"
#include "support/permission_helpers.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::hold_request;
using testing::payload;
using K = Decision::Kind;

// Table-driven check: each case carries either the Decision it must decode to or the exact error
// text. The passing rows show that unknown keys are ignored ("extra", and "index" or "answers" on
// a deny, which still gives index 0). They also show that "kind" is matched case-sensitively
// ("Allow" is refused) and that an index up to UINT64_MAX is accepted. A negative index is a value
// error, while 1.0 or "3" are type errors, and each message names the field at fault.
TEST(DecodeDecision, ReadsTheSixKindsAndNamesEachFault) {
    struct Case {
        const char* value;
        std::optional<Decision> decision;
        std::string error;
    };
    const Case cases[] = {
        {R"({"kind":"allow"})", Decision{K::Allow, 0, {}}, ""},
        {R"({"kind":"allowAlways","index":3})", Decision{K::AllowAlways, 3, {}}, ""},
        {R"({"kind":"allowAlways","index":18446744073709551615})", Decision{K::AllowAlways, UINT64_MAX, {}}, ""},
        {R"({"kind":"deny","index":3,"answers":{"q":"a"}})", Decision{K::Deny, 0, {}}, ""},
        {R"({"kind":"terminal"})", Decision{K::Terminal, 0, {}}, ""},
        {R"({"kind":"skip","extra":[1]})", Decision{K::Skip, 0, {}}, ""},
        {R"({"kind":"answer","answers":{"Which?":"pg","Why?":" fast "}})",
         Decision{K::Answer, 0, {{"Which?", "pg"}, {"Why?", " fast "}}}, ""},
        {R"({"kind":"answer","answers":{}})", Decision{K::Answer, 0, {}}, ""},
        {R"("allow")", std::nullopt, "invalid type: string, expected an object"},
        {R"(null)", std::nullopt, "invalid type: null, expected an object"},
        {R"([{"kind":"allow"}])", std::nullopt, "invalid type: array, expected an object"},
        {R"({})", std::nullopt, "missing field `kind`"},
        {R"({"kind":1})", std::nullopt, "invalid type: number, expected a string for `kind`"},
        {R"({"kind":"Allow"})", std::nullopt,
         "unknown variant `Allow`, expected one of `allow`, `allowAlways`, `deny`, `terminal`, `skip`, `answer`"},
        {R"({"kind":"allowAlways"})", std::nullopt, "missing field `index`"},
        {R"({"kind":"allowAlways","index":-1})", std::nullopt,
         "invalid value: number -1, expected a non-negative 64-bit integer for `index`"},
        {R"({"kind":"allowAlways","index":1.0})", std::nullopt,
         "invalid type: number 1.0, expected a non-negative 64-bit integer for `index`"},
        {R"({"kind":"allowAlways","index":"3"})", std::nullopt,
         "invalid type: string \"3\", expected a non-negative 64-bit integer for `index`"},
        {R"({"kind":"answer"})", std::nullopt, "missing field `answers`"},
        {R"({"kind":"answer","answers":["pg"]})", std::nullopt,
         "invalid type: array, expected an object of strings for `answers`"},
        {R"({"kind":"answer","answers":{"Which?":1}})", std::nullopt,
         "invalid type: number, expected a string for the answer to \"Which?\""},
    };
    // ASSERT_* returns from the whole test, so the first case that fails to decode or wrongly
    // decodes stops the remaining cases from running.
    for (const Case& c : cases) {
        const auto decoded = decode_decision(payload(c.value));
        if (c.decision) {
            // The decoder's own error text is streamed on failure, so an unexpected refusal shows
            // why it happened.
            ASSERT_TRUE(decoded.ok()) << c.value << ": " << decoded.error().text();
            EXPECT_EQ(decoded.value(), *c.decision) << c.value;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.value;
            EXPECT_EQ(decoded.error().text(), c.error) << c.value;
        }
    }
}

// Unit kinds print as their bare name and AllowAlways prints its index in parentheses. Answer
// prints each question and answer quoted, with quotes and backslashes escaped, all on one line.
TEST(DecisionDebugText, NamesTheVariantWithItsData) {
    EXPECT_EQ(decision_debug_text({K::Allow, 0, {}}), "Allow");
    EXPECT_EQ(decision_debug_text({K::Terminal, 0, {}}), "Terminal");
    EXPECT_EQ(decision_debug_text({K::AllowAlways, 12, {}}), "AllowAlways(12)");
    // Only the presence of each entry is checked, not their order, so the test does not depend on
    // how the answers map is ordered.
    const std::string answer = decision_debug_text({K::Answer, 0, {{"Say \"hi\"?", "a\\b"}, {"Why?", "because"}}});
    EXPECT_TRUE(answer.starts_with("Answer")) << answer;
    EXPECT_NE(answer.find(R"("Say \"hi\"?": "a\\b")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("Why?": "because")"), std::string::npos) << answer;
    // No newline, so the text can sit inside a single log line.
    EXPECT_EQ(answer.find('\n'), std::string::npos);
}

// Views come out oldest first by the creation time given to hold_request. Requests listed in
// answeredIds are left out entirely.
TEST(PermissionViews, OldestFirstWithoutAnsweredOnes) {
    PermissionStore store;
    auto late = hold_request(store, "p300-1", R"({"tool_name":"Bash"})", 300);
    auto early_a = hold_request(store, "p100-2", R"({"tool_name":"Bash"})", 100);
    auto early_b = hold_request(store, "p100-3", R"({"tool_name":"Bash"})", 100);
    auto answered = hold_request(store, "p50-4", R"({"tool_name":"Bash"})", 50);
    // Marking an id answered by hand is enough to hide it; no decision is sent.
    store.answeredIds.push_back("p50-4");
    std::vector<std::string> ids;
    for (const auto& v : permission_views(store)) ids.push_back(v.id);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], "p300-1");
    // p100-2 and p100-3 share a creation time, so their relative order is not fixed and only the
    // set is compared.
    EXPECT_EQ((std::set<std::string>{ids[0], ids[1]}), (std::set<std::string>{"p100-2", "p100-3"}));
    // An empty list of views serialises to an empty JSON array.
    EXPECT_EQ(permission_views_json({}), "[]");
}

// Pins the exact JSON of two views, field by field and in field order.
TEST(PermissionViews, JsonInFieldOrder) {
    // Fixes the UI language to English, so option labels such as "Allow all file edits" and "This
    // session" are stable.
    testing::LanguageScope english(true);
    PermissionStore store;
    // The command ends in a newline. The detail keeps it, but the summary drops it: "rm -rf
    // \"build\"\n" gives the summary "rm -rf \"build\"".
    auto bash =
        hold_request(store, "p1000-1",
                     R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm -rf \"build\"\n"},)"
                     R"("permission_suggestions":[{"type":"setMode","mode":"acceptEdits","destination":"session"}]})",
                     1000);
    // For AskUserQuestion, summary and detail are empty and options are []. The questions come
    // back with keys in alphabetical order (header, multiSelect, question), not in input order.
    auto ask = hold_request(store, "p2000-2",
                            R"({"session_id":"s1","agent_id":"a1","tool_name":"AskUserQuestion",)"
                            R"("tool_input":{"questions":[{"question":"Which?","multiSelect":false,"header":"DB"}]}})",
                            2000);
    // expiresMs is createdMs plus 30000 in both views: 1000 gives 31000 and 2000 gives 32000.
    // agentId is "" when the request has none, and questions is null for a tool that asks none.
    EXPECT_EQ(permission_views_json(permission_views(store)),
              R"([{"id":"p1000-1","sessionId":"s1","agentId":"","tool":"Bash","summary":"rm -rf \"build\"",)"
              R"("detail":"rm -rf \"build\"\n","truncated":false,"questions":null,)"
              R"("options":[{"index":0,"label":"Allow all file edits","scope":"This session"}],)"
              R"("createdMs":1000,"expiresMs":31000},)"
              R"({"id":"p2000-2","sessionId":"s1","agentId":"a1","tool":"AskUserQuestion","summary":"","detail":"",)"
              R"("truncated":false,"questions":[{"header":"DB","multiSelect":false,"question":"Which?"}],"options":[],)"
              R"("createdMs":2000,"expiresMs":32000}])");
}

// Answers a held request once, checks that later or unknown answers are refused, and reads the
// debug log for one entry per attempt.
TEST(AnswerPermission, DeliversOnceToAHeldRequest) {
    testing::TempDir logs;
    testing::ScopedEnv env;
    // PV_DEBUG_LOG sends the answer log to a file in a temporary directory, where it is read back
    // at the end.
    env.set("PV_DEBUG_LOG", (logs / "log").string());
    Guarded<PermissionStore> guarded;
    auto receiver = hold_request(*guarded.lock(), "p1-1", R"({"tool_name":"Bash"})");

    // A successful answer returns true and puts the id in answeredIds, which is what hides the
    // view straight away.
    EXPECT_TRUE(answer_permission(guarded, "p1-1", {K::AllowAlways, 2, {}}));
    EXPECT_TRUE(permission_views(*guarded.lock()).empty()) << "hidden at once, before its thread runs";
    // A second answer to the same id is refused, and the receiver still holds only the first
    // decision.
    EXPECT_FALSE(answer_permission(guarded, "p1-1", {K::Deny, 0, {}})) << "the first answer stands";
    EXPECT_FALSE(answer_permission(guarded, "p9-9", {K::Allow, 0, {}}));
    EXPECT_EQ(receiver.try_receive(), (Decision{K::AllowAlways, 2, {}}));
    // Exactly one decision was queued; the refused answers sent nothing.
    EXPECT_EQ(receiver.try_receive(), std::nullopt);

    const std::string log = testing::read_text(logs / "log");
    // Each attempt is logged under endpoint "answer" with the decision's debug text, the id and
    // whether it was delivered, including the refused ones.
    EXPECT_NE(log.find(R"J("endpoint":"answer","event":{"decision":"AllowAlways(2)","id":"p1-1","ok":true}})J"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(R"("event":{"decision":"Deny","id":"p1-1","ok":false}})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("event":{"decision":"Allow","id":"p9-9","ok":false}})"), std::string::npos) << log;
}

// The receiver is dropped at the end of its block. The send then fails, so the answer is refused
// and the id is not recorded as answered.
TEST(AnswerPermission, RefusedWhenTheHoldingThreadIsGone) {
    Guarded<PermissionStore> guarded;
    { auto gone = hold_request(*guarded.lock(), "p1-1", R"({"tool_name":"Bash"})"); }
    EXPECT_FALSE(answer_permission(guarded, "p1-1", {K::Allow, 0, {}}));
    EXPECT_TRUE(guarded.lock()->answeredIds.empty());
}

// The agent that asked, as the request records it: a live process, one
// killed (its hook script may still hold the connection), an id now taken by
// a later process, and no id at all (nothing to look at: left as it was).
struct AskingAgentCase {
    std::string id;
    std::uint32_t pid;
    std::optional<std::uint64_t> start;
    // Whether an answer must be refused and the request let go with Decision::terminal.
    bool gone;
};

// Builds the four cases from this test process and the child that is then killed.
std::vector<AskingAgentCase> asking_agent_cases(testing::ChildProcess& killed) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    // Start times are read while both processes run. The killed case must carry the start time its
    // process really had.
    const std::optional<std::uint64_t> self_start = process_start_time(self);
    const std::uint32_t killed_pid = killed.pid();
    const std::optional<std::uint64_t> killed_start = process_start_time(killed_pid);
    EXPECT_TRUE(self_start && killed_start);
    // Stopping the child only after reading its start time leaves a pid that no longer matches a
    // running process with that start.
    killed.stop();  // killed and reaped
    return {
        {"p-live", self, self_start, false},
        {"p-killed", killed_pid, killed_start, true},
        {"p-reused", self, self_start.value_or(0) + 1, true},
        {"p-unknown", 0, std::nullopt, false},
    };
}

// Holds a plain Bash request with no session, then overwrites the recorded asking pid and start
// time. at() throws if hold_request did not store the id.
DecisionReceiver hold_asked_by(PermissionStore& store, const AskingAgentCase& c) {
    DecisionReceiver receiver = hold_request(store, c.id, R"({"tool_name":"Bash"})");
    store.requests.at(c.id).agentPid = c.pid;
    store.requests.at(c.id).agentStart = c.start;
    return receiver;
}

// Each case runs in a fresh store, so one case's answer cannot change another's.
TEST(AnswerPermission, AnAnswerToAGoneAgentIsRefusedAndLetsItsRequestGo) {
    testing::ChildProcess agent({"sleep", "600"});
    ASSERT_NE(agent.pid(), 0u);
    const std::vector<AskingAgentCase> cases = asking_agent_cases(agent);
    for (const AskingAgentCase& c : cases) {
        Guarded<PermissionStore> guarded;
        auto receiver = hold_asked_by(*guarded.lock(), c);
        // An answer is delivered only if the recorded agent is still the same process, or no agent
        // was recorded (pid 0, no start).
        EXPECT_EQ(answer_permission(guarded, c.id, {K::Allow, 0, {}}), !c.gone) << c.id;
        // A delivered answer leaves the request in the map for its holding thread; a gone agent's
        // request is removed there and then.
        EXPECT_EQ(guarded.lock()->requests.contains(c.id), !c.gone) << c.id;
        const Decision expected = c.gone ? Decision::terminal() : Decision{K::Allow, 0, {}};
        // A gone agent's receiver gets terminal in place of the Allow that was sent.
        EXPECT_EQ(receiver.try_receive(), expected) << c.id;
    }
}

// Runs the release through the engine and its pages, with requests that carry no session, so only
// the asking process decides.
TEST(ReleaseRequestsOfGoneAgents, ByTheProcessThatAskedAlsoWithoutASession) {
    testing::AppFixture f;
    testing::ChildProcess agent({"sleep", "600"});
    ASSERT_NE(agent.pid(), 0u);
    std::vector<AskingAgentCase> cases = asking_agent_cases(agent);
    // Answered from the panel: left to its holding thread, which has the answer.
    cases.push_back({"p-killed-answered", cases[1].pid, cases[1].start, false});
    std::vector<DecisionReceiver> receivers;
    for (const AskingAgentCase& c : cases) receivers.push_back(hold_asked_by(*f.engine().permissions->lock(), c));
    {
        auto store = f.engine().permissions->lock();
        // Sends through the stored sender under the same lock that marks the id answered, the two
        // steps answer_permission takes.
        ASSERT_TRUE(store->requests.at("p-killed-answered").answerSender.send({K::Deny, 0, {}}));
        store->answeredIds.push_back("p-killed-answered");
    }
    // Drops earlier page lines so that only what the release emits is counted below.
    f.clear_lines();

    release_requests_of_gone_agents(f.app().engine());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(f.engine().permissions->lock()->requests.contains(cases[i].id), !cases[i].gone) << cases[i].id;
        if (cases[i].gone) {
            EXPECT_EQ(receivers[i].try_receive(), Decision::terminal()) << cases[i].id;
        }
    }
    // The answered request got only the panel's Deny: no terminal was added, and it stays held.
    EXPECT_EQ(receivers.back().try_receive(), (Decision{K::Deny, 0, {}}));
    EXPECT_EQ(receivers.back().try_receive(), std::nullopt);
    ASSERT_EQ(f.lines().size(), 1u) << "one list without the released ones";
    // The closing quote keeps "p-killed-answered" from matching the search for "p-killed".
    EXPECT_EQ(f.lines()[0].find("p-killed\""), std::string::npos) << f.lines()[0];
    EXPECT_NE(f.lines()[0].find("p-live"), std::string::npos) << f.lines()[0];

    f.clear_lines();
    // A second pass finds nothing left to release and emits no list.
    release_requests_of_gone_agents(f.app().engine());
    EXPECT_TRUE(f.lines().empty()) << "nothing left to let go: the pages are not told again";
}

// resolve_permissions releases held requests by id and returns how many it released: here 1,
// because only "pa" is held, and "gone" and "nothing" are not.
TEST(ResolvePermissions, ReleasesWithTerminalAndCleansAnsweredIds) {
    PermissionStore store;
    auto a = hold_request(store, "pa", R"({"tool_name":"Bash"})");
    auto b = hold_request(store, "pb", R"({"tool_name":"Bash"})");
    // The duplicated "gone" shows that every matching entry is dropped from answeredIds, not just
    // the first.
    store.answeredIds = {"gone", "pa", "gone"};
    EXPECT_EQ(resolve_permissions(store, {"pa", "gone", "nothing"}), 1u);
    EXPECT_TRUE(store.answeredIds.empty());
    EXPECT_EQ(store.requests.count("pa"), 0u);
    EXPECT_EQ(a.try_receive(), Decision::terminal());
    // Waits up to a second for a second decision. None comes, because the request and its sender
    // were removed.
    EXPECT_EQ(a.receive_until(std::chrono::steady_clock::now() + 1s), std::nullopt) << "its sender was dropped";
    // A held request that is not named is left untouched.
    EXPECT_EQ(b.try_receive(), std::nullopt);
}

// release_all_permissions empties the store, including requests that were already answered.
TEST(ResolvePermissions, ReleaseAllTakesAnsweredOnesToo) {
    Guarded<PermissionStore> guarded;
    auto answered = hold_request(*guarded.lock(), "pa", R"({"tool_name":"Bash"})");
    auto waiting = hold_request(*guarded.lock(), "pb", R"({"tool_name":"Bash"})");
    ASSERT_TRUE(answer_permission(guarded, "pa", {K::Deny, 0, {}}));
    release_all_permissions(*guarded.lock());
    EXPECT_TRUE(guarded.lock()->requests.empty());
    EXPECT_TRUE(guarded.lock()->answeredIds.empty());
    // The answered request's thread sees the panel's answer first.
    EXPECT_EQ(answered.try_receive(), (Decision{K::Deny, 0, {}}));
    EXPECT_EQ(answered.try_receive(), Decision::terminal());
    EXPECT_EQ(waiting.try_receive(), Decision::terminal());
}

// A request whose session ended or left the table goes to the terminal; one
// already answered stays with its holding thread; one of a live session, or
// asked without a session id, stays held.
TEST(ReleaseRequestsOfEndedSessions, ByTheStateOfEachRequestsSession) {
    // The session table decides the outcome: sessions with endedMs set count as ended, and
    // "dismissed" has no entry at all.
    testing::AppFixture f;
    {
        auto core = f.engine().core->lock();
        for (const char* id : {"live", "ended", "ended-answered"}) core->sessions.emplace(id, make_session(id, 100));
        core->sessions.at("ended").endedMs = 200;
        core->sessions.at("ended-answered").endedMs = 200;
    }
    struct Case {
        std::string id, session;
        bool released;
    };
    const std::vector<Case> cases = {
        {"p-live", "live", false},     {"p-ended", "ended", true},  {"p-ended-2", "ended", true},
        {"p-gone", "dismissed", true}, {"p-answered", "ended-answered", false},
        {"p-no-session", "", false},
    };
    std::vector<DecisionReceiver> receivers;
    {
        auto store = f.engine().permissions->lock();
        for (const Case& c : cases) {
            // The session id is written into the request JSON as session_id; p-no-session gets an
            // empty value.
            receivers.push_back(hold_request(*store, c.id, R"({"tool_name":"Bash","session_id":")" + c.session + R"("})"));
        }
    }
    // Answered before the release, so the id is in answeredIds and the request is skipped even
    // though its session ended.
    ASSERT_TRUE(answer_permission(*f.engine().permissions, "p-answered", {K::Allow, 0, {}}));
    f.clear_lines();

    release_requests_of_ended_sessions(f.app().engine());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(f.engine().permissions->lock()->requests.contains(c.id), !c.released) << c.id;
        const std::optional<Decision> got = receivers[i].try_receive();
        if (c.released) {
            EXPECT_EQ(got, Decision::terminal()) << c.id;
        } else if (c.id == "p-answered") {
            EXPECT_EQ(got, (Decision{K::Allow, 0, {}})) << "only the panel's answer";
        } else {
            EXPECT_EQ(got, std::nullopt) << c.id;
        }
    }
    // A released request is gone from the store, so a later answer to it is refused.
    EXPECT_FALSE(answer_permission(*f.engine().permissions, "p-ended", {K::Allow, 0, {}})) << "too late";
    std::vector<std::string> shown;
    // Only "permissions" event lines are counted; the release must emit exactly one.
    for (const auto& l : f.lines()) {
        if (l.starts_with(R"({"event":"permissions")")) shown.push_back(l);
    }
    ASSERT_EQ(shown.size(), 1u);
    auto list = parse_json(shown[0]);
    ASSERT_TRUE(list.ok());
    std::vector<std::string> ids;
    for (const Json& v : list.value()["payload"]) ids.push_back(v["id"].get<std::string>());
    // Sorted before comparing, because the list order is not what is tested here.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"p-live", "p-no-session"}));

    f.clear_lines();
    // A second pass has nothing to release and tells the pages nothing.
    release_requests_of_ended_sessions(f.app().engine());
    EXPECT_TRUE(f.lines().empty()) << "nothing left to let go: the pages are not told again";
}

// Each row holds request "p1" with the given JSON, feeds in one hook event and checks whether the
// event releases it. A main-agent Stop, SessionEnd or UserPromptSubmit in the same session
// releases the request, including subagent requests. PostToolUse and PostToolUseFailure release it
// only when tool, agent and input match. Matching inputs may gain keys but not lose or change any;
// integer and float count as different. Held inputs that are missing or {} are never matched this
// way. Event names match case-sensitively.
TEST(EventAnswersPermission, ReleaseRules) {
    struct Case {
        const char* name;
        const char* request;  // held as "p1" in session s1
        const char* event;
        bool answered_from_panel;
        bool released;
    };
    const char* bash =
        R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":null}]}})";
    const char* sub_bash = R"({"session_id":"s1","agent_id":"a1","tool_name":"Bash","tool_input":{"command":"ls"}})";
    const char* no_input = R"({"session_id":"s1","tool_name":"Bash"})";
    const char* empty_input = R"({"session_id":"s1","tool_name":"Bash","tool_input":{}})";
    const char* text_input = R"({"session_id":"s1","tool_name":"Odd","tool_input":"ls"})";
    const Case cases[] = {
        {"main agent stops", bash, R"({"session_id":"s1","hook_event_name":"Stop"})", false, true},
        {"main agent's session ends", bash, R"({"session_id":"s1","hook_event_name":"SessionEnd"})", false, true},
        {"user prompts again", bash, R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})", false, true},
        {"main stop releases a subagent's request", sub_bash, R"({"session_id":"s1","hook_event_name":"Stop"})", false,
         true},
        {"a subagent's stop", bash, R"({"session_id":"s1","hook_event_name":"Stop","agent_id":"a1"})", false, false},
        {"another session", bash, R"({"session_id":"s2","hook_event_name":"Stop"})", false, false},
        {"answered from the panel", bash, R"({"session_id":"s1","hook_event_name":"Stop"})", true, false},
        {"the call ran, with a further key", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":null}],"description":"list"}})",
         false, true},
        {"the call failed", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":null}]}})",
         false, true},
        {"1.0 is not 1", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls","timeout":1.0,"opts":[1,{"x":null}]}})",
         false, false},
        {"nested value differs", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":false}]}})",
         false, false},
        {"a key is missing", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
         false, false},
        {"another tool", bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Zsh","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":null}]}})",
         false, false},
        {"another agent's call", sub_bash,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
         false, false},
        {"the subagent's own call", sub_bash,
         R"({"session_id":"s1","agent_id":"a1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
         false, true},
        {"before the call", bash,
         R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls","timeout":1,"opts":[1,{"x":null}]}})",
         false, false},
        {"held without input, event without input", no_input,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash"})", false, false},
        {"held without input, event with null input", no_input,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":null})", false, false},
        {"held without input, main stop", no_input, R"({"session_id":"s1","hook_event_name":"Stop"})", false, true},
        {"held with an empty object", empty_input,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{}})", false, false},
        {"held text input, equal text", text_input,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Odd","tool_input":"ls"})", false, true},
        {"held text input, object event", text_input,
         R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Odd","tool_input":{"0":"ls"}})", false,
         false},
        {"event name in other case", bash, R"({"session_id":"s1","hook_event_name":"stop"})", false, false},
        {"no session id", bash, R"({"hook_event_name":"Stop"})", false, false},
    };
    for (const Case& c : cases) {
        PermissionStore store;
        auto receiver = hold_request(store, "p1", c.request);
        // Answered ids are passed over by every rule, so the answered row stays held.
        if (c.answered_from_panel) store.answeredIds.push_back("p1");
        // The return value is the count of requests released: 1 or 0 here.
        EXPECT_EQ(release_permissions_answered_by(store, payload(c.event)), c.released ? 1u : 0u) << c.name;
        EXPECT_EQ(store.requests.count("p1"), c.released ? 0u : 1u) << c.name;
        if (c.released) {
            EXPECT_EQ(receiver.try_receive(), Decision::terminal()) << c.name;
        }
    }
}

// Every pair is compared in both orders, so the result must be symmetric. 1 and 1.0 differ and 0
// equals -0. -1 differs from 18446744073709551615, false differs from 0, and "1" differs from 1.
// Array order counts, and objects must have the same keys with equal values.
TEST(JsonStrictEqual, TypesNeverMix) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.5", "1.5", true},
        {"-1", "-1", true},
        {"-1", "18446744073709551615", false},
        {"0", "-0", true},
        {"0", "false", false},
        {"\"1\"", "1", false},
        {"null", "null", true},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1]", "[1.0]", false},
        {R"({"a":{"b":[1]}})", R"({"a":{"b":[1]}})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1})", R"({"b":1})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_strict_equal(payload(c.a), payload(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(json_strict_equal(payload(c.b), payload(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

// Equal nests of arrays compare equal up to kJsonMaxDepth. One level more, or 100000 levels,
// compares false even though both sides are identical.
TEST(JsonStrictEqual, BoundedInDepth) {
    // Built by hand: the reader itself refuses documents nested this deep.
    const auto nested = [](std::size_t depth) {
        // Starts from the integer 1 and wraps it in a one-element array each round: depth 2 gives
        // [[1]].
        Json v = 1;
        for (std::size_t i = 0; i < depth; ++i) {
            Json outer = Json::array();
            // Moving the inner value into the new array keeps each step from copying the whole
            // nest built so far.
            outer.push_back(std::move(v));
            v = std::move(outer);
        }
        return v;
    };
    EXPECT_TRUE(json_strict_equal(nested(kJsonMaxDepth), nested(kJsonMaxDepth)));
    EXPECT_FALSE(json_strict_equal(nested(kJsonMaxDepth + 1), nested(kJsonMaxDepth + 1)));
    EXPECT_FALSE(json_strict_equal(nested(100000), nested(100000)));
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

// Many request threads change the store and tell the pages at once; the list
// the pages are left with is the store's last state, never an older one.
TEST(EmitPermissions, PagesEndOnTheNewestList) {
    testing::AppFixture f;
    // Eight threads each run 40 rounds. Even rounds hold the thread's request and odd rounds erase
    // it, so after the last round (39, odd) none of them is held.
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<DecisionReceiver> receivers;
    std::mutex receivers_mutex;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread captures its own t, so every thread works on its own id "p1-t".
        threads.emplace_back([&, t] {
            const std::string id = "p1-" + std::to_string(t);
            for (int round = 0; round < 40; ++round) {
                {
                    auto store = f.engine().permissions->lock();
                    if (round % 2 == 0) {
                        auto r = testing::hold_request(*store, id, R"({"tool_name":"Bash"})");
                        // receivers_mutex is always taken inside the store lock, so every thread
                        // locks in the same order. Keeping the receivers alive keeps the held
                        // requests deliverable.
                        std::lock_guard g(receivers_mutex);
                        receivers.push_back(std::move(r));
                    } else {
                        // Erasing drops the stored request, including its sender.
                        store->requests.erase(id);
                    }
                }
                // The emit runs after the store lock is released, so emits from different threads
                // can interleave with other threads' changes.
                emit_permissions(f.app().engine());
            }
            // Each thread ends with its request held.
            {
                auto store = f.engine().permissions->lock();
                // A final hold after the loop, so the store ends with one request per thread: 8 in
                // all.
                auto r = testing::hold_request(*store, id, R"({"tool_name":"Bash"})");
                std::lock_guard g(receivers_mutex);
                receivers.push_back(std::move(r));
            }
            emit_permissions(f.app().engine());
        });
    }
    for (auto& t : threads) t.join();
    std::string last;
    for (const auto& l : f.lines()) {
        // Keeps the last permissions line written; it must show all 8 requests, not an older list.
        if (l.starts_with(R"({"event":"permissions")")) last = l;
    }
    auto parsed = parse_json(last);
    ASSERT_TRUE(parsed.ok()) << last;
    EXPECT_EQ(parsed.value()["payload"].size(), static_cast<std::size_t>(kThreads)) << last;

    // With demo mode set in settings, emit_permissions writes nothing.
    f.state().settings.lock()->demo = true;
    f.clear_lines();
    emit_permissions(f.app().engine());
    EXPECT_TRUE(f.lines().empty()) << "nothing in demo mode";
}

}  // namespace
}  // namespace perivo
