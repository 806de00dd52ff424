// The X11 desktop's last step of a focus attempt, without a desktop: what it
// looks for (the agent's process and its ancestors, the plan's window
// classes) and how each outcome reads in the panel.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/ui_language.hpp"
#include "integrations/terminal_window_lookup.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

namespace fs = std::filesystem;

// Writes a /proc-style stat line "pid (comm) S ppid ..." under a fake proc root, so
// process_ancestry can read a made-up process tree; the fields after the parent only fill the line
// out.
void fake_process(const fs::path& proc, std::uint32_t pid, const std::string& comm, std::uint32_t ppid) {
    fs::create_directories(proc / std::to_string(pid));
    testing::write_text(proc / std::to_string(pid) / "stat",
                        std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0 -1 4194560\n");
}

TEST(ProcessAncestry, NearestFirstUpToButNotIncludingInit) {
    testing::TempDir proc;
    fake_process(proc.path(), 400, "claude", 300);
    // The expected chain 400, 300, 200 holds only if the parent is read after the last ')' in the
    // line; reading after the first would give 9.
    fake_process(proc.path(), 300, "sh) S 9 (x", 200);  // a name that looks like more fields
    fake_process(proc.path(), 200, "xterm", 1);
    fake_process(proc.path(), 1, "init", 0);
    // pid 1, the parent of 200, is left out; pid 0 and a pid with no stat file both give an empty
    // chain.
    EXPECT_EQ(process_ancestry(400, proc.path()), (std::vector<std::uint32_t>{400, 300, 200}));
    EXPECT_EQ(process_ancestry(0, proc.path()), std::vector<std::uint32_t>{});
    EXPECT_EQ(process_ancestry(999, proc.path()), std::vector<std::uint32_t>{});

    // A loop ends; an unreadable parent ends the chain.
    fake_process(proc.path(), 500, "a", 501);
    fake_process(proc.path(), 501, "b", 500);
    // 500 and 501 name each other as parent; each appears once and the walk stops on the repeat.
    EXPECT_EQ(process_ancestry(500, proc.path()), (std::vector<std::uint32_t>{500, 501}));
    fake_process(proc.path(), 600, "a", 777);
    // Parent 777 has no stat file, so only 600 itself is returned.
    EXPECT_EQ(process_ancestry(600, proc.path()), (std::vector<std::uint32_t>{600}));
}

// Uses the real /proc: the child spawned here must have this test process as its parent.
TEST(ProcessAncestry, RealProcessesLeadToUs) {
    testing::ChildProcess child({"sleep", "600"});
    ASSERT_NE(child.pid(), 0u);
    const auto chain = process_ancestry(child.pid());
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], child.pid());
    EXPECT_EQ(chain[1], static_cast<std::uint32_t>(::getpid()));
}

TEST(WindowClasses, FromThePlansApplication) {
    struct Case {
        TerminalContext term;
        std::vector<std::string> classes;
    };
    // itermSession and tty are also filled, so the expected classes depend only on program and
    // bundle id.
    const auto t = [](std::string program, std::string bundle = "") {
        TerminalContext c;
        c.program = std::move(program);
        c.bundleId = std::move(bundle);
        c.itermSession = "x";
        c.tty = "ttys1";
        return c;
    };
    // The quote and the space in the bundle id are dropped both from the full class and from its
    // last part.
    const Case cases[] = {
        {t("ghostty"), {"Ghostty", "com.mitchellh.ghostty"}},
        {t("WezTerm"), {"WezTerm", "org.wezfurlong.wezterm"}},
        {t("", "com.microsoft.VSCode"), {"com.microsoft.VSCode", "VSCode", "Code"}},
        {t("", "com.ex\"ample.My App"), {"com.example.MyApp", "MyApp"}},
        {t("iTerm.app"), {"iTerm"}},
        {t("Apple_Terminal"), {"Terminal"}},
    };
    for (const Case& c : cases) {
        // Every case expects build_focus_plan to yield a plan, which is dereferenced directly.
        EXPECT_EQ(window_classes_for_plan(*build_focus_plan(c.term, "/w")), c.classes)
            << c.term.program << c.term.bundleId;
    }
}

TEST(FocusTerminalWindow, OutcomesReadAsTheTerminalsDo) {
    testing::TempDir proc;
    fake_process(proc.path(), 42, "claude", 41);
    fake_process(proc.path(), 41, "xterm", 1);

    FocusJob with_pid;
    with_pid.pid = 42;
    FocusJob with_class;
    with_class.term.program = "ghostty";
    with_class.plan = build_focus_plan(with_class.term, "/w");
    FocusJob nothing;
    // pid 999 has no stat file and the job has no terminal program, so there is neither a pid nor
    // a class to look for.
    nothing.pid = 999;  // gone

    std::vector<TerminalWindowQuery> asked;
    const auto answering = [&](WindowActivation outcome) {
        return [&asked, outcome](const TerminalWindowQuery& q) {
            asked.push_back(q);
            return outcome;
        };
    };
    struct Case {
        const FocusJob* job;
        WindowActivation outcome;
        FocusResult english;
        FocusResult korean;
    };
    const FocusResult unknown_en =
        FocusResult::error("Don't know this session's terminal (the hook sent no TERM_PROGRAM)");
    const FocusResult unknown_ko =
        FocusResult::error("이 세션의 터미널 정보를 알 수 없어요 (hook이 보낸 TERM_PROGRAM 없음)");
    // A pid match that activates reads as success, a class lookup that finds no window reads as a
    // closed tab, and both NoDisplay and a job with nothing to look for read as an unknown
    // terminal.
    const Case cases[] = {
        {&with_pid, WindowActivation::Activated, FocusResult::success(), FocusResult::success()},
        {&with_class, WindowActivation::NoWindow,
         FocusResult::error("Couldn't find this session's tab in the terminal. It may have been closed."),
         FocusResult::error("터미널에서 이 세션의 탭을 찾지 못했어요. 탭이 닫혔을 수 있어요.")},
        {&with_pid, WindowActivation::NoDisplay, unknown_en, unknown_ko},
        {&nothing, WindowActivation::Activated, unknown_en, unknown_ko},
    };
    // Each case runs twice, English then Korean, so each query is recorded twice.
    for (const Case& c : cases) {
        set_ui_is_english(true);
        EXPECT_EQ(focus_terminal_window(*c.job, answering(c.outcome), proc.path()), c.english);
        set_ui_is_english(false);
        EXPECT_EQ(focus_terminal_window(*c.job, answering(c.outcome), proc.path()), c.korean);
    }
    // Nothing to look for never reaches the desktop.
    ASSERT_EQ(asked.size(), 6u);
    // asked[0] is the first English call of the pid case: the process 42 and its parent 41,
    // without init, and no classes; asked[2] opens the class case, with classes only.
    EXPECT_EQ(asked[0], (TerminalWindowQuery{{42, 41}, {}}));
    EXPECT_EQ(asked[2], (TerminalWindowQuery{{}, {"Ghostty", "com.mitchellh.ghostty"}}));
}

}  // namespace
}  // namespace perivo
