// The hook listener on a real loopback socket (a free port, not the real
// one), with the recording shell standing in for the desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#include "engine/hook_listener.hpp"
#include "base/command_runner.hpp"
#include "base/memory_tuning.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/child_process.hpp"
#include "support/idle_connections.hpp"
#include "support/permission_helpers.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

class HookListener : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the listener starts: the environment is not written
        // while another thread may read it.
        if (debug_log_) f_.env().set("PV_DEBUG_LOG", (logs_ / "log").string());
        auto server = HttpServer::bind_tcp("127.0.0.1", 0, kHookBodyLimit, read_timeout_);
        ASSERT_TRUE(server.ok()) << server.error();
        port_ = server.value()->port();
        url_ = "http://127.0.0.1:" + std::to_string(port_);
        ASSERT_TRUE(start_hook_listener(f_.app().engine(), std::move(server.value())));
    }

    // Status code and body of a curl request.
    std::pair<std::string, std::string> curl(std::vector<std::string> args, const std::string& target = "/hook") {
        std::vector<std::string> all = {"-s", "-m", "5", "-w", "\n%{http_code}"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(url_ + target);
        auto r = run_command("curl", all, {}, 10s);
        if (!r.ok()) return {"curl failed", ""};
        const std::string& out = r->stdout_text;
        const auto nl = out.rfind('\n');
        return {out.substr(nl + 1), out.substr(0, nl)};
    }

    std::pair<std::string, std::string> post(const std::string& body, std::vector<std::string> headers = {}) {
        std::vector<std::string> args = {"-H", "Content-Type: application/json", "--data-binary", body};
        for (const auto& h : headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        return curl(args);
    }

    // Waits until the shell recorded a line for which `match` holds.
    bool wait_line(const std::function<bool(const std::string&)>& match) {
        for (int i = 0; i < 250; ++i) {
            for (const auto& l : f_.lines()) {
                if (match(l)) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::size_t count_lines(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& l : f_.lines()) n += l.starts_with(prefix);
        return n;
    }

    testing::TempDir logs_;
    std::chrono::milliseconds read_timeout_ = HttpServer::kDefaultReadTimeout;
    bool debug_log_ = true;  // the tests that read what was dropped need it
    AppFixture f_;
    std::uint16_t port_ = 0;
    std::string url_;
};

TEST_F(HookListener, RoutesByExactTargetMethodAndFilter) {
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string status;
        std::string body;
    };
    const std::string json = "Content-Type: application/json";
    const Case cases[] = {
        {{}, "/health", "200", "ok"},
        {{"-X", "POST", "-d", "x"}, "/health", "200", "ok"},
        {{"-H", json, "-d", "{}"}, "/hook", "200", "{}"},
        {{"-H", "Content-Type: application/json; charset=utf-8", "-d", "{}"}, "/hook", "200", "{}"},
        {{"-H", "content-TYPE:   application/json  ", "-d", "{}"}, "/hook", "200", "{}"},
        {{"-H", json, "-d", "{}"}, "/hook?x=1", "404", ""},
        {{"-H", json, "-d", "{}"}, "/HOOK", "404", ""},
        {{"-H", json, "-d", "{}"}, "/hook/", "404", ""},
        {{"-H", json}, "/hook", "404", ""},  // GET
        {{"-H", json, "-H", "Origin: http://evil.example", "-d", "{}"}, "/hook", "404", ""},
        {{"-H", "Content-Type: text/plain", "-d", "{}"}, "/hook", "404", ""},
        {{"-H", "Content-Type: Application/JSON", "-d", "{}"}, "/hook", "404", ""},
        {{"-H", "Content-Type:", "-d", "{}"}, "/hook", "404", ""},
        {{"-H", "Content-Type: text/plain", "-H", json, "-d", "{}"}, "/hook", "404", ""},
        {{}, "/other", "404", ""},
    };
    for (const auto& c : cases) {
        const auto [status, body] = curl(c.args, c.target);
        EXPECT_EQ(status, c.status) << c.target << " " << ::testing::PrintToString(c.args);
        EXPECT_EQ(body, c.body) << c.target << " " << ::testing::PrintToString(c.args);
    }
}

TEST_F(HookListener, BodyThatIsNotJsonIsAnsweredThenDropped) {
    EXPECT_EQ(post("{not json").second, "{}");
    EXPECT_EQ(post("[]").second, "{}");  // a marker that the first one was fully handled
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.starts_with("{\"event\":\"sessions\""); }));
    EXPECT_EQ(count_lines("{\"event\":\"sessions\""), 1u);
    const std::string log = testing::read_text(logs_ / "log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NE(log.find(",\"endpoint\":\"hook\",\"event\":{\"payload\":[],\"term\":{\"agent\":\"\","), std::string::npos)
        << log;
}

TEST_F(HookListener, EventWithoutSessionIsLoggedAndBroadcastOnly) {
    EXPECT_EQ(post(R"({"hook_event_name":"Stop"})", {"X-Agent-Pid: +42", "X-Tty: ttys001"}).second, "{}");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l == "{\"event\":\"sessions\",\"payload\":[]}"; }));
    const std::string log = testing::read_text(logs_ / "log");
    EXPECT_NE(log.find("\"agentPid\":42"), std::string::npos) << log;
    EXPECT_NE(log.find("\"tty\":\"ttys001\""), std::string::npos) << log;
    EXPECT_EQ(count_lines("{\"event\":\"status-changed\""), 0u);
}

TEST_F(HookListener, NewAgentKindAnnouncesAStatusChangeOnce) {
    post(R"({"session_id":"c1","hook_event_name":"SessionStart"})", {"X-Agent: codex"});
    post(R"({"session_id":"c2","hook_event_name":"SessionStart"})", {"X-Agent: codex"});
    post(R"({"session_id":"c3","hook_event_name":"SessionStart"})", {"X-Agent: claude"});
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.find("\"c3\"") != std::string::npos; }));
    ASSERT_TRUE(wait_line([&](const std::string&) { return count_lines("{\"event\":\"status-changed\"") == 2; }));
    // Each announcement follows the broadcast that first shows the new kind.
    const auto lines = f_.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("{\"event\":\"sessions\""));
    EXPECT_EQ(lines[1], "{\"event\":\"status-changed\",\"payload\":null}");
}

TEST_F(HookListener, OddHeadersNeverStopLaterEvents) {
    // Bytes that are not UTF-8 in a header, a huge pid, and a payload that is not an object.
    const std::string odd_tty = std::string("X-Tty: \xFF\xFE") + "tty";
    EXPECT_EQ(post(R"({"session_id":"odd","hook_event_name":"UserPromptSubmit","prompt":"hi"})",
                   {odd_tty, "X-Agent-Pid: 99999999999", "X-Term-Program: \xC3"})
                  .second,
              "{}");
    EXPECT_EQ(post("42").second, "{}");
    EXPECT_EQ(post(R"({"session_id":"after","hook_event_name":"SessionStart"})").second, "{}");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.find("\"after\"") != std::string::npos; }));
    for (const auto& l : f_.lines()) EXPECT_TRUE(parse_json(l).ok()) << l;
}

TEST_F(HookListener, StoppingTheEngineClosesThePort) {
    ASSERT_EQ(curl({}, "/health"), (std::pair<std::string, std::string>{"200", "ok"}));
    f_.state().stop_threads();
    EXPECT_EQ(f_.engine().workers.size(), 0u);
    // Refused: curl reports status 000.
    EXPECT_EQ(curl({}, "/health").first, "000");
}

TEST_F(HookListener, DemoModeUpdatesSessionsButShowsNothing) {
    f_.state().settings.lock()->demo = true;
    post(R"({"session_id":"d1","hook_event_name":"UserPromptSubmit","prompt":"go"})");
    post(R"({"session_id":"d1","hook_event_name":"Notification","message":"look"})");
    post(R"({"session_id":"marker","hook_event_name":"SessionStart"})");
    for (int i = 0; i < 250 && f_.engine().core->lock()->sessions.count("marker") == 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    {
        auto core = f_.engine().core->lock();
        ASSERT_EQ(core->sessions.count("d1"), 1u);
        EXPECT_EQ(core->sessions.at("d1").status, SessionStatus::Waiting);
    }
    EXPECT_EQ(count_lines("{\"notify\""), 0u);
    EXPECT_EQ(count_lines("{\"event\":\"sessions\""), 0u);
}

TEST_F(HookListener, EventAnsweredInTheTerminalReleasesItsRequest) {
    auto ran = testing::hold_request(*f_.engine().permissions->lock(), "p1-1",
                                     R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"}})");
    auto other = testing::hold_request(*f_.engine().permissions->lock(), "p1-2",
                                       R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm x"}})");
    post(
        R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls","description":"list"}})");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.starts_with("{\"event\":\"sessions\""); }));
    EXPECT_EQ(ran.try_receive(), Decision::terminal());
    EXPECT_EQ(other.try_receive(), std::nullopt);
    // The pages learn of the release before they see the event applied.
    const auto lines = f_.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(R"({"event":"permissions","payload":[{"id":"p1-2",)")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"({"event":"sessions",)")) << lines[1];

    // The main agent's stop lets the rest of the session's requests go.
    post(R"({"session_id":"s1","hook_event_name":"Stop"})");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }));
    EXPECT_EQ(other.try_receive(), Decision::terminal());
    EXPECT_EQ(count_lines(R"({"event":"permissions")"), 2u) << "nothing released, nothing sent";
}

// The session `id` in the core state, waited for up to 10 s; the time it
// took, or nullopt.
std::optional<double> wait_applied(AppFixture& f, const std::string& id, std::chrono::steady_clock::time_point since) {
    for (int i = 0; i < 1000; ++i) {
        if (f.engine().core->lock()->sessions.count(id) != 0) return testing::seconds_since(since);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// A JavaScript string cut inside an emoji serialises half of its pair as a
// lone escape: the event is applied all the same, the half read as U+FFFD.
TEST_F(HookListener, AnEventWithALoneSurrogateIsApplied) {
    post(R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"fix \ude00 this"})");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.find(R"("status":"working")") != std::string::npos; }));
    auto held = testing::hold_request(*f_.engine().permissions->lock(), "p1-1",
                                      R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"}})");
    f_.clear_lines();
    post(R"({"session_id":"s1","hook_event_name":"Stop","last_assistant_message":"Done \ud83d"})");
    ASSERT_TRUE(wait_line([](const std::string& l) { return l.starts_with(R"({"event":"sessions")"); }));
    EXPECT_EQ(f_.engine().core->lock()->sessions.at("s1").status, SessionStatus::Idle) << "the Stop was applied";
    EXPECT_EQ(held.try_receive(), Decision::terminal()) << "and let the request it settles go";
    const std::string log = testing::read_text(logs_ / "log");
    EXPECT_NE(log.find("Done \xEF\xBF\xBD"), std::string::npos) << log;
}

// Another user's agents reach the same loopback port (a shared machine): their
// events are answered as ever and dropped with one debug-log line; the same
// event from a process of our own user is applied.
TEST_F(HookListener, EventsOfAnotherUsersProcessesAreDropped) {
    const auto theirs_curl = testing::as_nobody(
        {"curl", "-s", "-m", "5", "-w", "\n%{http_code}", "-H", "Content-Type: application/json", "--data-binary",
         R"({"session_id":"theirs","hook_event_name":"UserPromptSubmit","prompt":"secret"})", url_ + "/hook"});
    if (!theirs_curl) GTEST_SKIP() << "cannot run a process as another user here (needs root)";
    const auto theirs = run_command(theirs_curl->front(), {theirs_curl->begin() + 1, theirs_curl->end()}, {}, 10s);
    ASSERT_TRUE(theirs.ok() && theirs->success);
    EXPECT_EQ(theirs->stdout_text, "{}\n200") << "answered as ever";

    // Events are taken in arrival order: once ours is applied, theirs was handled.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(R"({"session_id":"ours","hook_event_name":"UserPromptSubmit","prompt":"mine"})").second, "{}");
    ASSERT_TRUE(wait_applied(f_, "ours", start));
    EXPECT_EQ(f_.engine().core->lock()->sessions.count("theirs"), 0u);
    for (const auto& l : f_.lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    const std::string log = testing::read_text(logs_ / "log");
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("endpoint":"foreign-request","event":{"dropped":"another user's process","listener":"hook","peerUid":65534})"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("foreign-request", log.find("foreign-request") + 1), std::string::npos) << "one line";
}

// Connections that never send a thing, as a stuck or hostile local program
// leaves them, fill the listener's connection cap: an agent's hook post and a
// health check still get through at once.
TEST_F(HookListener, IdleConnectionsDelayNeitherHealthNorEvents) {
    const auto idle = testing::open_idle_tcp(port_, 300);
    ASSERT_EQ(idle.size(), 300u);

    const auto health = run_command("curl", {"-s", "-m", "10", "-w", " %{time_total}", url_ + "/health"}, {}, 15s);
    ASSERT_TRUE(health.ok());
    ASSERT_TRUE(health->stdout_text.starts_with("ok ")) << health->stdout_text;
    const double health_s = std::stod(health->stdout_text.substr(3));
    std::cout << "/health with 300 idle connections open: " << health_s * 1000 << " ms\n";
    EXPECT_LT(health_s, 5.0) << "a read deadline of 10 s would show here";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(R"({"session_id":"past-idle","hook_event_name":"SessionStart"})", {"X-Agent: claude"}).second, "{}");
    const auto applied = wait_applied(f_, "past-idle", start);
    ASSERT_TRUE(applied) << "never applied";
    std::cout << "hook post applied with 300 idle connections open: " << *applied * 1000 << " ms\n";
    EXPECT_LT(*applied, 5.0);
}

std::size_t resident_bytes() {
    std::istringstream status(testing::read_text("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Six agents post 16 MiB bodies at once while the listener is stuck on the
// first one (the test holds the session table): what it cannot keep up with
// is dropped rather than queued without end, so a normal event posted after
// the flood waits for some of them only, and the memory they held goes back.
// Six 16 MiB bodies at once take a loaded 2-core machine longer to read
// than the listener's 10 s: here every one must arrive, so they get a minute.
// The debug log stays off, as users run it: with it on, every 16 MiB body is
// also copied, written out whole and read back by nobody, which at load 40
// took ten seconds a body and said nothing about the bound.
class HookListenerFlood : public HookListener {
protected:
    HookListenerFlood() {
        // What the program does at its start, which this test binary skips.
        tune_allocator();
        read_timeout_ = std::chrono::seconds(60);
        debug_log_ = false;
    }
};

TEST_F(HookListenerFlood, FloodOfLargeBodiesStaysBoundedAndIsLetGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A question of throughput and memory: a sanitizer parses 16 MiB bodies
    // many times slower and keeps freed memory, so neither shows here.
    GTEST_SKIP() << "measured in the build without sanitizers";
#endif
    testing::TempDir dir;
    const std::string head = R"({"session_id":"flood","hook_event_name":"UserPromptSubmit","prompt":")";
    testing::write_text(dir / "big.json", head + std::string(kHookBodyLimit - head.size() - 2, 'x') + "\"}");
    const std::size_t before = resident_bytes();

    std::atomic<std::size_t> answered{0};
    {
        auto held = f_.engine().core->lock();
        std::vector<std::jthread> agents;
        for (int i = 0; i < 6; ++i) {
            agents.emplace_back([&] {
                const auto r = run_command("curl",
                                           {"-s", "-m", "60", "-H", "Content-Type: application/json", "--data-binary",
                                            "@" + (dir / "big.json").string(), url_ + "/hook"},
                                           {}, 65s);
                if (r.ok() && r->stdout_text == "{}") ++answered;
            });
        }
    }
    ASSERT_EQ(answered.load(), 6u) << "every post is answered, applied or not";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(R"({"session_id":"past-flood","hook_event_name":"SessionStart"})").second, "{}");
    std::size_t applied_first = 0;  // large prompts applied before the event
    bool seen = false;
    for (const auto deadline = start + 45s; !seen && std::chrono::steady_clock::now() < deadline;) {
        {
            auto core = f_.engine().core->lock();
            seen = core->sessions.count("past-flood") != 0;
            if (seen && core->sessions.count("flood") != 0) applied_first = core->sessions.at("flood").log.size();
        }
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen) << "not applied within 45 s";
    std::cout << answered.load() << " large posts answered, " << applied_first
              << " applied before the next event, which was applied after " << testing::seconds_since(start) * 1000
              << " ms\n";
    // Queued without a bound, every one of them would come first.
    EXPECT_LT(applied_first, answered.load());

    std::size_t after = resident_bytes();
    for (int i = 0; i < 100 && after > 100 * 1024 * 1024; ++i) {
        std::this_thread::sleep_for(50ms);
        after = resident_bytes();
    }
    std::cout << "resident memory: " << before / 1024 / 1024 << " MiB before, " << after / 1024 / 1024
              << " MiB after the flood\n";
    EXPECT_LT(after, 100u * 1024 * 1024);
}

TEST(NotificationTexts, BothKindsInBothLanguages) {
    struct Case {
        bool english;
        NotificationRequest request;
        std::string title;
        std::string body;
    };
    using Kind = NotificationRequest::Kind;
    const Case cases[] = {
        {true, {Kind::NeedsYou, "s", "demo", "Allow Bash?", 0}, "\u26A0 demo \u2014 needs you", "Allow Bash?"},
        {false, {Kind::NeedsYou, "s", "demo", "Allow Bash?", 0}, "\u26A0 demo \u2014 확인 필요", "Allow Bash?"},
        {true, {Kind::Finished, "s", "demo", "", 20}, "\u2713 demo \u2014 done", "Claude finished (0m 20s)"},
        {true, {Kind::Finished, "s", "", "", 3725}, "\u2713  \u2014 done", "Claude finished (62m 5s)"},
        {false,
         {Kind::Finished, "s", "demo", "", 3725},
         "\u2713 demo \u2014 완료",
         "Claude가 작업을 끝냈어요 (62분 5초)"},
    };
    for (const auto& c : cases) {
        set_ui_is_english(c.english);
        const auto [title, body] = notification_texts(c.request);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(body, c.body);
    }
    set_ui_is_english(false);
}

}  // namespace
}  // namespace perivo
