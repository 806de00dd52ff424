// The reconciler thread of a running perivo-harness: a Codex session reported
// by the real hook script ends on its own once its agent process exits, and a
// permission request refused in the terminal is let go long before its hold
// runs out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <future>

#include "base/json.hpp"
#include "base/command_runner.hpp"
#include "support/child_process.hpp"
#include "support/harness_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

// The entry of `id` in a "sessions" event line, or null.
Json session_in(const std::string& line, const std::string& id) {
    const std::string prefix = "{\"event\":\"sessions\",\"payload\":";
    if (!line.starts_with(prefix)) return nullptr;
    auto parsed = parse_json(line);
    if (!parsed.ok()) return nullptr;
    for (const Json& s : parsed.value()["payload"]) {
        if (s["id"] == id) return s;
    }
    return nullptr;
}

class ReconcilerThread : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.started());
        ASSERT_TRUE(harness.wait_setup_done());
    }

    // hook.sh as an agent runs it ("event codex" or "permission"), for the
    // agent process `pid`, the payload on its standard input.
    Result<CommandOutput, Error> run_hook(const std::string& mode, std::uint32_t pid, const Json& payload) {
        return run_command(
            "/bin/sh",
            {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" " + mode + " \"$PV_PID\""},
            {{"PV_PAYLOAD", to_compact(payload)}, {"PV_PID", std::to_string(pid)}, {"HOME", home.path().string()}},
            45s);
    }

    testing::TempDir home;
    testing::HarnessProcess harness{PERIVO_HARNESS_PATH, home.path().string(), {"LANGUAGE=en"}};
};

TEST_F(ReconcilerThread, EndsACodexSessionWhenItsAgentExits) {
    testing::ChildProcess agent({"sleep", "600"});
    ASSERT_NE(agent.pid(), 0u);

    const auto r =
        run_hook("event codex", agent.pid(),
                 Json{{"session_id", "s-codex"}, {"hook_event_name", "SessionStart"}, {"cwd", "/work/demo"}});
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->success) << r->stderr_text;

    // The reconciler finds the agent's own process for the session.
    const std::string resolved = harness.wait_for([&](const std::string& l) {
        const Json s = session_in(l, "s-codex");
        return s.is_object() && s["pid"] == agent.pid();
    });
    ASSERT_NE(resolved, "");
    EXPECT_EQ(session_in(resolved, "s-codex")["endedMs"], 0);

    agent.stop();
    const std::string ended = harness.wait_for([&](const std::string& l) {
        const Json s = session_in(l, "s-codex");
        return s.is_object() && s["endedMs"] != 0;
    });
    ASSERT_NE(ended, "") << "no broadcast ended the session";
    EXPECT_EQ(session_in(ended, "s-codex")["status"], "idle");
}

TEST_F(ReconcilerThread, EndsAClaudeCodeSessionWhenItsAgentIsKilled) {
    testing::ChildProcess agent({"sleep", "600"});
    ASSERT_NE(agent.pid(), 0u);
    const auto r = run_hook("event claude", agent.pid(),
                            Json{{"session_id", "s-claude"},
                                 {"hook_event_name", "UserPromptSubmit"},
                                 {"cwd", "/work/demo"},
                                 {"prompt", "build it"}});
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->success) << r->stderr_text;
    const std::string resolved = harness.wait_for([&](const std::string& l) {
        const Json s = session_in(l, "s-claude");
        return s.is_object() && s["pid"] == agent.pid();
    });
    ASSERT_NE(resolved, "");
    EXPECT_EQ(session_in(resolved, "s-claude")["status"], "working");

    // Killed with its terminal: no SessionEnd ever comes.
    const std::size_t from = harness.lines().size();
    agent.stop();
    const std::string ended = harness.wait_for([&](const std::string& l) {
        const Json s = session_in(l, "s-claude");
        return s.is_object() && s["endedMs"] != 0;
    });
    ASSERT_NE(ended, "") << "no broadcast ended the session";
    EXPECT_EQ(session_in(ended, "s-claude")["status"], "idle");
    EXPECT_EQ(session_in(ended, "s-claude")["waitingSinceMs"], 0);
    // And the status-bar title no longer counts it as working.
    EXPECT_TRUE(harness.wait_until([&](const std::vector<std::string>& lines) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == R"({"title":null})") return true;
        }
        return false;
    }));
}

// An agent gone before the reconciler could find its process: a short-lived
// one whose pid its own shell posts at once and then reaps, and one already
// gone when its event comes. Either way its session ends instead of working
// on until it is pruned.
TEST_F(ReconcilerThread, AClaudeCodeSessionWhoseAgentIsGoneBeforeItIsFoundEnds) {
    const Json prompt{{"hook_event_name", "UserPromptSubmit"}, {"cwd", "/work/demo"}, {"prompt", "build it"}};
    auto short_lived = [&] {
        Json event = prompt;
        event["session_id"] = "s-short";
        return run_command("/bin/sh",
                           {"-c", "sleep 0.2 & printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" "
                                  "event claude $!; wait"},
                           {{"PV_PAYLOAD", to_compact(event)}, {"HOME", home.path().string()}}, 45s);
    };
    auto already_gone = [&] {
        testing::ChildProcess agent({"sleep", "600"});
        const std::uint32_t pid = agent.pid();
        agent.stop();
        Json event = prompt;
        event["session_id"] = "s-gone";
        return run_hook("event claude", pid, event);
    };
    for (const auto& [id, post] : {std::pair{"s-short", std::function(short_lived)},
                                   std::pair{"s-gone", std::function(already_gone)}}) {
        const auto r = post();
        ASSERT_TRUE(r.ok()) << id;
        ASSERT_TRUE(r->success) << id << r->stderr_text;
        const std::string ended = harness.wait_for([&](const std::string& l) {
            const Json s = session_in(l, id);
            return s.is_object() && s["endedMs"] != 0;
        });
        ASSERT_NE(ended, "") << id << ": no broadcast ended the session";
        EXPECT_EQ(session_in(ended, id)["status"], "idle") << id;
    }
}

// The wall clock as a transcript writes it: 2024-01-15T10:20:30.456Z.
std::string transcript_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::gmtime_r(&ts.tv_sec, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1'000'000);
    return text;
}

TEST_F(ReconcilerThread, ARefusalInTheTerminalLetsTheHeldRequestGo) {
    harness.send(R"({"id":1,"command":"set_approve","args":{"on":true}})");
    ASSERT_NE(harness.wait_for([](const std::string& l) { return l.starts_with(R"({"id":1,"ok":)"); }), "");

    const auto transcript = home / "s-refused.jsonl";
    testing::write_text(transcript, R"({"type":"user","message":{"content":"hello"}})"
                                    "\n");
    const Json request{{"session_id", "s-refused"}, {"hook_event_name", "PermissionRequest"},
                       {"cwd", "/work/demo"},       {"transcript_path", transcript.string()},
                       {"tool_name", "Bash"},       {"tool_input", {{"command", "rm -rf build"}}}};
    const auto started = std::chrono::steady_clock::now();
    auto hook = std::async(std::launch::async,
                           [&] { return run_hook("permission", static_cast<std::uint32_t>(::getpid()), request); });
    ASSERT_NE(harness.wait_for([](const std::string& l) { return l.starts_with(R"({"event":"permission-request")"); }),
              "");

    // The user answers "no" in the terminal; the agent writes the refusal.
    std::ofstream(transcript, std::ios::app)
        << R"({"type":"user","timestamp":")" << transcript_now()
        << R"(","toolUseResult":"User rejected tool use","message":{"content":[{"type":"tool_result","is_error":true}]}})"
        << "\n";

    const auto reply = hook.get();
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->stdout_text, "") << "the agent asks in its terminal";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "released before the hold ran out";
    const std::string idle = harness.wait_for([](const std::string& l) {
        const Json s = session_in(l, "s-refused");
        return s.is_object() && s["status"] == "idle";
    });
    ASSERT_NE(idle, "");
    EXPECT_EQ(session_in(idle, "s-refused")["log"].back()["text"], "Rejected in the terminal");
}

}  // namespace
}  // namespace perivo
