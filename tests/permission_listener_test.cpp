// The permission listener on a real Unix socket in a temporary HOME, reached
// with curl as the hook script reaches it, on the recording shell. Holds are
// shortened where a test waits for them to run out; the real 30 seconds are
// run once, end to end, in the harness tests.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "engine/permission_listener.hpp"
#include "engine/permission_output.hpp"
#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/tray_menu.hpp"
#include "support/app_fixture.hpp"
#include "support/child_process.hpp"
#include "support/idle_connections.hpp"
#include "support/permission_helpers.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::curl_permission;
using testing::curl_permission_async;
using testing::payload;

// A Bash request with one permission suggestion; that suggestion becomes option 0, "Don't ask
// again · Bash(npm test)", in the views sent to the pages.
const std::string kBashRequest =
    R"({"session_id":"s1","hook_event_name":"PermissionRequest","cwd":"/work/demo","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test"},"permission_suggestions":[)"
    R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}]})";
// The listener's reply to an allow, byte for byte, with its keys in this order.
const std::string kAllowOutput =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

std::string request_for(const std::string& session, const std::string& command) {
    return R"({"session_id":")" + session +
           R"(","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
           R"("tool_input":{"command":")" +
           command + R"("}})";
}

class PermissionListener : public ::testing::Test {
protected:
    // English UI so labels and messages match the English text expected below; approval on so
    // requests are held rather than answered at once.
    void SetUp() override {
        set_ui_is_english(true);
        // The debug log goes to a directory of its own; log_events reads it back to check what
        // each endpoint recorded.
        f_.env().set("PV_DEBUG_LOG", (logs_ / "log").string());
        f_.state().settings.lock()->approve = true;
    }
    void TearDown() override {
        // Lets every held request go, so no thread outlives the test's HOME.
        release_all_permissions(*f_.engine().permissions->lock());
        set_ui_is_english(false);
    }

    // Binds the socket and starts the listener on the fixture's engine; each test calls it after
    // setting what it needs. A default PermissionTiming is the full 30 s hold, and read_timeout
    // bounds how long a connection may take to send its request.
    void start(PermissionTiming timing = {},
               std::chrono::milliseconds read_timeout = HttpServer::kDefaultReadTimeout) {
        auto server = HttpServer::bind_unix(socket_, PERMISSION_BODY_MAX, read_timeout);
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(start_permission_listener(f_.app().engine(), std::move(server.value()), timing));
    }

    // Polls the recorded page lines every 10 ms until one matches or `limit` passes; every line is
    // scanned each time, so lines from before the call count too.
    bool wait_line(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& l : f_.lines()) {
                if (match(l)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Waits until `n` requests are visible to the pages; their ids, oldest first.
    std::vector<std::string> wait_held(std::size_t n) {
        std::vector<std::string> ids;
        // Up to 1000 tries 10 ms apart, about 10 s; the list is rebuilt on each try, so a request
        // released meanwhile drops out of it.
        for (int i = 0; i < 1000 && ids.size() != n; ++i) {
            ids.clear();
            for (const auto& v : permission_views(*f_.engine().permissions->lock())) ids.push_back(v.id);
            if (ids.size() != n) std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(ids.size(), n);
        return ids;
    }

    // Sends answer_permission as the page does; true only when the command returned JSON true,
    // i.e. the answer reached a request still held.
    bool answer(const std::string& id, const Json& decision) {
        auto r = f_.call("answer_permission", {{"id", id}, {"decision", decision}}, dispatch_command);
        return r.ok() && r.value() == true;
    }

    // The events and window operations the pages saw, in order, payloads left out.
    std::vector<std::string> events() {
        // Lines that are not JSON are skipped; an event line adds its name, a window line adds
        // "window:op" such as "panel:show".
        std::vector<std::string> out;
        for (const auto& l : f_.lines()) {
            auto parsed = parse_json(l);
            if (!parsed.ok()) continue;
            const Json& line = parsed.value();
            if (line.contains("event")) out.push_back(line["event"].get<std::string>());
            if (line.contains("window"))
                out.push_back(line["window"].get<std::string>() + ":" + line["op"].get<std::string>());
        }
        return out;
    }

    // From every debug-log line whose "endpoint" equals `endpoint`, its "event" object, oldest
    // first.
    std::vector<Json> log_events(const std::string& endpoint) {
        std::vector<Json> out;
        std::istringstream lines(testing::read_text(logs_ / "log"));
        for (std::string l; std::getline(lines, l);) {
            auto parsed = parse_json(l);
            if (parsed.ok() && parsed.value()["endpoint"] == endpoint) out.push_back(parsed.value()["event"]);
        }
        return out;
    }

    AppFixture f_;
    testing::TempDir logs_;
    // Inside the fixture's HOME, next to everything else the fixture creates there.
    std::filesystem::path socket_ = f_.home() / "permission.sock";
};

// Only a POST to exactly "/permission" is taken; another method, a trailing slash, a query, other
// letter case, another path, an Origin header or a content type other than JSON each get 404 with
// no content type. A JSON content type with a body that does not parse gets 200 and the empty
// reply.
TEST_F(PermissionListener, RoutesByExactTargetMethodAndFilter) {
    start();
    struct Case {
        std::vector<std::string> extra;
        std::string target;
        std::string body;
        std::string status;
    };
    const Case cases[] = {
        {{"-X", "GET"}, "/permission", "", "404"},
        {{}, "/permission/", "{}", "404"},
        {{}, "/permission?x=1", "{}", "404"},
        {{}, "/Permission", "{}", "404"},
        {{}, "/hook", "{}", "404"},
        {{"-H", "Origin: http://evil.example"}, "/permission", "{}", "404"},
        {{"-H", "Content-Type: text/plain"}, "/permission", "{}", "404"},
        {{"-H", "Content-Type:"}, "/permission", "{}", "404"},
        {{}, "/permission", "{not json", "200"},
        {{"-H", "Content-Type: application/json; charset=utf-8"}, "/permission", "{\"x\":", "200"},
    };
    for (const auto& c : cases) {
        const auto reply = curl_permission(socket_, c.body, c.extra, c.target);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << ::testing::PrintToString(c.extra);
        EXPECT_EQ(reply.body, "") << c.target;
        // Only the 200 replies carry a content type.
        EXPECT_EQ(reply.content_type, c.status == "200" ? "text/plain; charset=UTF-8" : "") << c.target;
    }
    EXPECT_TRUE(log_events("permission").empty()) << "nothing that is not JSON is logged";
    // Neither the refused requests nor the bodies that did not parse made a session.
    EXPECT_TRUE(f_.engine().core->lock()->sessions.empty());
}

// With approval off nothing is held: the reply is empty at once, yet the request still sets its
// session to waiting and is logged.
TEST_F(PermissionListener, ApprovalOffRepliesAtOnceAndTheSessionStillWaits) {
    f_.state().settings.lock()->approve = false;
    start();
    // The X-Agent-Pid and X-Tty headers end up under "term" in the logged event.
    const auto reply = curl_permission(socket_, kBashRequest, {"-H", "X-Agent-Pid: 4242", "-H", "X-Tty: pts/3"});
    EXPECT_EQ(reply.status, "200");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(f_.engine().core->lock()->sessions.at("s1").status, SessionStatus::Waiting);
    // Only the session list reached the pages: no permissions list and no panel shown.
    EXPECT_EQ(events(), (std::vector<std::string>{"sessions"}));
    const auto logged = log_events("permission");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["payload"], payload(kBashRequest));
    EXPECT_EQ(logged[0]["term"]["agentPid"], 4242);
    EXPECT_EQ(logged[0]["term"]["tty"], "pts/3");
    EXPECT_TRUE(log_events("permission-answer").empty());
}

// Full cycle: held, listed, panel shown, answered once; a second answer for the same id is refused
// because the request is gone by then.
TEST_F(PermissionListener, HeldRequestIsShownAnsweredAndTakenOut) {
    start();
    auto reply = curl_permission_async(socket_, kBashRequest);
    const auto ids = wait_held(1);
    ASSERT_EQ(ids.size(), 1u);
    // Ids start with "p" and end with a counter; this is the listener's first request, so "-1".
    EXPECT_TRUE(ids[0].starts_with("p")) << ids[0];
    EXPECT_TRUE(ids[0].ends_with("-1")) << ids[0];
    ASSERT_TRUE(
        wait_line([](const std::string& l) { return l == R"({"event":"permission-request","payload":null})"; }));
    ASSERT_TRUE(answer(ids[0], {{"kind", "allow"}}));
    EXPECT_FALSE(answer(ids[0], {{"kind", "deny"}})) << "a second answer is refused";

    const auto r = reply.get();
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(r.body, kAllowOutput);
    EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }));
    // The allow reached the agent, which goes on: the pages learn it at once.
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.find(R"("status":"working")") != std::string::npos; }));
    // The new session, the list with the request, the panel shown, the notice, the emptied list,
    // then the session working again.
    EXPECT_EQ(events(), (std::vector<std::string>{"sessions", "permissions", "panel:show", "permission-request",
                                                  "permissions", "sessions"}));
    // The first "permissions" carried the request as the pages see it.
    const std::string first = f_.lines()[1];
    EXPECT_TRUE(first.starts_with(
        R"({"event":"permissions","payload":[{"id":")" + ids[0] +
        R"(","sessionId":"s1","agentId":"","tool":"Bash","summary":"npm test","detail":"npm test",)"
        R"J("truncated":false,"questions":null,"options":[{"index":0,"label":"Don't ask again · Bash(npm test)",)J"
        R"J("scope":"This project (just me)"}],"createdMs":)J"))
        << first;
    const auto answers = log_events("permission-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Json{{"output", kAllowOutput}, {"unapplied", false}}));
    // Nothing is left behind: neither the request nor its id in answeredIds.
    EXPECT_TRUE(f_.engine().permissions->lock()->requests.empty());
    EXPECT_TRUE(f_.engine().permissions->lock()->answeredIds.empty());
}

// A tool input cut inside an emoji: the request is held, the half of the
// pair shown as U+FFFD.
TEST_F(PermissionListener, ARequestWithALoneSurrogateIsHeld) {
    start();
    auto reply = curl_permission_async(socket_, request_for("s1", R"(echo \ud83d)"));
    const auto ids = wait_held(1);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(permission_views(*f_.engine().permissions->lock())[0].detail, "echo \xEF\xBF\xBD");
    ASSERT_TRUE(answer(ids[0], {{"kind", "allow"}}));
    EXPECT_EQ(reply.get().body, kAllowOutput);
}

// Only its owner and root can reach the socket; a request of another user's
// all the same (here: the socket opened to everyone) is not held for this
// user's panel: the agent asks in its terminal, and nothing is shown.
TEST_F(PermissionListener, ARequestOfAnotherUsersProcessIsNotHeld) {
    // A curl run as another user; as_nobody gives no command where that cannot be done, and the
    // test is skipped. -w appends a newline and the status, so an empty body shows as "\n200".
    const auto theirs_curl =
        testing::as_nobody({"curl", "-s", "-m", "10", "-w", "\n%{http_code}", "--unix-socket", socket_.string(), "-H",
                            "Content-Type: application/json", "--data-binary", request_for("theirs", "cat secret"),
                            "http://localhost/permission"});
    if (!theirs_curl) GTEST_SKIP() << "cannot run a process as another user here (needs root)";
    // Started first so the socket exists before the home and socket modes open it to everyone,
    // leaving only the listener's check of the peer's user to turn the request away.
    start();
    ::chmod(f_.home().path().c_str(), 0755);
    ::chmod(socket_.c_str(), 0666);
    const auto theirs = run_command(theirs_curl->front(), {theirs_curl->begin() + 1, theirs_curl->end()}, {}, 15s);
    ASSERT_TRUE(theirs.ok() && theirs->success);
    EXPECT_EQ(theirs->stdout_text, "\n200") << "the empty reply, at once";
    // Nothing of theirs touches the state: no session, no held request, no page line.
    EXPECT_EQ(f_.engine().core->lock()->sessions.count("theirs"), 0u);
    EXPECT_TRUE(f_.engine().permissions->lock()->requests.empty());
    EXPECT_TRUE(f_.lines().empty());
    const auto dropped = log_events("foreign-request");
    ASSERT_EQ(dropped.size(), 1u);
    // The drop is logged with the uid of the process as_nobody ran.
    EXPECT_EQ(dropped[0], (Json{{"dropped", "another user's process"}, {"listener", "permission"}, {"peerUid", 65534}}));

    // Our own request on the same opened socket is still held; it is released so its reply comes
    // without waiting out the 30 s hold.
    auto ours = curl_permission_async(socket_, request_for("ours", "ls"));
    EXPECT_EQ(wait_held(1).size(), 1u) << "our own request is held";
    release_all_permissions(*f_.engine().permissions->lock());
    EXPECT_EQ(ours.get().status, "200");
}

TEST_F(PermissionListener, UnansweredGetsTheEmptyReplyWhenTheHoldEnds) {
    // A 500 ms hold, so the unanswered request is let go quickly; the second value is the reply
    // bound that PermissionReplyDeadline sets below the hold.
    start({500ms, 3500ms});
    const auto started = std::chrono::steady_clock::now();
    const auto r = curl_permission(socket_, kBashRequest);
    // This curl returns only when the hold has run out, so the time taken is at least the hold.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(wait_line([](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }));
    // No closing "sessions": a request that timed out leaves its session waiting.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"sessions", "permissions", "panel:show", "permission-request", "permissions"}));
    const auto answers = log_events("permission-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Json{{"output", ""}, {"unapplied", false}}));
}

// Stopping the engine's threads (the program quitting, a test ending) lets a
// held request go to the terminal at once, and the socket takes no more.
TEST_F(PermissionListener, StoppingTheEngineLetsHeldRequestsGoAtOnce) {
    // Both held for the full hold; their curl limit of 40 s is longer still, so only stopping can
    // bring the replies back early.
    start();  // the full 30 s hold
    const auto started = std::chrono::steady_clock::now();
    auto first = testing::curl_permission_async(socket_, request_for("s1", "one"), 40);
    auto second = testing::curl_permission_async(socket_, request_for("s2", "two"), 40);
    ASSERT_EQ(wait_held(2).size(), 2u);
    // Stops every engine thread, the listener's included; held requests are let go instead of
    // waiting out their hold.
    f_.state().stop_threads();
    for (auto* reply : {&first, &second}) {
        // The empty reply, or the connection closed with the server: either
        // way the hook script prints nothing and the agent asks in its terminal.
        const auto r = reply->get();
        // "000" is what curl reports when no HTTP reply came, here because the connection was
        // closed.
        EXPECT_TRUE(r.status == "200" || r.status == "000") << r.status;
        EXPECT_EQ(r.body, "");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);  // well before the hold would end
    EXPECT_TRUE(f_.engine().permissions->lock()->requests.empty());
    // With the listener stopped, a new connection gets no reply at all.
    EXPECT_EQ(curl_permission(socket_, kBashRequest).status, "000");  // nobody listens
}

// Every answer the page was told was delivered ends in the reply or in
// "permission-unapplied"; a Terminal from the page or a release is neither.
TEST_F(PermissionListener, AnswersThatGiveNoOutput) {
    // Each case ends a held request with no output for the hook script; `unapplied` marks those
    // where the page had been told an answer went through, and only those bring a
    // "permission-unapplied" event.
    start();
    struct Case {
        const char* name;
        std::string request;
        std::function<void(AppFixture&, const std::string& id)> act;
        bool unapplied;
    };
    // 5000 characters of content, past the 4000-character detail limit checked at the end, so the
    // detail shown is cut and an allow on it is not applied.
    const std::string cut = R"({"session_id":"s1","tool_name":"Write","tool_input":{"file_path":"/a","content":")" +
                            std::string(5000, 'x') + R"("}})";
    // Wraps a decision into an act that answers the held request and expects the command to
    // succeed.
    const auto send = [this](Json decision) {
        return [this, decision](AppFixture&, const std::string& id) { EXPECT_TRUE(answer(id, decision)); };
    };
    const Case cases[] = {
        {"allow on a cut detail", cut, send({{"kind", "allow"}}), true},
        {"skip on a tool that asks nothing", kBashRequest, send({{"kind", "skip"}}), true},
        {"terminal from the page", kBashRequest, send({{"kind", "terminal"}}), false},
        {"approval turned off", kBashRequest, [](AppFixture& f, const std::string&) { apply_approve(f.app(), false); },
         false},
        {"answered, then released before its thread woke", kBashRequest,
         [](AppFixture& f, const std::string& id) {
             // Plays the race by hand under one lock: the decision is sent and the id marked
             // answered, then resolve_permissions releases the request before its thread has read
             // the decision; it reports one released, and the answer counts as unapplied.
             auto store = f.engine().permissions->lock();
             ASSERT_TRUE(store->requests.at(id).answerSender.send({Decision::Kind::Allow, 0, {}}));
             store->answeredIds.push_back(id);
             EXPECT_EQ(resolve_permissions(*store, {id}), 1u);
         },
         true},
    };
    for (const Case& c : cases) {
        // Reset per case, since the approval-off case leaves approval off; lines and log are
        // cleared so each case's counts start at zero.
        f_.state().settings.lock()->approve = true;
        f_.clear_lines();
        std::filesystem::remove(logs_ / "log");
        auto reply = curl_permission_async(socket_, c.request);
        const auto ids = wait_held(1);
        ASSERT_EQ(ids.size(), 1u) << c.name;
        c.act(f_, ids[0]);
        const auto r = reply.get();
        EXPECT_EQ(r.status, "200") << c.name;
        EXPECT_EQ(r.body, "") << c.name;
        const auto answers = log_events("permission-answer");
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0], (Json{{"output", ""}, {"unapplied", c.unapplied}})) << c.name;
        const auto seen = events();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "permission-unapplied"), c.unapplied ? 1 : 0) << c.name;
    }
}

// Once the answer is written to the hook script the agent goes on by itself,
// unless the answer sends it to its terminal.
TEST_F(PermissionListener, AnAnswerThatReachesTheAgentLetsTheSessionGoOn) {
    // A 5 s hold, so the time-out case ends well inside the 15 s curl limit passed below.
    start({5s, 8s});
    const std::string ask =
        R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion",)"
        R"("tool_input":{"questions":[{"question":"Which database?","options":[{"label":"Postgres"}]}]}})";
    const std::string cut = R"({"hook_event_name":"PermissionRequest","tool_name":"Write",)"
                            R"("tool_input":{"file_path":"/a","content":")" +
                            std::string(5000, 'x') + R"("}})";
    struct Case {
        const char* session;
        const std::string& request;
        std::optional<Json> decision;  // none: no answer until the hold ends
        bool goes_on;
    };
    const Case cases[] = {
        {"allow", kBashRequest, Json{{"kind", "allow"}}, true},
        {"terminal", kBashRequest, Json{{"kind", "terminal"}}, false},
        {"allow-always", kBashRequest, Json{{"kind", "allowAlways"}, {"index", 0u}}, true},
        {"skip", ask, Json{{"kind", "skip"}}, false},
        {"deny", kBashRequest, Json{{"kind", "deny"}}, true},
        {"allow-on-cut", cut, Json{{"kind", "allow"}}, false},  // refused: asked in the terminal
        {"answer", ask, Json{{"kind", "answer"}, {"answers", {{"Which database?", "Postgres"}}}}, true},
        {"time-out", kBashRequest, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The ask and cut requests carry no session id; each case gets its own so the sessions can
        // be told apart after the loop.
        Json request = payload(c.request);
        request["session_id"] = c.session;
        auto reply = curl_permission_async(socket_, to_compact(request), 15);
        const auto ids = wait_held(1);
        ASSERT_EQ(ids.size(), 1u) << c.session;
        if (c.decision) {
            ASSERT_TRUE(answer(ids[0], *c.decision)) << c.session;
        }
        EXPECT_EQ(reply.get().status, "200") << c.session;
        // A reply that sends the agent to its terminal leaves nothing to wait for here; the
        // session's state is checked after the loop.
        if (!c.goes_on) continue;
        const std::string working = R"({"id":")" + std::string(c.session) + R"(",)";
        EXPECT_TRUE(wait_line([&](const std::string& l) {
            return l.starts_with(R"({"event":"sessions")") && l.find(working) != std::string::npos &&
                   l.find(R"("status":"working")") != std::string::npos;
        })) << c.session;
    }
    // Sessions that went on have their waiting time and message cleared; those left waiting keep
    // both.
    const CoreState core = f_.engine().core->copy();
    for (const Case& c : cases) {
        const Session& s = core.sessions.at(c.session);
        EXPECT_EQ(s.status, c.goes_on ? SessionStatus::Working : SessionStatus::Waiting) << c.session;
        EXPECT_EQ(s.waitingSinceMs == 0, c.goes_on) << c.session;
        EXPECT_EQ(s.message.empty(), c.goes_on) << c.session;
    }
}

// carry_on_after_answer moves a waiting session to working, clearing waitingSinceMs and message
// and sending one sessions line, unless another request of the same session is still held; a
// session that is not waiting is left alone.
TEST(CarryOnAfterAnswer, LeavesTheWaitOnlyWhenNothingElseOfTheSessionIsHeld) {
    struct Case {
        const char* name;
        const char* status;
        const char* still_held_for;  // "" for none
        const char* after;
    };
    const Case cases[] = {
        {"nothing else held", "waiting", "", "working"},
        {"another request of the session held", "waiting", "s", "waiting"},
        {"a request of another session held", "waiting", "other", "working"},
        {"no longer waiting", "idle", "", "idle"},
    };
    // A fresh fixture per case, so no session or held request of one case reaches the next.
    for (const Case& c : cases) {
        AppFixture f;
        {
            auto core = f.engine().core->lock();
            Session s = make_session("s", 1000);
            s.status = testing::session_status(c.status);
            s.message = "Permission: Bash make";
            s.waitingSinceMs = 1000;
            core->sessions.emplace("s", s);
        }
        // Kept alive across the calls below so request p1 stays held for the session the case
        // names.
        std::optional<DecisionReceiver> held;
        if (*c.still_held_for != '\0') {
            held.emplace(testing::hold_request(
                *f.engine().permissions->lock(), "p1",
                R"({"session_id":")" + std::string(c.still_held_for) + R"(","tool_name":"Bash"})"));
        }
        carry_on_after_answer(f.app().engine(), "s");
        // A session id with no session must change nothing; the line count below shows it sent
        // nothing either.
        carry_on_after_answer(f.app().engine(), "unknown");
        const Session s = f.engine().core->lock()->sessions.at("s");
        EXPECT_EQ(status_name(s.status), c.after) << c.name;
        // moved is true exactly when the status changed, and then both wait fields must be cleared
        // and one line sent.
        const bool moved = std::string(c.after) != c.status;
        EXPECT_EQ(s.waitingSinceMs, moved ? 0u : 1000u) << c.name;
        EXPECT_EQ(s.message.empty(), moved) << c.name;
        const auto lines = f.lines();
        ASSERT_EQ(lines.size(), moved ? 1u : 0u) << c.name;
        if (moved) {
            EXPECT_NE(lines[0].find(R"("status":"working")"), std::string::npos) << c.name;
        }
    }
}

// Two held requests of different sessions; each reply must carry the decision given for its own
// id.
TEST_F(PermissionListener, EachHeldRequestGetsItsOwnDecision) {
    start();
    auto first = curl_permission_async(socket_, request_for("s1", "make"));
    // Waiting for the first before sending the second fixes their order, so ids[0] belongs to s1.
    wait_held(1);
    auto second = curl_permission_async(socket_, request_for("s2", "make install"));
    const auto ids = wait_held(2);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_NE(ids[0], ids[1]);
    // Answered newest first, so an answer that went to the wrong thread shows.
    ASSERT_TRUE(answer(ids[1], {{"kind", "deny"}}));
    ASSERT_TRUE(answer(ids[0], {{"kind", "allow"}}));
    EXPECT_EQ(first.get().body, kAllowOutput);
    EXPECT_EQ(
        second.get().body,
        R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from the Perivo panel"},"hookEventName":"PermissionRequest"}})");
}

// At most sixteen requests are held; the seventeenth gets the empty reply at once, yet its session
// is still set waiting and its answer logged.
TEST_F(PermissionListener, SeventeenthRequestIsRefusedWhileSixteenAreHeld) {
    // A 20 s hold keeps the sixteen held while the refusal is checked, inside their 25 s curl
    // limit.
    start({20s, 23s});
    std::vector<std::future<testing::CurlReply>> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(curl_permission_async(socket_, request_for("s" + std::to_string(i), "x"), 25));
    const auto ids = wait_held(16);
    ASSERT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 16u) << "ids are unique";

    const auto refused = curl_permission(socket_, request_for("s16", "x"), {}, "/permission", 5);
    EXPECT_EQ(refused.status, "200");
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(f_.engine().core->lock()->sessions.at("s16").status, SessionStatus::Waiting) << "applied all the same";
    const auto answers = log_events("permission-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Json{{"output", ""}, {"unapplied", false}}));

    // Turning approval off sends all sixteen back to their terminals at once.
    apply_approve(f_.app(), false);
    // Each of the sixteen must be back within 5 s of approval going off, far short of the 20 s
    // hold.
    for (auto& h : held) {
        ASSERT_EQ(h.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(h.get().body, "");
    }
    apply_approve(f_.app(), true);
    auto again = curl_permission_async(socket_, request_for("s17", "x"));
    const auto now_held = wait_held(1);
    ASSERT_EQ(now_held.size(), 1u) << "a place is free again";
    // The sixteen held took 1 to 16 and the refused one took no number, so the next held request
    // is 17 even after all were released.
    EXPECT_TRUE(now_held[0].ends_with("-17")) << now_held[0] << ": the counter is never reset";
    ASSERT_TRUE(answer(now_held[0], {{"kind", "allow"}}));
    EXPECT_EQ(again.get().body, kAllowOutput);
}

// A connection that never sends, a body too big and a body that is not JSON must not keep the
// listener from holding the next request.
TEST_F(PermissionListener, SilentClientAndOversizeBodyStallNothing) {
    // A 30 s read timeout, with curl also given 30 s, for the slow 2 MiB upload described below.
    start({}, std::chrono::seconds(30));
    // Connects and sends nothing for as long as the test runs.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A raw Unix socket connection, outside curl, so it stays open and silent until it is closed
    // at the end.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // 2 MiB: cut at 1 MiB, which no longer parses. curl asks to continue first.
    // Under ThreadSanitizer on a machine at load 55 the upload took longer
    // than the usual 10 s: here the listener and curl give it 30.
    testing::write_text(logs_ / "big.json", "{\"tool_input\":\"" + std::string(2u << 20, 'x') + "\"}");
    // The body comes from the file; curl_permission's own body argument is left empty.
    const auto big =
        curl_permission(socket_, "", {"--data-binary", "@" + (logs_ / "big.json").string()}, "/permission", 30);
    EXPECT_EQ(big.status, "200");
    EXPECT_EQ(big.body, "");
    // With Expect: 100-continue, curl waits for the go-ahead before sending the body; the listener
    // must give it and then reply 200.
    const auto asked =
        curl_permission(socket_, "", {"-H", "Expect: 100-continue", "--data-binary", "not json"}, "/permission", 30);
    EXPECT_EQ(asked.status, "200");
    // After both, a real request is still held and answered.
    auto reply = curl_permission_async(socket_, kBashRequest);
    const auto ids = wait_held(1);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(answer(ids[0], {{"kind", "allow"}}));
    EXPECT_EQ(reply.get().body, kAllowOutput);
    ::close(silent);
}

// Connections that never send a thing come and go by the hundred: a request
// already held stays held and gets its answer, and a new one is held at once
// instead of after the idle ones' read deadline.
TEST_F(PermissionListener, IdleConnectionsNeitherDropNorDelayRequests) {
    start();
    // Held before the idle connections arrive, so it shows they do not drop a request already
    // held.
    auto first = curl_permission_async(socket_, request_for("s1", "make"));
    ASSERT_EQ(wait_held(1).size(), 1u);

    // The first batch is a temporary that lives only for this statement; the second is kept open
    // for the rest of the test.
    ASSERT_EQ(testing::open_idle_unix(socket_, 300).size(), 300u);
    const auto idle = testing::open_idle_unix(socket_, 300);
    ASSERT_EQ(idle.size(), 300u);

    // Timed from sending to seen as held; if the idle connections were read in turn with a 10 s
    // deadline, the second request would wait behind them.
    const auto start = std::chrono::steady_clock::now();
    auto second = curl_permission_async(socket_, request_for("s2", "make install"));
    const auto ids = wait_held(2);
    const double took = testing::seconds_since(start);
    std::cout << "permission request held with 300 idle connections open: " << took * 1000 << " ms\n";
    ASSERT_EQ(ids.size(), 2u);
    // Loose enough for a sanitizer build on a loaded machine (2.7 s seen).
    EXPECT_LT(took, 5.0) << "a read deadline of 10 s would show here";

    // Answered newest first, so replies sent to the wrong request would show.
    ASSERT_TRUE(answer(ids[1], {{"kind", "deny"}}));
    ASSERT_TRUE(answer(ids[0], {{"kind", "allow"}}));
    EXPECT_EQ(first.get().body, kAllowOutput);
    EXPECT_NE(second.get().body.find(R"("behavior":"deny")"), std::string::npos);
}

// Showing the panel could take long; the agent's hook script gives up after
// its own limit, so the reply must not wait a whole hold after the notice.
class SlowPanelShell : public RecordingShell {
public:
    using RecordingShell::RecordingShell;
    // Waits 3 s before every show, then does what the recording shell does.
    Status window_show(std::string_view label) override {
        std::this_thread::sleep_for(3s);
        return RecordingShell::window_show(label);
    }
};

// Built by hand around SlowPanelShell so that it is the shell the engine uses; HOME points at a
// temporary directory that holds the socket.
TEST(PermissionReplyDeadline, ReplyComesInTimeHoweverLongThePanelTakes) {
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string());
    SlowPanelShell shell(build_application_context(), nullptr);
    (void)shell.create_window(build_application_context().panel_window);
    PanelState settings;
    settings.approve = true;
    // Fresh shared stores for the core state and the permission requests, with approval on.
    AppState state(std::make_shared<Guarded<CoreState>>(), std::make_shared<Guarded<PermissionStore>>(), settings);
    const App app{shell, state};
    const auto socket = home / "permission.sock";
    auto server = HttpServer::bind_unix(socket, PERMISSION_BODY_MAX);
    ASSERT_TRUE(server.ok());
    // A 10 s hold that must be replied to within 5 s of arrival: without the
    // deadline the reply would come 3 + 10 = 13 s after it, so the bound
    // below leaves a busy machine seconds to spare.
    ASSERT_TRUE(start_permission_listener(app.engine(), std::move(server.value()), PermissionTiming{10s, 5s}));
    const auto started = std::chrono::steady_clock::now();
    const auto r = curl_permission(socket, kBashRequest, {}, "/permission", 30);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(r.body, "");
    // Nobody answers, so the empty reply comes at the 5 s bound (4900 ms allows for clock slack),
    // well before the 13 s a reply without it would take.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 11s);
}

// open_permission_socket makes its directory owner-only and the socket file read-write for the
// owner alone, whatever mode the directory had before.
TEST(PermissionSocket, PrivateToItsOwner) {
    AppFixture f;
    const auto dir = f.home() / ".perivo/desk";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    // With umask 0 nothing masks the mode bits, so the 0600 below can only come from the code.
    const mode_t old_mask = ::umask(0);  // the socket file would be 0777 by the mask alone
    open_permission_socket(f.app());
    ::umask(old_mask);
    EXPECT_FALSE(f.state().server_error.copy().has_value()) << *f.state().server_error.copy();
    EXPECT_EQ(testing::mode_bits(dir), 0700u);
    EXPECT_EQ(testing::mode_bits(dir / "permission.sock"), 0600u);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "permission.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // lstat, so a symlink in the socket's place would not pass; the socket must also belong to
    // this user.
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(PermissionDetailText, ChosenByTheToolName) {
    struct Case {
        const char* tool;
        const char* input;
        bool english;
        std::string detail;
    };
    // replace_all must be boolean true to add the note; the string "true" does not. Missing fields
    // read as empty text, missing edits as null, and a tool name that matches nothing, such as
    // lowercase "bash", shows its whole input pretty-printed with sorted keys.
    const Case cases[] = {
        {"Bash", R"({"command":"ls -la\n"})", true, "ls -la\n"},
        {"PowerShell", R"({"command":"dir"})", true, "dir"},
        {"Edit", R"({"file_path":"/a.c","old_string":"x","new_string":"y","replace_all":true})", true,
         "/a.c  (replace all)\n- x\n+ y"},
        {"Edit", R"({"file_path":"/a.c","old_string":"x","new_string":"y","replace_all":true})", false,
         "/a.c  (모두 바꾸기)\n- x\n+ y"},
        {"Edit", R"({"file_path":"/a.c","old_string":"x","new_string":"y","replace_all":"true"})", true,
         "/a.c\n- x\n+ y"},
        {"Edit", R"({})", true, "\n- \n+ "},
        {"Write", R"({"file_path":"/a","content":"hi"})", true, "/a\nhi"},
        {"MultiEdit", R"({"file_path":"/a","edits":[{"old_string":"x","new_string":"y"}]})", true,
         "/a\n[\n  {\n    \"new_string\": \"y\",\n    \"old_string\": \"x\"\n  }\n]"},
        {"MultiEdit", R"({"file_path":"/a"})", true, "/a\nnull"},
        {"NotebookEdit", R"J({"notebook_path":"/n.ipynb","new_source":"print(1)"})J", true, "/n.ipynb\nprint(1)"},
        {"WebFetch", R"({"url":"https://example.com","prompt":"x"})", true, "https://example.com"},
        {"ExitPlanMode", R"({"plan":"1. Do it"})", true, "1. Do it"},
        {"AskUserQuestion", R"({"questions":[]})", true, ""},
        {"bash", R"({"command":"ls","b":1})", true, "{\n  \"b\": 1,\n  \"command\": \"ls\"\n}"},
        {"Grep", R"(null)", true, "null"},
    };
    for (const auto& c : cases) {
        // Sets the UI language for this case only; the Korean case differs only in the replace-all
        // note.
        testing::LanguageScope language(c.english);
        const auto detail = permission_detail_text(c.tool, payload(c.input));
        EXPECT_EQ(detail.text, c.detail) << c.tool << " " << c.input;
        EXPECT_FALSE(detail.truncated) << c.tool;
    }
}

// The limit counts characters, not bytes, and includes the path line.
TEST(PermissionDetailText, CutByCharactersAtTheLimit) {
    const std::string han = "\xED\x95\x9C";
    struct Case {
        std::string content;
        std::string detail;
        bool truncated;
    };
    // "/a\n" is 3 characters, leaving 3997 of content for 4000; a 3-byte Hangul character counts
    // as one, so 3997 of them (11991 bytes) are kept whole, and text that fits exactly is not
    // marked cut.
    const Case cases[] = {
        {std::string(3997, 'x'), "/a\n" + std::string(3997, 'x'), false},  // exactly 4000 with "/a\n"
        {std::string(5000, 'x'), "/a\n" + std::string(3997, 'x'), true},
        {testing::repeat(han, 4997), "/a\n" + testing::repeat(han, 3997), true},
        {testing::repeat(han, 3997), "/a\n" + testing::repeat(han, 3997), false},
    };
    for (const auto& c : cases) {
        const auto detail = permission_detail_text("Write", Json{{"file_path", "/a"}, {"content", c.content}});
        EXPECT_EQ(detail.text, c.detail) << c.content.size();
        EXPECT_EQ(detail.truncated, c.truncated) << c.content.size();
    }
}

}  // namespace
}  // namespace perivo
