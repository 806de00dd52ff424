// A whole agent turn, posted by the real hook script through /bin/sh and
// curl to a running perivo-harness, as an agent would.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "base/json.hpp"
#include "base/command_runner.hpp"
#include "support/harness_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

class AgentTurn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness_.started());
        // The harness writes hook.sh at start; wait for its first placement.
        ASSERT_TRUE(harness_.wait_setup_done());
    }

    static std::size_t broadcasts(const std::vector<std::string>& lines) {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.starts_with("{\"event\":\"sessions\"");
        return n;
    }

    static std::string last_title(const std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->starts_with("{\"title\":")) return *it;
        }
        return "";
    }

    // Runs hook.sh as an agent's hook does: the payload on its standard input.
    // Waits for a broadcast after it and for the status-bar title the event
    // leads to, so every step shows on its own: a broadcast for some other
    // cause can land while the hook runs, and the publisher may then fold
    // this event into one with the next.
    void post(const Json& payload, const std::string& title_after) {
        const std::size_t before = broadcasts(harness_.lines());
        const auto r = run_command(
            "/bin/sh",
            {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" event claude \"$PV_PID\""},
            {{"PV_PAYLOAD", to_compact(payload)},
             {"PV_PID", std::to_string(::getpid())},
             {"HOME", home_.path().string()},
             {"TERM_PROGRAM", "WezTerm"}},
            10s);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r->success) << r->stderr_text;
        ASSERT_TRUE(harness_.wait_until(
            [&](const auto& lines) { return broadcasts(lines) > before && last_title(lines) == title_after; }))
            << "title after the post: " << last_title(harness_.lines()) << ", wanted " << title_after;
    }

    static Json event(const std::string& name, Json fields = Json::object()) {
        fields["session_id"] = "s-turn";
        fields["hook_event_name"] = name;
        fields["cwd"] = "/work/demo";
        fields["transcript_path"] = "/tmp/s-turn.jsonl";
        return fields;
    }

    testing::TempDir home_;
    testing::HarnessProcess harness_{PERIVO_HARNESS_PATH, home_.path().string(), {"LANGUAGE=en"}};
};

TEST_F(AgentTurn, EndsAsOneIdleSessionWithItsWholeStory) {
    const std::string idle = "{\"title\":null}";
    const std::string working = "{\"title\":\"\u25CF1\"}";
    const std::string waiting = "{\"title\":\"\u26A01\"}";
    post(event("SessionStart"), idle);
    post(event("UserPromptSubmit", {{"prompt", "<system-reminder>ctx</system-reminder>  Fix the   flaky test"}}), working);
    post(event("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}}), working);
    post(event("PreToolUse", {{"tool_name", "Task"},
                              {"tool_input", {{"subagent_type", "Explore"}, {"description", "Find the cause"}}}}),
         working);
    post(event("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}}), working);
    post(event("PreToolUse", {{"agent_id", "a1"},
                              {"agent_type", "Explore"},
                              {"tool_name", "Read"},
                              {"tool_input", {{"file_path", "/work/demo/src/flaky_test.cpp"}}}}),
         working);
    post(event("SubagentStop", {{"agent_id", "a1"}, {"agent_type", "Explore"}}), working);
    post(event("Notification", {{"message", "Claude needs your permission to use Bash"}}), waiting);
    post(event("PostToolUse", {{"tool_name", "Bash"}}), working);
    post(event("Stop"), idle);

    // The status-bar title follows the turn on the main thread, after the
    // posts were answered: wait for the whole story, which ends cleared.
    const std::vector<std::string> story{idle, working, waiting, working, idle};
    const auto distinct_titles = [](const std::vector<std::string>& lines) {
        std::vector<std::string> distinct;
        for (const auto& l : lines) {
            if (l.starts_with("{\"title\":") && (distinct.empty() || distinct.back() != l)) distinct.push_back(l);
        }
        return distinct;
    };
    const auto notified = [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("{\"notify\":"); });
    };
    EXPECT_TRUE(harness_.wait_until(
        [&](const std::vector<std::string>& lines) { return distinct_titles(lines) == story && notified(lines); },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(distinct_titles(harness_.lines()));
    harness_.send(R"({"id":7,"command":"get_sessions"})");
    const std::string answer = harness_.wait_for([](const std::string& l) { return l.starts_with("{\"id\":7,"); });
    ASSERT_NE(answer, "");
    auto parsed = parse_json(answer);
    ASSERT_TRUE(parsed.ok()) << answer;
    const Json& sessions = parsed.value()["ok"];
    ASSERT_EQ(sessions.size(), 1u) << answer;
    const Json& s = sessions[0];
    EXPECT_EQ(s["id"], "s-turn");
    EXPECT_EQ(s["project"], "demo");
    EXPECT_EQ(s["status"], "idle");
    EXPECT_EQ(s["prompt"], "Fix the flaky test");
    EXPECT_EQ(s["lastTool"], "Task Explore: Find the cause");
    EXPECT_EQ(s["message"], "");
    EXPECT_EQ(s["tools"], 2);
    EXPECT_EQ(s["turnStartedMs"], 0);
    EXPECT_EQ(s["agent"], "claude");
    EXPECT_EQ(s["term"]["program"], "WezTerm");
    EXPECT_EQ(s["term"]["agentPid"], ::getpid());
    ASSERT_EQ(s["subagents"].size(), 1u);
    EXPECT_EQ(s["subagents"][0]["agentType"], "Explore");
    EXPECT_EQ(s["subagents"][0]["description"], "Find the cause");
    EXPECT_EQ(s["subagents"][0]["status"], "done");
    EXPECT_EQ(s["subagents"][0]["tools"], 1);
    EXPECT_EQ(s["subagents"][0]["lastTool"], "Read flaky_test.cpp");
    std::vector<std::string> kinds;
    for (const Json& entry : s["log"]) kinds.push_back(entry["kind"].get<std::string>());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"prompt", "tool", "tool", "spawn", "tool", "done", "wait", "resume", "stop"}));
    // The record's own key order reaches the page.
    EXPECT_NE(answer.find("{\"id\":\"s-turn\",\"cwd\":\"/work/demo\",\"project\":\"demo\",\"transcript\":"),
              std::string::npos);

    // The status-bar title followed the turn, and the one notification asked for the user.
    std::vector<std::string> notices;
    for (const std::string& l : harness_.lines()) {
        if (l.starts_with("{\"notify\":")) notices.push_back(l);
    }
    EXPECT_EQ(distinct_titles(harness_.lines()), story);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "{\"notify\":{\"title\":\"\u26A0 demo \u2014 needs you\",\"body\":\"Claude needs your permission to use "
              "Bash\"}}");
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

// The hooks installed from the status-bar menu, run as the agents would run
// them: their own command lines, through /bin/sh, reach the listener.
TEST(InstalledHooks, MenuInstallsEntriesWhoseCommandsReachTheListener) {
    testing::TempDir home;
    testing::HarnessProcess harness(PERIVO_HARNESS_PATH, home.path().string(), {"LANGUAGE=en"});
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.wait_setup_done());
    struct Case {
        const char* item;
        const char* file;
        const char* agent;
    };
    const Case cases[] = {
        {"install", ".claude/settings.json", "claude"},
        {"codex-install", ".codex/hooks.json", "codex"},
    };
    int id = 1;
    for (const auto& c : cases) {
        const std::string request_id = std::to_string(id++);
        harness.send("{\"id\":" + request_id + ",\"menu\":\"" + c.item + "\"}");
        // The files are written off the main thread; this item's
        // notification tells they are done.
        ASSERT_TRUE(harness.wait_until([&](const std::vector<std::string>& lines) {
            const auto told = std::count_if(lines.begin(), lines.end(),
                                            [](const std::string& l) { return l.starts_with("{\"notify\":"); });
            return told == id - 1;
        })) << c.item;
        auto parsed = parse_json(testing::read_text(home / c.file));
        ASSERT_TRUE(parsed.ok()) << c.file;
        // The first of our commands in the file, whichever event it serves.
        std::string command;
        for (const auto& [event, groups] : parsed.value()["hooks"].items()) {
            for (const Json& group : groups) {
                for (const Json& hook : group["hooks"]) {
                    const std::string text = hook.value("command", "");
                    if (command.empty() && text.find("perivo-desk") != std::string::npos &&
                        text.find(" event ") != std::string::npos) {
                        command = text;
                    }
                }
            }
        }
        ASSERT_FALSE(command.empty()) << testing::read_text(home / c.file);

        const std::string sid = std::string("installed-") + c.agent;
        const auto r = run_command(
            "/bin/sh", {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh -c \"$PV_COMMAND\""},
            {{"PV_PAYLOAD",
              to_compact(Json{{"session_id", sid}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", "hi"}})},
             {"PV_COMMAND", command},
             {"HOME", home.path().string()}},
            10s);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->success);
        EXPECT_NE(harness.wait_for([&](const std::string& l) {
            return l.find("{\"id\":\"" + sid + "\"") != std::string::npos &&
                   l.find("\"agent\":\"" + std::string(c.agent) + "\"") != std::string::npos;
        }),
                  "")
            << c.item << ": " << command;
    }
    std::size_t notices = 0;
    for (const auto& l : harness.lines()) notices += l.starts_with("{\"notify\":{\"title\":\"Perivo\",\"body\":");
    EXPECT_EQ(notices, 2u);
}

}  // namespace
}  // namespace perivo
