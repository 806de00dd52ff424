// focus_session end to end through perivo-harness: sessions posted to the
// real hook listener with each kind of terminal context, the attempt's
// commands played by recording stand-ins first on PATH (osascript, open, and
// the cmux tool in the temporary HOME's Applications folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/command_runner.hpp"
#include "base/json.hpp"
#include "integrations/focus_plan.hpp"
#include "support/child_process.hpp"
#include "support/harness_process.hpp"
#include "support/recording_fakes.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixed ids for the cmux test: the workspace and surface go out as hook headers, and kWindow comes
// back from the identify answer. All three are expected together in the final focus-panel call.
const std::string kWorkspace = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
const std::string kSurface = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string kWindow = "99999999-8888-7777-6666-555555555555";

// The fixture's members are built in declaration order and torn down in reverse, so the harness
// process is stopped first, before the recording programs, the temporary HOME and the environment
// are undone. The constructor puts the recording bin folder ahead of the inherited PATH, so
// osascript and open resolve to recorders. It places cmux at the path under the temporary HOME's
// Applications folder. It also primes cmux's identify answer with kWindow, so any test that
// reaches cmux gets a window id back.
class FocusThroughHarness : public ::testing::Test {
protected:
    FocusThroughHarness() {
        env.set("PATH", fakes.bin().string() + ":" + std::getenv("PATH"));
        fakes.install("osascript");
        fakes.install("open");
        fakes.install("cmux", home / "Applications/cmux.app/Contents/Resources/bin/cmux");
        fakes.answer("cmux.identify", R"({"caller":{"window_id":")" + kWindow + R"("}})");
    }

    // LANGUAGE=en is appended after the caller's extras so that the harness answers in English,
    // which every expected text in this file assumes. The harness is started with the temporary
    // HOME's path.
    void start(std::vector<std::string> extra = {}) {
        extra.push_back("LANGUAGE=en");
        harness = std::make_unique<testing::HarnessProcess>(PERIVO_HARNESS_PATH, home.path().string(), extra);
        ASSERT_TRUE(harness->started());
        ASSERT_TRUE(harness->wait_setup_done());
    }

    // A UserPromptSubmit of session `id` with these hook headers; waits until
    // the session is in the table.
    void post(const std::string& id, const Headers& headers, const std::string& cwd = "/work/app") {
        // The -m 5 flag caps curl at five seconds, within the ten given to run_command. The hook
        // body is a minimal UserPromptSubmit carrying only the session id and the cwd.
        std::vector<std::string> args = {"-s", "-m", "5", "-H", "Content-Type: application/json"};
        for (const auto& [name, value] : headers) {
            args.push_back("-H");
            args.push_back(name + ": " + value);
        }
        args.push_back("--data-binary");
        args.push_back(to_compact(Json{{"session_id", id}, {"hook_event_name", "UserPromptSubmit"}, {"cwd", cwd}}));
        args.push_back("http://127.0.0.1:47321/hook");
        const auto r = run_command("curl", args, {}, 10s);
        ASSERT_TRUE(r.ok() && r->success);
        // wait_for returns an empty string when no matching line arrives, so a non-empty line
        // proves that a sessions event naming this id was printed.
        ASSERT_NE(harness->wait_for([&](const std::string& l) {
            return l.starts_with("{\"event\":\"sessions\"") && l.find("\"id\":\"" + id + "\"") != std::string::npos;
        }),
                  "");
    }

    // Sends focus_session and waits for its answer line.
    Json focus(const std::string& id) {
        // Each request gets a fresh id, and its answer is matched by the prefix {"id":n,. The
        // trailing comma keeps a wait for id 1 from matching the answer to id 10.
        const int n = ++next_id;
        harness->send(to_compact(Json{{"id", n}, {"command", "focus_session"}, {"args", {{"id", id}}}}));
        const std::string prefix = "{\"id\":" + std::to_string(n) + ",";
        const std::string line = harness->wait_for([&](const std::string& l) { return l.starts_with(prefix); }, 30s);
        // On a timeout the empty line becomes a null Json, which the callers' is_object checks
        // then reject.
        return line.empty() ? Json(nullptr) : parse_json(line).value();
    }

    // Flattens the most recent recorded call into the program followed by its arguments, the same
    // shape as Case::command. An empty vector means nothing ran.
    std::vector<std::string> last_call() const {
        const auto calls = fakes.calls();
        if (calls.empty()) return {};
        std::vector<std::string> line{calls.back().program};
        line.insert(line.end(), calls.back().args.begin(), calls.back().args.end());
        return line;
    }

    testing::ScopedEnv env;
    testing::TempDir home;
    testing::RecordingFakes fakes;
    std::unique_ptr<testing::HarnessProcess> harness;
    // Shared by focus() and by tests that send a request themselves, so every request id stays
    // unique within a test.
    int next_id = 0;
};

TEST_F(FocusThroughHarness, EachKindOfTerminalRunsItsCommandAndAnswersItsText) {
    start();
    // answer_key names the recorder to prime, with out and status as its output and exit status.
    // An empty answer_key means nothing is primed. command is the one call expected, or empty for
    // no call, and answer is the reply without its id.
    struct Case {
        std::string id;
        Headers headers;
        std::string answer_key, out;
        int status;
        std::vector<std::string> command;
        Json answer;
    };
    const std::string notfound = "Couldn't find this session's tab in the terminal. It may have been closed.";
    // Worked iTerm case: the header w0t0p0:SESSION-1"; quit keeps only what follows the last
    // colon, and narrowing drops the quote, semicolon and space, leaving SESSION-1quit. The
    // Terminal tty loses its /dev/ prefix. VS Code gets the default /work/app folder. The desktop
    // app has no session file under this HOME, so it gets the notice. Warp's open exits 1 with no
    // error text, giving the bare message. xterm has no plan.
    const Case cases[] = {
        {"iterm",
         {{"X-Term-Program", "iTerm.app"}, {"X-Iterm-Session", "w0t0p0:SESSION-1\"; quit"}},
         "osascript",
         "found\n",
         0,
         {"osascript", "-e", iterm_script("SESSION-1quit")},
         Json{{"ok", ""}}},
        {"terminal",
         {{"X-Term-Program", "Apple_Terminal"}, {"X-Tty", "/dev/ttys007"}},
         "osascript",
         "notfound\n",
         0,
         {"osascript", "-e", terminal_script("ttys007")},
         Json{{"error", notfound}}},
        {"vscode",
         {{"X-Term-Program", "vscode"}, {"X-Bundle-Id", "com.microsoft.VSCode"}},
         "open",
         "",
         0,
         {"open", "-b", "com.microsoft.VSCode", "/work/app"},
         Json{{"ok", ""}}},
        {"desktop",
         {{"X-Bundle-Id", "com.anthropic.claudefordesktop"}},
         "open",
         "",
         0,
         {"open", "-b", "com.anthropic.claudefordesktop"},
         Json{{"ok", "Couldn't find this session in the Claude desktop app, so only the app was brought forward."}}},
        {"warp",
         {{"X-Term-Program", "WarpTerminal"}},
         "open",
         "",
         1,
         {"open", "-a", "Warp"},
         Json{{"error", "Couldn't switch to the terminal"}}},
        {"xterm",
         {{"X-Term-Program", "xterm"}},
         "",
         "",
         0,
         {},
         Json{{"error", "Don't know this session's terminal (the hook sent no TERM_PROGRAM)"}}},
    };
    for (const Case& c : cases) {
        post(c.id, c.headers);
        // The answer is primed after the session is posted and before focus is sent, so each
        // case's reply applies only to its own attempt.
        if (!c.answer_key.empty()) fakes.answer(c.answer_key, c.out, c.status);
        // Counting from this point lets each case assert its own call: exactly one more for a
        // plan, or none for xterm.
        const std::size_t before = fakes.calls().size();
        Json answer = focus(c.id);
        ASSERT_TRUE(answer.is_object()) << c.id;
        // The id differs per request, so it is dropped before comparing with the expected answer.
        answer.erase("id");
        EXPECT_EQ(answer, c.answer) << c.id;
        if (c.command.empty()) {
            EXPECT_EQ(fakes.calls().size(), before) << c.id;
        } else {
            EXPECT_EQ(fakes.calls().size(), before + 1) << c.id;
            EXPECT_EQ(last_call(), c.command) << c.id;
        }
    }
    // A session never posted is looked up and refused without running anything.
    EXPECT_EQ(focus("missing")["error"], "Session not found");
}

TEST_F(FocusThroughHarness, CmuxSurfaceWithItsSocket) {
    const std::filesystem::path socket = home / ".local/state/cmux/cmux.sock";
    // A socket file is bound at the path before the harness starts, so the socket named in the
    // header exists while focus runs. It is closed only at the end.
    const int fd = testing::bind_socket_file(socket);
    ASSERT_GE(fd, 0);
    start();
    post("cmux", {{"X-Term-Program", "ghostty"},
                  {"X-Cmux-Workspace", kWorkspace},
                  {"X-Cmux-Surface", kSurface},
                  {"X-Cmux-Socket", socket.string()}});
    EXPECT_EQ(focus("cmux")["ok"], "");
    const auto calls = fakes.calls();
    // Four cmux runs are expected and no open, because cmux alone succeeded. The third argument of
    // the first run is identify, and the last run must carry the window id that identify returned.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args[2], "identify");
    EXPECT_EQ(calls[3].args, (std::vector<std::string>{"focus-panel", "--panel", kSurface, "--workspace", kWorkspace,
                                                       "--window", kWindow}));
    // Every cmux run is expected to have been given the socket from the X-Cmux-Socket header.
    for (const auto& c : calls) EXPECT_EQ(c.cmux_socket, socket.string());
    ::close(fd);
}

TEST_F(FocusThroughHarness, ASecondClickWhileTheFirstRunsIsSkipped) {
    // The debug log is turned on so the skipped attempt's line can be checked afterwards. ghostty
    // maps to open -a Ghostty.
    start({"PV_DEBUG_LOG=" + (home / "debug.log").string()});
    post("slow", {{"X-Term-Program", "ghostty"}});
    fakes.answer("open", "", 0);
    // The open recorder is held, so the first attempt's command stays running until release.
    fakes.hold("open");
    const int first = ++next_id;
    // The first request is sent by hand, because focus() would block until its answer, which
    // cannot come while open is held.
    harness->send(to_compact(Json{{"id", first}, {"command", "focus_session"}, {"args", {{"id", "slow"}}}}));
    // The first attempt is under way once its command has started.
    for (int i = 0; i < 200 && fakes.calls().empty(); ++i) std::this_thread::sleep_for(25ms);
    // Polls at most 200 × 25 ms = 5 s for the first call to be recorded.
    ASSERT_EQ(fakes.calls().size(), 1u);
    const Json second = focus("slow");
    // focus() already incremented next_id, so the expected reply carries that id with an empty ok.
    // The attempt is skipped, not queued.
    EXPECT_EQ(second, (Json{{"id", next_id}, {"ok", ""}}));
    // Answered at once, while the first attempt's command still runs.
    for (const auto& l : harness->lines()) EXPECT_FALSE(l.starts_with("{\"id\":" + std::to_string(first) + ","));
    fakes.release("open");
    const std::string done = harness->wait_for(
        [&](const std::string& l) { return l.starts_with("{\"id\":" + std::to_string(first) + ","); }, 30s);
    EXPECT_EQ(done, "{\"id\":" + std::to_string(first) + ",\"ok\":\"\"}");
    // The skipped attempt added no call, so only the first attempt's open is recorded.
    EXPECT_EQ(fakes.calls().size(), 1u);
    EXPECT_NE(testing::read_text(home / "debug.log").find("\"skipped\":\"another focus is running\""),
              std::string::npos);

    // The flag is free again.
    EXPECT_EQ(focus("slow")["ok"], "");
    // Once the first attempt has answered, a new attempt runs its command again, bringing the
    // count to two.
    EXPECT_EQ(fakes.calls().size(), 2u);
}

// In the window form no command runs. The harness prints an activate line listing the agent's
// process chain. Here the agent is a sleep child whose pid goes out as X-Agent-Pid, and the chain
// is expected to start with the child and then this test process, its parent.
TEST_F(FocusThroughHarness, WindowFormLooksForTheAgentsProcessChain) {
    start({"PV_FOCUS_FORM=window"});
    testing::ChildProcess agent({"sleep", "600"});
    post("agent", {{"X-Agent-Pid", std::to_string(agent.pid())}});
    const Json answer = focus("agent");
    EXPECT_EQ(answer["error"], "Couldn't find this session's tab in the terminal. It may have been closed.");
    const std::string recorded = harness->wait_for([](const std::string& l) { return l.starts_with("{\"activate\""); });
    ASSERT_NE(recorded, "");
    const Json pids = parse_json(recorded).value()["activate"]["pids"];
    ASSERT_GE(pids.size(), 2u);
    EXPECT_EQ(pids[0], agent.pid());
    EXPECT_EQ(pids[1], ::getpid());
    EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
}  // namespace perivo
