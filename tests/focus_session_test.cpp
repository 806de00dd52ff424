// The focus_session command in-process: the lookup, one attempt at a time,
// the flag cleared on every path, the debug-log lines, and the form of the
// last step.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/ui_language.hpp"
#include "engine/session_table.hpp"
#include "app/commands.hpp"
#include "app/focus_session.hpp"
#include "support/app_fixture.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// Parses each line of the debug log as one JSON object, in file order.
std::vector<Json> log_lines(const std::filesystem::path& path) {
    std::vector<Json> out;
    std::istringstream in(testing::read_text(path));
    for (std::string line; std::getline(in, line);) out.push_back(parse_json(line).value());
    return out;
}

class FocusSession : public ::testing::Test {
protected:
    // Session s1 is put straight into the engine's table under its lock. Its three pids are all
    // beyond any real process, so the window form finds no running chain. The debug log goes to
    // the fixture's home.
    void SetUp() override {
        set_ui_is_english(true);
        f.env().set("PV_DEBUG_LOG", (f.home() / "debug.log").string());
        Session s = make_session("s1", 1);
        s.cwd = "/work/app";
        s.term.program = "ghostty";
        s.term.agentPid = 4000000000u;
        s.rawPid = 4000000000u;
        s.pid = 4000000001u;  // above any pid_max: no such process
        f.engine().core->lock()->sessions.emplace("s1", s);
    }

    // Calls the command and waits for its one answer.
    CommandResult call(const std::string& id, FocusJobRunner runner) {
        // The promise and counter are shared pointers because the respond callback can outlive
        // this call. Only the first response sets the value, since a second set_value would throw.
        auto answered = std::make_shared<std::promise<CommandResult>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        focus_session(
            f.app(), id,
            [answered, count](CommandResult r) {
                if (count->fetch_add(1) == 0) answered->set_value(std::move(r));
            },
            std::move(runner));
        auto future = answered->get_future();
        // A missing answer becomes a failed result after 20 s instead of blocking the test.
        if (future.wait_for(20s) != std::future_status::ready) return fail(Error::failed("no answer"));
        return future.get();
    }

    std::vector<Json> log() { return log_lines(f.home() / "debug.log"); }

    AppFixture f;
};

// An unknown id is refused before anything else: the runner never runs, the running flag is never
// set, and no log line is written. The text follows the UI language.
TEST_F(FocusSession, UnknownSessionTouchesNothing) {
    bool ran = false;
    const CommandResult r = call("nope", [&](FocusJob) {
        ran = true;
        return FocusResult::success();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()), "Session not found");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(f.state().focus_running.load());
    EXPECT_TRUE(log().empty());

    set_ui_is_english(false);
    EXPECT_EQ(user_text(call("nope", [](FocusJob) { return FocusResult::success(); }).error()),
              "세션을 찾을 수 없어요");
}

TEST_F(FocusSession, TheJobGetsThePlanTheContextAndTheResolvedProcess) {
    FocusJob seen;
    // The flag is already set while the runner is inside, and it is cleared by the time the answer
    // arrives.
    const CommandResult r = call("s1", [&](FocusJob job) {
        EXPECT_TRUE(f.state().focus_running.load());
        seen = std::move(job);
        return FocusResult::success("a notice");
    });
    ASSERT_TRUE(r.ok());
    // The success's notice comes back as a JSON-encoded string.
    EXPECT_EQ(r.value().text, "\"a notice\"");
    EXPECT_FALSE(f.state().focus_running.load());
    EXPECT_EQ(seen.session_id, "s1");
    EXPECT_EQ(seen.plan, build_focus_plan(seen.term, "/work/app"));
    EXPECT_EQ(seen.term.program, "ghostty");
    // The job gets the session's pid, 4000000001, not the raw pid or agent pid of 4000000000.
    EXPECT_EQ(seen.pid, 4000000001u);

    const auto lines = log();
    // An attempt that runs writes two lines: a focus line with the session's context, whose cli
    // and cmux fields are null here, and a focus-result line with the result.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["endpoint"], "focus");
    EXPECT_EQ(lines[0]["event"]["id"], "s1");
    EXPECT_EQ(lines[0]["event"]["cli"], nullptr);
    EXPECT_EQ(lines[0]["event"]["cmux"], nullptr);
    EXPECT_EQ(lines[0]["event"]["term"]["program"], "ghostty");
    EXPECT_EQ(lines[1]["endpoint"], "focus-result");
    EXPECT_EQ(lines[1]["event"]["result"], "ok(\"a notice\")");
}

TEST_F(FocusSession, AnErrorAndAThrowingJobBothClearTheFlag) {
    // An error result's text is passed through unchanged, quotes and line feed included.
    CommandResult r = call("s1", [](FocusJob) { return FocusResult::error("say \"no\"\n"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()), "say \"no\"\n");
    EXPECT_FALSE(f.state().focus_running.load());

    // An exception from the runner still clears the flag and becomes an error prefixed with the
    // focus job failed:.
    r = call("s1", [](FocusJob) -> FocusResult { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()), "the focus job failed: boom");
    EXPECT_FALSE(f.state().focus_running.load());

    const auto lines = log();
    // Two lines per attempt, so the results sit at indexes 1 and 3, with their quotes and line
    // feed escaped in the logged text.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["event"]["result"], "error(\"say \\\"no\\\"\\n\")");
    EXPECT_EQ(lines[3]["event"]["result"], "error(\"the focus job failed: boom\")");
}

TEST_F(FocusSession, ASecondClickWhileOneRunsIsSkipped) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> started;
    // The first attempt runs on its own thread and blocks inside its runner. started signals that
    // it got there, and released lets it finish.
    auto first = std::async(std::launch::async, [&] {
        return call("s1", [&](FocusJob) {
            started.set_value();
            released.wait();
            return FocusResult::success();
        });
    });
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);

    bool second_ran = false;
    // The second attempt runs while the flag is set. It answers an empty success at once without
    // calling its runner.
    const CommandResult second = call("s1", [&](FocusJob) {
        second_ran = true;
        return FocusResult::success();
    });
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().text, "\"\"");
    EXPECT_FALSE(second_ran);
    EXPECT_TRUE(f.state().focus_running.load());  // still the first attempt's

    release.set_value();
    ASSERT_TRUE(first.get().ok());
    EXPECT_FALSE(f.state().focus_running.load());
    const auto lines = log();
    // Three lines: the first attempt's focus line, the skipped attempt's single line, and the
    // first attempt's result.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["event"], (Json{{"id", "s1"}, {"skipped", "another focus is running"}}));
}

TEST_F(FocusSession, WithoutTheDebugLogNothingIsWritten) {
    // Without PV_DEBUG_LOG, a successful attempt does not create the log file.
    f.env().unset("PV_DEBUG_LOG");
    ASSERT_TRUE(call("s1", [](FocusJob) { return FocusResult::success(); }).ok());
    EXPECT_FALSE(std::filesystem::exists(f.home() / "debug.log"));
}

TEST_F(FocusSession, TheFormFollowsTheDesktopUnlessForced) {
    f.env().unset("PV_FOCUS_FORM");
    // Unset gives the command form with this fixture's shell. window and command force the form
    // either way.
    EXPECT_EQ(choose_focus_form(f.shell()), FocusForm::RunPlanCommand);
    f.env().set("PV_FOCUS_FORM", "window");
    EXPECT_EQ(choose_focus_form(f.shell()), FocusForm::ActivateWindow);
    f.env().set("PV_FOCUS_FORM", "command");
    EXPECT_EQ(choose_focus_form(f.shell()), FocusForm::RunPlanCommand);

    // The window form asks the shell, with the agent's process chain; the
    // process is gone here, so only the plan's classes are left.
    f.shell().set_window_activation(WindowActivation::Activated);
    const CommandResult r = call("s1", focus_job_runner(f.app(), FocusForm::ActivateWindow));
    ASSERT_TRUE(r.ok()) << r.error().text();
    bool recorded = false;
    for (const auto& line : f.lines()) {
        recorded |= line == R"({"activate":{"pids":[],"classes":["Ghostty","com.mitchellh.ghostty"]}})";
    }
    EXPECT_TRUE(recorded);
}

TEST_F(FocusSession, DispatchedOffTheCallersThread) {
    f.env().set("PV_FOCUS_FORM", "window");
    auto answered = std::make_shared<std::promise<std::pair<CommandResult, std::thread::id>>>();
    CommandCall c;
    c.name = "focus_session";
    c.args = Json{{"id", "s1"}};
    c.respond = [answered](CommandResult r) { answered->set_value({std::move(r), std::this_thread::get_id()}); };
    // The command goes through the general dispatcher. Its response must arrive on a thread other
    // than the caller's, with this fixture's shell giving the tab-missing error in the window
    // form.
    ASSERT_TRUE(dispatch_command(f.app(), c));
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto [result, thread] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(user_text(result.error()), "Couldn't find this session's tab in the terminal. It may have been closed.");
}

}  // namespace
}  // namespace perivo
