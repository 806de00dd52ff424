// The focus job: command outcomes to the panel's texts in both languages, and
// whole attempts against recording stand-ins for osascript, open and the cmux
// tool first on PATH, with real session files of the desktop app.
#include <gtest/gtest.h>

#include <chrono>

#include "base/ui_language.hpp"
#include "integrations/focus_job.hpp"
#include "support/recording_fakes.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::RecordingFakes;

// Context with only the program and bundle id; the other fields keep their defaults.
TerminalContext term(std::string program, std::string bundle = "") {
    TerminalContext t;
    t.program = std::move(program);
    t.bundleId = std::move(bundle);
    return t;
}

// A command that ran to an exit, with the given success flag, output and error text. Runner-level
// failures are built with fail(...) instead.
Result<CommandOutput, Error> exited(bool success, std::string out, std::string err = "") {
    return CommandOutput{std::move(out), success, std::move(err)};
}

// One outcome interpreted under each UI language: english while English is on, korean while it is
// off.
struct OutcomeCase {
    const char* name;
    TerminalContext term;
    Result<CommandOutput, Error> outcome;
    FocusResult english;
    FocusResult korean;
};

TEST(FocusResultText, OutcomesInBothLanguages) {
    // 200 characters are cut to the first 119 plus an ellipsis, 120 in all, as the last case
    // expects.
    const std::string long_err(200, 'x');
    // A successful notfound output still maps to the tab-missing error. Only the full desktop
    // bundle id adds the notice, not com.anthropic alone. Error text is trimmed, so two leading
    // spaces and a line feed become LSOpen failed. A bundle-only context reports the app wording
    // even for -1743, while terminal programs map -1743 and similar text to the permission hint.
    // Matching is case-sensitive. After a failure the standard output is ignored.
    const OutcomeCase cases[] = {
        {"runner error passes through", term("ghostty"), fail(Error::failed("No such file or directory (os error 2)")),
         FocusResult::error("No such file or directory (os error 2)"),
         FocusResult::error("No such file or directory (os error 2)")},
        {"notfound with a line feed", term("iTerm.app"), exited(true, "notfound\n"),
         FocusResult::error("Couldn't find this session's tab in the terminal. It may have been closed."),
         FocusResult::error("터미널에서 이 세션의 탭을 찾지 못했어요. 탭이 닫혔을 수 있어요.")},
        {"found", term("iTerm.app"), exited(true, "found\n"), FocusResult::success(), FocusResult::success()},
        {"desktop app brought forward alone", term("", "com.anthropic.claudefordesktop"), exited(true, ""),
         FocusResult::success(
             "Couldn't find this session in the Claude desktop app, so only the app was brought forward."),
         FocusResult::success("Claude 데스크톱 앱에서 이 세션을 찾지 못해 앱만 앞으로 가져왔어요.")},
        {"short anthropic bundle id is not the desktop app", term("", "com.anthropic"), exited(true, ""),
         FocusResult::success(), FocusResult::success()},
        {"app failed with a one-line error", term("", "com.anthropic.claudefordesktop"),
         exited(false, "ignored", "  LSOpen failed\n"), FocusResult::error("Couldn't switch to the app: LSOpen failed"),
         FocusResult::error("앱으로 이동하지 못했어요: LSOpen failed")},
        {"app failed even with -1743", term("", "com.example.app"), exited(false, "", "-1743"),
         FocusResult::error("Couldn't switch to the app: -1743"),
         FocusResult::error("앱으로 이동하지 못했어요: -1743")},
        {"no permission, Terminal", term("Apple_Terminal"), exited(false, "", "execution error: ... (-1743)"),
         FocusResult::error("No permission to control Terminal. Turn on Terminal under Perivo in System Settings → "
                            "Privacy & Security → Automation."),
         FocusResult::error("터미널(Terminal)을 제어할 권한이 없어요. 시스템 설정 → 개인정보 보호 및 보안 → 자동화에서 "
                            "Perivo 아래 터미널(Terminal)을 켜 주세요.")},
        {"no permission, iTerm", term("iTerm.app"), exited(false, "", "Not authorized to send Apple events"),
         FocusResult::error("No permission to control iTerm. Turn on iTerm under Perivo in System Settings → Privacy & "
                            "Security → Automation."),
         FocusResult::error("iTerm을 제어할 권한이 없어요. 시스템 설정 → 개인정보 보호 및 보안 → 자동화에서 Perivo "
                            "아래 iTerm을 켜 주세요.")},
        {"no permission, other program", term("ghostty"), exited(false, "", "(-1743)"),
         FocusResult::error(
             "No permission to control the terminal app. Turn on the terminal app under Perivo in System "
             "Settings → Privacy & Security → Automation."),
         FocusResult::error("터미널 앱을 제어할 권한이 없어요. 시스템 설정 → 개인정보 보호 및 보안 → 자동화에서 "
                            "Perivo 아래 터미널 앱을 켜 주세요.")},
        {"not running", term("iTerm.app"), exited(false, "", "Application isn't running. (-600)"),
         FocusResult::error("iTerm isn't running"), FocusResult::error("iTerm이 실행 중이 아니에요")},
        {"not running, other wording", term("Apple_Terminal"), exited(false, "", "app not running"),
         FocusResult::error("Terminal isn't running"), FocusResult::error("터미널(Terminal)이 실행 중이 아니에요")},
        {"tests on the standard error are case-sensitive", term("ghostty"), exited(false, "", "NOT RUNNING"),
         FocusResult::error("Couldn't switch to the terminal: NOT RUNNING"),
         FocusResult::error("터미널로 이동하지 못했어요: NOT RUNNING")},
        {"standard output plays no part after a failure", term("ghostty"), exited(false, "-600 not running", ""),
         FocusResult::error("Couldn't switch to the terminal"), FocusResult::error("터미널로 이동하지 못했어요")},
        {"long error shortened to 120", term("ghostty"), exited(false, "", long_err),
         FocusResult::error("Couldn't switch to the terminal: " + long_err.substr(0, 119) + "\u2026"),
         FocusResult::error("터미널로 이동하지 못했어요: " + long_err.substr(0, 119) + "\u2026")},
    };
    // The language is global state, so it is set before each call and both interpretations are
    // checked per case.
    for (const OutcomeCase& c : cases) {
        set_ui_is_english(true);
        EXPECT_EQ(interpret_focus_result(c.term, c.outcome), c.english) << c.name;
        set_ui_is_english(false);
        EXPECT_EQ(interpret_focus_result(c.term, c.outcome), c.korean) << c.name;
    }
}

// An attempt in a temporary HOME with the stand-ins first on PATH.
class FocusJobRun : public ::testing::Test {
protected:
    // HOME points at the temporary folder, so the desktop session files and the cmux tool are
    // looked up there. osascript and open resolve to recorders, while cmux is installed only by
    // the tests that want it.
    void SetUp() override {
        set_ui_is_english(true);
        env.set("HOME", home.path().string());
        env.set("PATH", fakes.bin().string() + ":" + std::getenv("PATH"));
        fakes.install("osascript");
        fakes.install("open");
    }

    std::filesystem::path cmux_tool() const { return home / "Applications/cmux.app/Contents/Resources/bin/cmux"; }

    // The plan is built from the same context and cwd the job carries, as the real command does.
    // session_id sess-1 is the cliSessionId the desktop session files below must match.
    FocusJob job(TerminalContext t, std::string cwd = "/work/app") {
        FocusJob j;
        j.session_id = "sess-1";
        j.plan = build_focus_plan(t, cwd);
        j.term = std::move(t);
        // The cmux stand-in's four runs take longer than cmux's 3 s under a
        // sanitizer on a loaded machine; the test of the cut uses cmux's own.
        j.cmux_within = std::chrono::seconds(60);
        return j;
    }

    // Every recorded call in order, each flattened to the program followed by its arguments.
    std::vector<std::vector<std::string>> call_args() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& c : fakes.calls()) {
            std::vector<std::string> line{c.program};
            line.insert(line.end(), c.args.begin(), c.args.end());
            out.push_back(line);
        }
        return out;
    }

    testing::ScopedEnv env;
    testing::TempDir home;
    RecordingFakes fakes;
};

TEST_F(FocusJobRun, RunsThePlanExactlyAndReadsItsAnswer) {
    TerminalContext t = term("iTerm.app");
    // Only the part after the last colon, 1234-ab, reaches the script. A notfound output yields
    // the tab-missing error after exactly one osascript run.
    t.itermSession = "w0t1p0:1234-ab";
    fakes.answer("osascript", "notfound\n");
    EXPECT_EQ(run_focus_job(job(t)),
              FocusResult::error("Couldn't find this session's tab in the terminal. It may have been closed."));
    EXPECT_EQ(call_args(), (std::vector<std::vector<std::string>>{{"osascript", "-e", iterm_script("1234-ab")}}));
}

// An empty program and an unknown one, xterm, both have no plan. They give the no-terminal text in
// each language and record no call.
TEST_F(FocusJobRun, WithoutAPlanNothingRuns) {
    EXPECT_EQ(run_focus_job(job(term(""))),
              FocusResult::error("Don't know this session's terminal (the hook sent no TERM_PROGRAM)"));
    set_ui_is_english(false);
    EXPECT_EQ(run_focus_job(job(term("xterm"))),
              FocusResult::error("이 세션의 터미널 정보를 알 수 없어요 (hook이 보낸 TERM_PROGRAM 없음)"));
    EXPECT_TRUE(fakes.calls().empty());
}

TEST_F(FocusJobRun, APlanThatHangsIsCutAtItsTimeOut) {
    fakes.answer("osascript", "found", 0, "", "30");
    const auto started = std::chrono::steady_clock::now();
    // Given a 1 s limit, the run must return an error well inside 10 s, with the text telling the
    // user macOS may be asking for permission.
    const auto r = run_with_timeout("osascript", {"-e", "x"}, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "No answer. If macOS is asking for permission to control the terminal, allow it and click again.");
}

TEST_F(FocusJobRun, DesktopAppSessionOpensByDeepLink) {
    const auto folder = home / "Library/Application Support/Claude/claude-code-sessions/a/b";
    std::filesystem::create_directories(folder);
    // The session file's cliSessionId equals the job's sess-1, so its sessionId becomes the deep
    // link's session parameter. The deep link alone is opened, and success carries no notice.
    testing::write_text(folder / "local_1.json", R"({"cliSessionId":"sess-1","sessionId":"local_abc-9"})");
    EXPECT_EQ(run_focus_job(job(term("", "com.anthropic.claudefordesktop"))), FocusResult::success());
    EXPECT_EQ(call_args(),
              (std::vector<std::vector<std::string>>{{"open", "claude://code/continue?session=local_abc-9"}}));
}

TEST_F(FocusJobRun, DesktopAppWithoutItsSessionBringsTheAppWithANotice) {
    EXPECT_EQ(run_focus_job(job(term("", "com.anthropic.claudefordesktop"))),
              FocusResult::success(
                  "Couldn't find this session in the Claude desktop app, so only the app was brought forward."));
    // With no session file, the plan's open -b runs directly and the success carries the notice.
    EXPECT_EQ(call_args(), (std::vector<std::vector<std::string>>{{"open", "-b", "com.anthropic.claudefordesktop"}}));

    // The deep link failing sends the job on to the plan.
    const auto folder = home / "Library/Application Support/Claude/claude-code-sessions/a/b";
    std::filesystem::create_directories(folder);
    testing::write_text(folder / "local_1.json", R"({"cliSessionId":"sess-1","sessionId":"local_x"})");
    // With a matching file, the deep link is tried first and open is made to fail. The job then
    // falls through to the plan's open -b, which fails too, and the trimmed error text is
    // reported. Index 0 is the call left over from the first half, so three calls are counted.
    fakes.answer("open", "", 1, "LSOpen failed\n");
    EXPECT_EQ(run_focus_job(job(term("", "com.anthropic.claudefordesktop"))),
              FocusResult::error("Couldn't switch to the app: LSOpen failed"));
    const auto calls = call_args();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"open", "claude://code/continue?session=local_x"}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"open", "-b", "com.anthropic.claudefordesktop"}));
}

// Context carrying a cmux workspace and surface on top of the given program.
TerminalContext cmux_term(std::string program) {
    TerminalContext t = term(std::move(program));
    t.cmuxWorkspace = "11111111-2222-3333-4444-555555555555";
    t.cmuxSurface = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    return t;
}

TEST_F(FocusJobRun, CmuxWithoutItsToolIsSkipped) {
    // No cmux tool exists under HOME, so cmux is passed over without any notice, and only the
    // plan's open -a Ghostty runs.
    EXPECT_EQ(run_focus_job(job(cmux_term("ghostty"))), FocusResult::success());
    EXPECT_EQ(call_args(), (std::vector<std::vector<std::string>>{{"open", "-a", "Ghostty"}}));
}

TEST_F(FocusJobRun, CmuxSucceedsAlone) {
    fakes.install("cmux", cmux_tool());
    fakes.answer("cmux.identify", R"({"caller":{"window_id":"99999999-8888-7777-6666-555555555555"}})");
    // With the tool present and identify answered, the four cmux runs succeed and the plan's open
    // is not run.
    EXPECT_EQ(run_focus_job(job(cmux_term("ghostty"))), FocusResult::success());
    const auto calls = call_args();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0][0], "cmux");
}

TEST_F(FocusJobRun, CmuxFailureIsShownWhateverThePlanDoes) {
    fakes.install("cmux", cmux_tool());
    fakes.answer("cmux.identify", "", 0, "", "30");
    FocusJob slow = job(cmux_term("ghostty"));
    // An empty cmux_within leaves the time limit to cmux's own, which the check below expects to
    // be 3 s.
    slow.cmux_within = {};
    const auto started = std::chrono::steady_clock::now();
    // The cmux timeout becomes a notice on the plan's success, not an error, and the plan's open
    // still runs last.
    EXPECT_EQ(run_focus_job(slow), FocusResult::success("cmux isn't responding"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // cut at 3 s, not after 30
    EXPECT_EQ(call_args().back(), (std::vector<std::string>{"open", "-a", "Ghostty"}));

    // Identify fails with surface not found and open fails too. The reported error is cmux's
    // tab-missing text, not open's failure.
    fakes.answer("cmux.identify", "", 1, "Error: surface not found");
    fakes.answer("open", "", 1, "");
    EXPECT_EQ(run_focus_job(job(cmux_term("ghostty"))),
              FocusResult::error("cmux couldn't find this session's tab. It may have been closed."));

    // No plan: the cmux message is the error.
    EXPECT_EQ(run_focus_job(job(cmux_term(""))),
              FocusResult::error("cmux couldn't find this session's tab. It may have been closed."));
}

// A caller-supplied last step replaces running the plan. It is called exactly once with the job,
// even for xterm with no plan, and nothing is run.
TEST_F(FocusJobRun, TheLastStepIsTheCallersChoice) {
    int asked = 0;
    const auto step = [&](const FocusJob& j) {
        ++asked;
        EXPECT_EQ(j.session_id, "sess-1");
        return FocusResult::success("window");
    };
    EXPECT_EQ(run_focus_job(job(term("xterm")), step), FocusResult::success("window"));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
}  // namespace perivo
