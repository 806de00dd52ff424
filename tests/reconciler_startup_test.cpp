// The reconciler thread of a running perivo-harness: a Codex session reported
// by the real hook script ends on its own once its agent process exits.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/command_runner.hpp"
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

TEST(ReconcilerThread, EndsACodexSessionWhenItsAgentExits) {
    testing::TempDir home;
    testing::HarnessProcess harness{PERIVO_HARNESS_PATH, home.path().string(), {"LANGUAGE=en"}};
    ASSERT_TRUE(harness.started());
    ASSERT_NE(harness.wait_for([](const std::string& l) { return l.find("\"op\":\"all-workspaces\"") != std::string::npos; }),
              "");
    testing::ChildProcess agent({"sleep", "60"});
    ASSERT_NE(agent.pid(), 0u);

    const Json payload{{"session_id", "s-codex"}, {"hook_event_name", "SessionStart"}, {"cwd", "/work/demo"}};
    const auto r = run_command(
        "/bin/sh", {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" event codex \"$PV_PID\""},
        {{"PV_PAYLOAD", to_compact(payload)}, {"PV_PID", std::to_string(agent.pid())}, {"HOME", home.path().string()}},
        10s);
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

}  // namespace
}  // namespace perivo
