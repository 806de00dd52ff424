/*
 * Checks classify_terminal against a table of terminal contexts in both UI languages, and checks
 * that a session's environment label follows the language in force when each hook event arrives.
 * Each row gives the cmux surface and workspace, the bundle id and the program, then the expected
 * kind and the English and Korean labels. Rows are grouped by the rule that should decide them.
 * The second test applies two events to one session under different language scopes and compares
 * the stored label after each.
 */
#include <gtest/gtest.h>

#include "engine/terminal_classification.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::LanguageScope;

// An empty string stands for an absent field; the row with every field empty expects an empty kind
// and an empty label.
struct Row {
    const char* surface;
    const char* workspace;
    const char* bundle;
    const char* program;
    const char* kind;
    const char* english;
    const char* korean;
};

// Matching is case-sensitive: "com.microsoft.vscode" and "com.jetbrains" without its dot fall to
// "other". For "other" rows the label expected is the bundle id's last dot-separated part
// ("NoDots" whole, "trailing." empty) or else the program as given.
const Row kRows[] = {
    // cmux wins over everything else.
    {"", "WS-1", "com.microsoft.VSCode", "iTerm.app", "cmux", "cmux", "cmux"},
    {"SF-1", "", "", "", "cmux", "cmux", "cmux"},
    // Editor bundles win over the program their terminal reports.
    {"", "", "com.microsoft.VSCode", "iTerm.app", "vscode", "VS Code", "VS Code"},
    {"", "", "com.vscodium", "vscode", "vscode", "VS Code", "VS Code"},
    {"", "", "com.microsoft.VSCodeInsiders", "", "vscode", "VS Code", "VS Code"},
    {"", "", "com.microsoft.vscode", "", "other", "vscode", "vscode"},
    {"", "", "com.exafunction.windsurf", "vscode", "windsurf", "Windsurf", "Windsurf"},
    {"", "", "com.todesktop.230313mzl4w4u92", "vscode", "cursor", "Cursor", "Cursor"},
    {"", "", "com.jetbrains.intellij", "JetBrains-JediTerm", "jetbrains", "JetBrains", "JetBrains"},
    {"", "", "com.jetbrains.", "", "jetbrains", "JetBrains", "JetBrains"},
    {"", "", "com.jetbrains", "", "other", "jetbrains", "jetbrains"},
    {"", "", "com.jetbrains", "ghostty", "ghostty", "Ghostty", "Ghostty"},
    // Without a program.
    {"", "", "com.anthropic.claudefordesktop", "", "desktop", "Claude desktop", "Claude 데스크톱"},
    {"", "", "com.anthropic.claudefordesktop", "Apple_Terminal", "terminal", "Terminal", "Terminal"},
    {"", "", "", "", "", "", ""},
    {"", "", "com.googlecode.iterm2", "", "other", "iterm2", "iterm2"},
    {"", "", "NoDots", "", "other", "NoDots", "NoDots"},
    {"", "", "trailing.", "", "other", "", ""},
    // Programs.
    {"", "", "com.googlecode.iterm2", "iTerm.app", "iterm", "iTerm", "iTerm"},
    {"", "", "com.unknown.host", "vscode", "vscode", "VS Code family", "VS Code 계열"},
    {"", "", "", "ghostty", "ghostty", "Ghostty", "Ghostty"},
    {"", "", "", "WezTerm", "wezterm", "WezTerm", "WezTerm"},
    {"", "", "", "WarpTerminal", "warp", "Warp", "Warp"},
    {"", "", "", "Apple_Terminal", "terminal", "Terminal", "Terminal"},
    {"", "", "", "wezterm", "other", "wezterm", "wezterm"},
    {"", "", "", "tmux", "other", "tmux", "tmux"},
};

TEST(ClassifyTerminal, RulesInBothLanguages) {
    for (const bool english : {true, false}) {
        // The scope restores the earlier language when each pass ends, so the English pass cannot
        // leak into the Korean one or into later tests.
        LanguageScope language(english);
        for (const Row& row : kRows) {
            TerminalContext context;
            context.cmuxSurface = row.surface;
            context.cmuxWorkspace = row.workspace;
            context.bundleId = row.bundle;
            context.program = row.program;
            // Fields the rules do not read change nothing.
            context.tty = "/dev/ttys001";
            context.itermSession = "w0t0p0";
            context.agent = "codex";
            const SessionEnv env = classify_terminal(context);
            // Names the bundle, the program and the language so a failing expectation points at
            // its row.
            const std::string trace = std::string(row.bundle) + " / " + row.program + (english ? " en" : " ko");
            EXPECT_EQ(env.kind, row.kind) << trace;
            EXPECT_EQ(env.label, english ? row.english : row.korean) << trace;
        }
    }
}

// One session gets two events under different languages; the second label replacing the first
// shows the label is recomputed on each event rather than kept from when the session was created.
TEST(ClassifyTerminal, EventsLabelInTheLanguageOfTheMoment) {
    CoreState core;
    const TerminalContext desktop{.bundleId = "com.anthropic.claudefordesktop"};
    {
        LanguageScope language(false);
        // The last argument is the event's time in milliseconds; 1 and then 2 keep the events in
        // order.
        apply_hook_event(core, Json{{"session_id", "s1"}}, desktop, 1);
        EXPECT_EQ(core.sessions.at("s1").env, (SessionEnv{"desktop", "Claude 데스크톱"}));
    }
    // This scope lasts to the end of the test and restores the language then.
    LanguageScope language(true);
    apply_hook_event(core, Json{{"session_id", "s1"}}, desktop, 2);
    EXPECT_EQ(core.sessions.at("s1").env, (SessionEnv{"desktop", "Claude desktop"}));
}

}  // namespace
}  // namespace perivo
