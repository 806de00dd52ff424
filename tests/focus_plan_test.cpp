// Terminal contexts to focus plans: every rule, in its order, with the
// values from hook headers narrowed before they reach a script or argument.
#include <gtest/gtest.h>

#include "integrations/focus_plan.hpp"
#include "integrations/sanitize.hpp"

namespace perivo {
namespace {

using Shape = FocusPlan::Shape;

// Context with all four fields that decide the plan: program, iTerm session, tty and bundle id.
TerminalContext term(std::string program, std::string iterm = "", std::string tty = "", std::string bundle = "") {
    TerminalContext t;
    t.program = std::move(program);
    t.itermSession = std::move(iterm);
    t.tty = std::move(tty);
    t.bundleId = std::move(bundle);
    return t;
}

// Expected plans spelled out by hand: the shape, the program to run and its arguments. bundle()
// puts -b ahead of the given arguments.
FocusPlan iterm(const std::string& id) { return {Shape::ItermScript, "osascript", {"-e", iterm_script(id)}}; }
FocusPlan terminal(const std::string& tty) {
    return {Shape::TerminalScript, "osascript", {"-e", terminal_script(tty)}};
}
FocusPlan bundle(std::vector<std::string> args) {
    args.insert(args.begin(), "-b");
    return {Shape::OpenBundle, "open", std::move(args)};
}
FocusPlan app(const std::string& name) { return {Shape::OpenApp, "open", {"-a", name}}; }

struct PlanCase {
    const char* name;
    TerminalContext term;
    std::string cwd;
    // std::nullopt means the context gets no plan at all.
    std::optional<FocusPlan> plan;
};

TEST(FocusPlan, RulesInTheirOrder) {
    const std::string uuid = "A1B2C3D4-0000-4000-8000-123456789ABC";
    // Some rules in order. The iTerm id is what follows the last colon, or the whole id without
    // one, and a trailing colon leaves it empty. Narrowing turns a"b\c dée into abcde. Without an
    // id, a bundle id wins over the app name. Every /dev/ prefix is removed, even a repeated one.
    // A folder is added only when the cwd is absolute and a program is known. A bundle id that
    // narrows to nothing falls back to the program's rule, and program names are compared
    // case-sensitively.
    const PlanCase cases[] = {
        {"iTerm2 session id after its last colon", term("iTerm.app", "w0t0p0:" + uuid), "", iterm(uuid)},
        {"iTerm2 by bundle id, id without colon", term("", uuid, "", "com.googlecode.iterm2"), "", iterm(uuid)},
        {"iTerm2 id ending in a colon finds nothing", term("iTerm.app", "w0t0p0:"), "", iterm("")},
        {"iTerm2 id with quote, backslash, space, non-ASCII",
         term("iTerm.app",
              "w0:a\"b\\c d\xC3\xA9"
              "e"),
         "", iterm("abcde")},
        {"iTerm2 without session id falls to the app", term("iTerm.app"), "", app("iTerm")},
        {"iTerm2 without session id, with bundle id", term("iTerm.app", "", "", "com.googlecode.iterm2"), "",
         bundle({"com.googlecode.iterm2"})},
        {"Terminal tty with /dev/", term("Apple_Terminal", "", "/dev/ttys003"), "", terminal("ttys003")},
        {"Terminal tty without /dev/", term("Apple_Terminal", "", "ttys003"), "", terminal("ttys003")},
        {"Terminal tty with a repeated prefix", term("Apple_Terminal", "", "/dev//dev/ttys003"), "",
         terminal("ttys003")},
        {"Terminal by bundle id", term("", "", "ttys004", "com.apple.Terminal"), "", terminal("ttys004")},
        {"Terminal tty with a quote", term("Apple_Terminal", "", "tty\"s1"), "", terminal("ttys1")},
        {"Terminal without tty or bundle", term("Apple_Terminal"), "", app("Terminal")},
        {"VS Code with an absolute folder", term("vscode", "", "", "com.microsoft.VSCode"), "/work/my app",
         bundle({"com.microsoft.VSCode", "/work/my app"})},
        {"VS Code with a relative folder", term("vscode", "", "", "com.microsoft.VSCode"), "work",
         bundle({"com.microsoft.VSCode"})},
        {"bundle id without program gets no folder", term("", "", "", "com.microsoft.VSCode"), "/work",
         bundle({"com.microsoft.VSCode"})},
        {"program vscode without bundle id", term("vscode"), "/work", std::nullopt},
        {"desktop app", term("", "", "", "com.anthropic.claudefordesktop"), "/w",
         bundle({"com.anthropic.claudefordesktop"})},
        {"bundle id sanitised", term("", "", "", "com.ev il\"\\;rm"), "", bundle({"com.evilrm"})},
        {"bundle id of dropped characters only", term("ghostty", "", "", "\" ;$()"), "", app("Ghostty")},
        {"Warp", term("WarpTerminal"), "", app("Warp")},
        {"Ghostty", term("ghostty"), "", app("Ghostty")},
        {"WezTerm", term("WezTerm"), "", app("WezTerm")},
        {"program compared case-sensitively", term("Ghostty"), "", std::nullopt},
        {"unknown program", term("xterm"), "", std::nullopt},
        {"nothing at all", term(""), "", std::nullopt},
    };
    // Each context is turned into a plan and compared with the expected one, or with no plan.
    for (const PlanCase& c : cases) {
        EXPECT_EQ(build_focus_plan(c.term, c.cwd), c.plan) << c.name;
    }
}

// The session id is embedded inside double quotes, and the Terminal script prepends /dev/ to the
// tty. That is why both values are narrowed to the safe alphabet first.
TEST(FocusPlan, ScriptsAreByteForByte) {
    EXPECT_EQ(iterm_script("ID-1"),
              "tell application \"iTerm2\"\n  activate\n  repeat with w in windows\n    repeat with t in tabs of w\n"
              "      repeat with s in sessions of t\n        if unique id of s is \"ID-1\" then\n          select w\n"
              "          select t\n          select s\n          return \"found\"\n        end if\n      end repeat\n"
              "    end repeat\n  end repeat\n  return \"notfound\"\nend tell");
    EXPECT_EQ(terminal_script("ttys003"),
              "tell application \"Terminal\"\n  activate\n  repeat with w in windows\n    repeat with t in tabs of w\n"
              "      if tty of t is \"/dev/ttys003\" then\n        set selected of t to true\n"
              "        set index of w to 1\n        return \"found\"\n      end if\n    end repeat\n  end repeat\n"
              "  return \"notfound\"\nend tell");
}

// Letters, digits and - / . _ : survive. Quotes, shell characters, whitespace, control bytes and
// every byte of multi-byte UTF-8 are dropped, not escaped.
TEST(FocusPlan, SanitizeKeepsOnlyTheSafeAlphabet) {
    EXPECT_EQ(sanitize_token("aZ09-/._:"), "aZ09-/._:");
    EXPECT_EQ(sanitize_token(" \"'\\`$;&|<>(){}\n\t\x01\x7f"
                             "\xC3\xA9\xE2\x80\x9C"),
              "");
    EXPECT_EQ(sanitize_token("com.ex\"ample\\ app"), "com.exampleapp");
}

}  // namespace
}  // namespace perivo
