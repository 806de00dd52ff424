// The hook files as the application keeps them: the status report answers
// from the last read, and every read and change runs in order on the hook
// files' own thread, answered once on the main thread after it is done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "app/commands.hpp"
#include "app/tray_menu.hpp"
#include "support/app_fixture.hpp"
#include "support/hook_file_texts.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

Json status(AppFixture& f) {
    auto answer = f.call("get_status", Json::object(), dispatch_command);
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? answer.value() : Json();
}

TEST(KeptHookFiles, StatusAnswersTheKeptReadUntilTheFilesAreReadAgain) {
    AppFixture f;
    f.state().hook_files.set_fresh_for(1h);
    const Json before = status(f);
    EXPECT_EQ(before["hooksInstalled"], false);
    EXPECT_EQ(before["claudeDetected"], false);

    std::filesystem::create_directories(f.home() / ".claude");
    testing::write_text(f.home() / ".claude/settings.json", testing::kClaudeFresh);
    const Json kept = status(f);
    EXPECT_EQ(kept["hooksInstalled"], false) << "the file was read again";
    EXPECT_EQ(kept["claudeDetected"], false) << "the folder was looked at again";

    f.state().hook_files.refresh(f.app());
    ASSERT_TRUE(f.settle_hook_files());
    const Json read = status(f);
    EXPECT_EQ(read["hooksInstalled"], true);
    EXPECT_EQ(read["hooksCurrent"], true);
    EXPECT_EQ(read["permissionHookInstalled"], true);
    EXPECT_EQ(read["claudeDetected"], true);

    // A read no longer fresh is made again before the answer.
    std::filesystem::remove_all(f.home() / ".claude");
    f.state().hook_files.set_fresh_for(0ms);
    const Json stale = status(f);
    EXPECT_EQ(stale["hooksInstalled"], false);
    EXPECT_EQ(stale["claudeDetected"], false);
}

TEST(KeptHookFiles, AnInstallIsAnsweredOnceOnTheMainThreadAfterTheFileIsWritten) {
    AppFixture f;
    int answers = 0;
    std::thread::id answered_on;
    std::optional<CommandResult> answer;
    CommandCall call;
    call.name = "set_agent_hooks";
    call.args = {{"agent", "codex"}, {"install", true}};
    call.window_label = "panel";
    call.respond = [&](CommandResult r) {
        ++answers;
        answered_on = std::this_thread::get_id();
        answer.emplace(std::move(r));
    };
    ASSERT_TRUE(dispatch_command(f.app(), call));
    // This thread stands in for the main thread and has run nothing posted.
    EXPECT_EQ(answers, 0) << "answered on the calling thread";

    ASSERT_TRUE(f.settle_hook_files());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_NE(testing::read_text(f.home() / ".codex/hooks.json").find("perivo-desk"), std::string::npos);
    EXPECT_EQ(f.lines().back(), "{\"event\":\"status-changed\",\"payload\":null}");
    // The change was followed by a read, which the report now answers from.
    const auto kept = f.state().hook_files.kept();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->agents[0].installed);
}

TEST(KeptHookFiles, ChangesRunOneAtATimeInTheOrderAskedOnTheirOwnThread) {
    AppFixture f;
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<int> answered;
    std::vector<std::string> thread_names;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 6; ++i) {
        f.state().hook_files.change(
            f.app(),
            [&, i]() -> HookChangeOutcome {
                const int now = ++running;
                if (now > most) most = now;
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                {
                    std::lock_guard g(mutex);
                    ran.push_back(i);
                    thread_names.emplace_back(name);
                }
                // Gives a second change, were one running beside it, the
                // time to show up in `most`.
                std::this_thread::sleep_for(2ms);
                --running;
                return {std::to_string(i), false};
            },
            [&](const HookChangeOutcome& outcome) { answered.push_back(std::stoi(outcome.result.value())); });
    }
    ASSERT_TRUE(f.settle_hook_files());
    const std::vector<int> in_order = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(ran, in_order);
    EXPECT_EQ(answered, in_order);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(thread_names, std::vector<std::string>(6, "pv-hook-files"));
    EXPECT_TRUE(f.lines().empty()) << "nothing attempted, nothing told";
}

TEST(KeptHookFiles, InstallsAndRemovesOfOneAgentLandInTheOrderAsked) {
    AppFixture f;
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
        CommandCall call;
        call.name = "set_agent_hooks";
        call.args = {{"agent", "agy"}, {"install", i % 2 == 0}};
        call.window_label = "panel";
        call.respond = [&answers](CommandResult r) { answers.push_back(r.ok() ? r.value().text : r.error().text()); };
        ASSERT_TRUE(dispatch_command(f.app(), call));
    }
    ASSERT_TRUE(f.settle_hook_files());
    const std::string installed = "\"agy hook 설치 완료\"", removed = "\"agy hook 제거 완료\"";
    EXPECT_EQ(answers, (std::vector<std::string>{installed, removed, installed, removed, installed}));
    EXPECT_NE(testing::read_text(f.home() / ".gemini/config/hooks.json").find("perivo-desk"), std::string::npos);
    EXPECT_TRUE(f.state().hook_files.kept()->agents[1].installed);
}

TEST(KeptHookFiles, QuitWaitsForAChangeUnderWayButNotForARead) {
    AppFixture f;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool answered = false;
    f.state().hook_files.change(
        f.app(),
        [released]() -> HookChangeOutcome {
            released.wait();
            return {std::string("done"), false};
        },
        [&](const HookChangeOutcome&) { answered = true; });
    handle_menu_event(f.app(), "quit");
    EXPECT_FALSE(f.shell().exit_requested()) << "quit before the change was answered";
    release.set_value();
    ASSERT_TRUE(f.shell().run_posted_until([&] { return f.shell().exit_requested().has_value(); }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(f.shell().exit_requested(), 0);

    AppFixture reading;
    reading.state().hook_files.refresh(reading.app());
    handle_menu_event(reading.app(), "quit");
    EXPECT_EQ(reading.shell().exit_requested(), 0);
}

// A status report asked for before the quit is owed its answer: the quit
// waits until the read it waits for has been made and the report answered
// (the harness's input may end right after asking for one).
TEST(KeptHookFiles, QuitWaitsForAStatusReportStillWaitingForItsRead) {
    AppFixture f;
    f.state().hook_files.set_fresh_for(0ms);
    std::vector<CommandResult> answers;  // only ever touched on this thread, the main one
    CommandCall call;
    call.name = "get_status";
    call.args = Json::object();
    call.window_label = "panel";
    call.respond = [&](CommandResult r) { answers.push_back(std::move(r)); };
    ASSERT_TRUE(dispatch_command(f.app(), call));
    handle_menu_event(f.app(), "quit");
    // The read's result reaches this thread only through the tasks it runs.
    EXPECT_FALSE(f.shell().exit_requested()) << "quit before the status report was answered";
    ASSERT_TRUE(f.shell().run_posted_until([&] { return f.shell().exit_requested().has_value(); }));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].ok());
    EXPECT_NE(answers[0].value().text.find("\"serverError\""), std::string::npos) << answers[0].value().text;
    EXPECT_EQ(f.shell().exit_requested(), 0);
}

}  // namespace
}  // namespace perivo
