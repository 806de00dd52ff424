// hook.sh as the agents run it: /bin/sh, the real curl, the payload on
// standard input, against real listeners (the real hook port, so these run
// one at a time with the other tests that bind it).
#include <gtest/gtest.h>

#include <future>

#include "engine/http_server.hpp"
#include "integrations/hook_script.hpp"
#include "base/command_runner.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

// Fixture that gives each test a fresh temporary HOME with hook.sh written into it, so the script
// runs from the same path an agent would call.
class HookScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME must point at the temporary folder before write_hook_script runs, because the
        // command in run() finds the script under $HOME/.perivo/desk.
        env_.set("HOME", home_.path().string());
        ASSERT_TRUE(write_hook_script().ok());
    }

    // The payload travels in an environment variable and is piped out with printf '%s', so quotes
    // and backslashes in the JSON reach the script's standard input byte for byte, with no second
    // round of shell parsing. `args` is pasted into the command unquoted, so callers quote their
    // own arguments, as the "''" case does. The terminal variables are fixed so tests can look for
    // them again as request headers.
    Result<CommandOutput, Error> run(const std::string& args, const std::string& payload = "{\"a\":1}") {
        return run_command("/bin/sh",
                           {"-c", "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" " + args},
                           {{"PV_PAYLOAD", payload},
                            {"TERM_PROGRAM", "WezTerm"},
                            {"ITERM_SESSION_ID", "w0t0p0:ABC"},
                            {"CMUX_SURFACE_ID", "surf"}},
                           15s);
    }

    // Takes one request off `server` on another thread and answers it.
    static std::future<HttpRequest> answer_one(HttpServer& server, std::string body) {
        // This must run on another thread because run() blocks this one until curl ends. The body
        // is captured by value; the server is captured by reference and must outlive the future.
        return std::async(std::launch::async, [&server, body] {
            auto pending = server.recv();
            // When recv() gives nothing, the future still completes with an empty request, so the
            // checks fail instead of the wait hanging.
            if (!pending) return HttpRequest{};
            HttpRequest copy = pending->request();
            pending->respond_text(200, body);
            return copy;
        });
    }

    testing::ScopedEnv env_;
    testing::TempDir home_;
};

TEST_F(HookScriptRun, PermissionModePrintsTheAnswer) {
    // Permission mode talks to the Unix socket permission.sock in the program folder, the path the
    // script's text names, here with a 1 MiB body limit.
    auto server = HttpServer::bind_unix(program_dir().value() / "permission.sock", 1u << 20);
    ASSERT_TRUE(server.ok()) << server.error().text();
    const std::string answer =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    // The listener is started before the script runs, so it is already waiting when curl connects.
    auto seen = answer_one(*server.value(), answer);

    const auto r = run("permission 4242", R"({"session_id":"s","tool_name":"Bash"})");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success);
    // The script copies the server's body to standard output unchanged; this is what the agent
    // reads as its decision.
    EXPECT_EQ(r->stdout_text, answer);
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    const HttpRequest req = seen.get();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/permission");
    EXPECT_EQ(req.body, R"({"session_id":"s","tool_name":"Bash"})");
    EXPECT_EQ(header_value(req.headers, "Content-Type"), "application/json");
    EXPECT_EQ(header_value(req.headers, "X-Agent"), "claude");
    EXPECT_EQ(header_value(req.headers, "X-Agent-Pid"), "4242");
    EXPECT_EQ(header_value(req.headers, "X-Term-Program"), "WezTerm");
    EXPECT_EQ(header_value(req.headers, "X-Iterm-Session"), "w0t0p0:ABC");
    EXPECT_EQ(header_value(req.headers, "X-Cmux-Surface"), "surf");
    // Permission mode leaves the event header out entirely, not merely empty.
    for (const auto& h : req.headers) EXPECT_NE(h.name, "X-Agent-Event");
}

TEST_F(HookScriptRun, EventModeSendsTheAgentsHeaders) {
    // Event mode uses loopback TCP on the fixed HOOK_PORT; that shared port is why these tests
    // cannot run alongside others that bind it.
    auto server = HttpServer::bind_tcp("127.0.0.1", HOOK_PORT, 16u << 20);
    ASSERT_TRUE(server.ok()) << server.error().text();
    struct Case {
        std::string args;
        std::string agent;
        std::string pid;
        std::string event;
    };
    // "12x" is not a number and arrives as pid "0", and so does a missing pid. The empty quoted
    // argument lets agy's event still arrive from the fourth position. An expected "" covers both
    // an absent header and an empty one, since header_value gives "" for either.
    const Case cases[] = {
        {"event codex 12x", "codex", "0", ""},
        {"event agy '' PreInvocation", "agy", "0", "PreInvocation"},
        {"event claude", "claude", "0", ""},
    };
    for (const auto& c : cases) {
        auto seen = answer_one(*server.value(), "{}");
        const auto r = run(c.args);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->success);
        EXPECT_EQ(r->stdout_text, "") << "the event answer is discarded";
        ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
        const HttpRequest req = seen.get();
        EXPECT_EQ(req.target, "/hook");
        EXPECT_EQ(req.body, "{\"a\":1}");
        EXPECT_EQ(header_value(req.headers, "X-Agent"), c.agent) << c.args;
        EXPECT_EQ(header_value(req.headers, "X-Agent-Pid"), c.pid) << c.args;
        EXPECT_EQ(header_value(req.headers, "X-Agent-Event"), c.event) << c.args;
        EXPECT_EQ(header_value(req.headers, "X-Tty"), "") << c.args;
    }
}

TEST_F(HookScriptRun, NobodyListeningMeansSilenceAndSuccess) {
    // No listener is bound on either the port or the socket. Every mode, including an empty one
    // and an unknown one, must exit 0 with nothing on either stream.
    for (const std::string args : {"event claude 1", "permission 1", "", "other x"}) {
        const auto r = run(args);
        ASSERT_TRUE(r.ok()) << args;
        EXPECT_TRUE(r->success) << args;
        EXPECT_EQ(r->stdout_text, "") << args;
        EXPECT_EQ(r->stderr_text, "") << args;
    }
}

}  // namespace
}  // namespace perivo
