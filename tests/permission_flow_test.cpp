// The permission flow end to end: Claude Code's PermissionRequest input
// posted by the real hook script (/bin/sh, the real curl) to a running
// perivo-harness, held, shown and answered through answer_permission as the
// panel answers it. The harness binds the real hook port, so these run one
// at a time with the other tests that bind it.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <unistd.h>

#include "base/json.hpp"
#include "base/command_runner.hpp"
#include "support/child_process.hpp"
#include "support/harness_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

const std::string kBash =
    R"({"session_id":"s-perm","hook_event_name":"PermissionRequest","cwd":"/work/demo","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test"},"permission_suggestions":[)"
    R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}]})";
const std::string kAsk =
    R"({"session_id":"s-perm","hook_event_name":"PermissionRequest","cwd":"/work/demo","tool_name":"AskUserQuestion",)"
    R"("tool_input":{"questions":[{"question":"Which database?","options":[{"label":"Postgres"},{"label":"SQLite"}]}]}})";

std::string wrap(const std::string& decision) {
    return R"({"hookSpecificOutput":{"decision":)" + decision + R"(,"hookEventName":"PermissionRequest"}})";
}

class PermissionFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness_.started());
        ASSERT_TRUE(harness_.wait_setup_done());
        ASSERT_EQ(command("set_approve", {{"on", true}}), "null");
    }

    // Runs a page command; its answer as JSON text, "" when none came.
    std::string command(const std::string& name, const Json& args) {
        const std::string id = std::to_string(++next_id_);
        harness_.send(to_compact(Json{{"id", next_id_}, {"command", name}, {"args", args}}));
        const std::string prefix = "{\"id\":" + id + ",\"ok\":";
        const std::string line = harness_.wait_for([&](const std::string& l) { return l.starts_with(prefix); });
        return line.empty() ? "" : line.substr(prefix.size(), line.size() - prefix.size() - 1);
    }

    // "hook.sh permission" as Claude Code runs it, the input on standard
    // input; `mode` "event claude" posts a hook event instead. The agent is
    // this test process unless `agent_pid` names another.
    std::future<Result<CommandOutput, Error>> run_hook(const std::string& input, std::uint32_t agent_pid = 0,
                                                       const std::string& mode = "permission") {
        const std::uint32_t pid = agent_pid != 0 ? agent_pid : static_cast<std::uint32_t>(::getpid());
        return std::async(std::launch::async, [this, input, pid, mode] {
            return run_command(
                "/bin/sh",
                {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" " + mode + " \"$PV_PID\""},
                {{"PV_PAYLOAD", input}, {"PV_PID", std::to_string(pid)}, {"HOME", home_.path().string()}}, 45s);
        });
    }

    // The request the pages were shown after line `from`: its id.
    std::string wait_shown(std::size_t from) {
        std::string id;
        harness_.wait_until([&](const std::vector<std::string>& lines) {
            for (std::size_t i = from; i < lines.size(); ++i) {
                if (!lines[i].starts_with(R"({"event":"permissions","payload":[{"id":")")) continue;
                auto parsed = parse_json(lines[i]);
                if (parsed.ok()) id = parsed.value()["payload"][0]["id"].get<std::string>();
                return true;
            }
            return false;
        });
        return id;
    }

    testing::TempDir home_;
    testing::HarnessProcess harness_{
        PERIVO_HARNESS_PATH, home_.path().string(), {"LANGUAGE=en", "PV_DEBUG_LOG=" + (home_ / "debug.log").string()}};
    int next_id_ = 0;
};

TEST_F(PermissionFlow, HookScriptGetsTheOutputOfEachAnswer) {
    struct Case {
        const char* name;
        const std::string& input;
        Json decision;
        std::string output;
    };
    const Case cases[] = {
        {"allow", kBash, {{"kind", "allow"}}, wrap(R"({"behavior":"allow"})")},
        {"allow always",
         kBash,
         {{"kind", "allowAlways"}, {"index", 0}},
         wrap(
             R"({"behavior":"allow","updatedPermissions":[{"behavior":"allow","destination":"localSettings","rules":[{"ruleContent":"npm test","toolName":"Bash"}],"type":"addRules"}]})")},
        {"deny", kBash, {{"kind", "deny"}}, wrap(R"({"behavior":"deny","message":"Denied from the Perivo panel"})")},
        {"terminal", kBash, {{"kind", "terminal"}}, ""},
        {"skip",
         kAsk,
         {{"kind", "skip"}},
         wrap(
             R"({"behavior":"deny","message":"The user skipped this question. Carry on without an answer, with the most reasonable choice."})")},
        {"answer",
         kAsk,
         {{"kind", "answer"}, {"answers", {{"Which database?", "Postgres"}}}},
         wrap(
             R"({"behavior":"allow","updatedInput":{"answers":{"Which database?":"Postgres"},"questions":[{"options":[{"label":"Postgres"},{"label":"SQLite"}],"question":"Which database?"}]}})")},
    };
    for (const Case& c : cases) {
        const std::size_t from = harness_.lines().size();
        auto hook = run_hook(c.input);
        const std::string id = wait_shown(from);
        ASSERT_FALSE(id.empty()) << c.name;
        ASSERT_EQ(command("answer_permission", {{"id", id}, {"decision", c.decision}}), "true") << c.name;
        const auto r = hook.get();
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_TRUE(r->success) << c.name;
        EXPECT_EQ(r->stdout_text, c.output) << c.name;
        // Shown once with the panel brought up, then gone from the list.
        ASSERT_NE(
            harness_.wait_for([&](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }),
            "");
        std::vector<std::string> seen;
        const auto lines = harness_.lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == R"({"window":"panel","op":"show"})" ||
                lines[i] == R"({"event":"permission-request","payload":null})") {
                seen.push_back(lines[i]);
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{R"({"window":"panel","op":"show"})",
                                                  R"({"event":"permission-request","payload":null})"}))
            << c.name;
    }
    const std::string log = testing::read_text(home_ / "debug.log");
    for (const char* line : {R"("endpoint":"permission","event":{"payload":{"cwd":"/work/demo")",
                             R"J("endpoint":"answer","event":{"decision":"AllowAlways(0)")J",
                             R"("endpoint":"permission-answer","event":{"output":"","unapplied":false}})"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find(R"("agent":"claude","agentEvent":"","agentPid":)" + std::to_string(::getpid())),
              std::string::npos)
        << log;
}

TEST_F(PermissionFlow, CurlRequestIsAnsweredOverTheSocket) {
    const std::size_t from = harness_.lines().size();
    auto reply = std::async(std::launch::async, [this] {
        return run_command("curl",
                           {"-s", "-m", "35", "--unix-socket", (home_ / ".perivo/desk/permission.sock").string(), "-H",
                            "Content-Type: application/json", "--data-binary", kBash, "http://localhost/permission"},
                           {}, 40s);
    });
    const std::string id = wait_shown(from);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(command("answer_permission", {{"id", id}, {"decision", {{"kind", "allow"}}}}), "true");
    const auto r = reply.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, wrap(R"({"behavior":"allow"})"));
    // The session waited meanwhile, like any hook event had made it.
    const std::string sessions = command("get_sessions", Json::object());
    EXPECT_NE(sessions.find(R"("id":"s-perm")"), std::string::npos) << sessions;
}

// The real hold: unanswered, the agent gets the empty output after 30 s and
// asks in its terminal; an answer after that is too late.
TEST_F(PermissionFlow, UnansweredGetsTheEmptyReplyAfterThirtySeconds) {
    const std::size_t from = harness_.lines().size();
    const auto started = std::chrono::steady_clock::now();
    auto hook = run_hook(kBash);
    const std::string id = wait_shown(from);
    ASSERT_FALSE(id.empty());
    const auto r = hook.get();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->stdout_text, "");
    EXPECT_GE(took, 30s);
    EXPECT_LT(took, 35s) << "before the hook script gives up";
    ASSERT_NE(harness_.wait_for([](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }),
              "");
    EXPECT_EQ(command("answer_permission", {{"id", id}, {"decision", {{"kind", "allow"}}}}), "false");
    std::size_t shown = 0;
    std::size_t lists = 0;
    for (const auto& l : harness_.lines()) {
        shown += l == R"({"event":"permission-request","payload":null})";
        lists += l.starts_with(R"({"event":"permissions",)");
    }
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(lists, 3u) << "one at approval on, then the request present and gone";
}

// However its session ends, a held request goes with it: the hook script,
// left running with its curl after its agent, gets the empty reply at once
// (the agent would ask in its terminal), the pages get the list without the
// request, and an answer after that is too late.
TEST_F(PermissionFlow, AHeldRequestGoesAtOnceWhenItsSessionEnds) {
    struct Case {
        std::string name;
        std::function<void(testing::ChildProcess& agent, const std::string& session)> end;
        bool with_session = true;  // without, only its agent process tells that it ended
    };
    const std::vector<Case> cases = {
        {"agent gone", [](testing::ChildProcess& agent, const std::string&) { agent.stop(); }},
        {"agent gone, asked without a session id",
         [](testing::ChildProcess& agent, const std::string&) { agent.stop(); }, false},
        {"dismissed",
         [this](testing::ChildProcess&, const std::string& session) {
             ASSERT_EQ(command("dismiss_session", {{"id", session}}), "null");
         }},
        {"SessionEnd",
         [this](testing::ChildProcess& agent, const std::string& session) {
             const Json end{{"session_id", session}, {"hook_event_name", "SessionEnd"}, {"reason", "exit"}};
             const auto posted = run_hook(to_compact(end), agent.pid(), "event claude").get();
             ASSERT_TRUE(posted.ok() && posted->success);
         }},
    };
    for (const Case& c : cases) {
        testing::ChildProcess agent({"sleep", "600"});
        ASSERT_NE(agent.pid(), 0u) << c.name;
        const std::string session = "s-" + std::to_string(&c - cases.data());
        Json request = parse_json(kBash).value();
        request["session_id"] = session;
        if (!c.with_session) request.erase("session_id");
        const std::size_t from = harness_.lines().size();
        auto hook = run_hook(to_compact(request), agent.pid());
        const std::string id = wait_shown(from);
        ASSERT_FALSE(id.empty()) << c.name;

        const std::size_t shown = harness_.lines().size();
        const auto ended = std::chrono::steady_clock::now();
        c.end(agent, session);
        const auto r = hook.get();
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_TRUE(r->success) << c.name;
        EXPECT_EQ(r->stdout_text, "") << c.name << ": the agent asks in its terminal";
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 20s) << c.name << ": released, not timed out";
        EXPECT_TRUE(harness_.wait_until([&](const std::vector<std::string>& lines) {
            for (std::size_t i = shown; i < lines.size(); ++i) {
                if (lines[i] == R"({"event":"permissions","payload":[]})") return true;
            }
            return false;
        })) << c.name << ": the box is taken away";
        EXPECT_EQ(command("answer_permission", {{"id", id}, {"decision", {{"kind", "allow"}}}}), "false") << c.name;
    }
}

// Killed, the agent leaves its hook script holding the connection; an answer
// given at once, before anything else has noticed, is too late all the same:
// the panel is told so, and the script gets the empty reply.
TEST_F(PermissionFlow, AnAnswerRightAfterTheAgentWasKilledIsTooLate) {
    testing::ChildProcess agent({"sleep", "600"});
    ASSERT_NE(agent.pid(), 0u);
    const std::size_t from = harness_.lines().size();
    auto hook = run_hook(kBash, agent.pid());
    const std::string id = wait_shown(from);
    ASSERT_FALSE(id.empty());
    agent.stop();
    EXPECT_EQ(command("answer_permission", {{"id", id}, {"decision", {{"kind", "allow"}}}}), "false");
    const auto r = hook.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "") << "nothing is applied for an agent that is gone";
    ASSERT_NE(harness_.wait_for([](const std::string& l) { return l == R"({"event":"permissions","payload":[]})"; }),
              "");
}

TEST_F(PermissionFlow, AnAllowedSessionGoesOnWorkingAtOnce) {
    const std::size_t from = harness_.lines().size();
    auto hook = run_hook(kBash);
    const std::string id = wait_shown(from);
    ASSERT_FALSE(id.empty());
    ASSERT_NE(harness_.wait_for([](const std::string& l) { return l == "{\"title\":\"\u26A01\"}"; }), "");
    const std::size_t answered = harness_.lines().size();
    ASSERT_EQ(command("answer_permission", {{"id", id}, {"decision", {{"kind", "allow"}}}}), "true");
    const auto r = hook.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, wrap(R"({"behavior":"allow"})"));
    // No further hook event: the panel's answer alone moves the session on,
    // in the pages and in the status-bar title.
    EXPECT_TRUE(harness_.wait_until([&](const std::vector<std::string>& lines) {
        bool working = false, title = false;
        for (std::size_t i = answered; i < lines.size(); ++i) {
            working = working || (lines[i].starts_with(R"({"event":"sessions")") &&
                                  lines[i].find(R"("id":"s-perm")") != std::string::npos &&
                                  lines[i].find(R"("status":"working")") != std::string::npos);
            title = title || lines[i] == "{\"title\":\"\u25CF1\"}";
        }
        return working && title;
    }));
}

}  // namespace
}  // namespace perivo
