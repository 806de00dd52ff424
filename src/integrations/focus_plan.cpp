/*
 * Turns a reported terminal context into one external command that brings the session forward,
 * tried in a fixed order: iTerm2 by session id, Terminal by tty, any bundle id through open -b,
 * then a known TERM_PROGRAM through open -a. When none of these applies there is no plan. The
 * AppleScript templates are filled by plain text substitution, so build_focus_plan sanitises each
 * value before it goes in.
 */
#include "integrations/focus_plan.hpp"

#include <string_view>

#include "integrations/sanitize.hpp"

namespace perivo {

namespace {

std::string with_placeholder(std::string_view script, std::string_view placeholder, const std::string& value) {
    std::string out(script);
    // Replaces only the first occurrence; each template holds its placeholder exactly once.
    out.replace(out.find(placeholder), placeholder.size(), value);
    return out;
}

// Maps TERM_PROGRAM values to application names for `open -a`; any other value gives none, and
// then, without a bundle id, there is no plan at all.
std::optional<std::string_view> app_name_for_program(std::string_view program) {
    if (program == "WarpTerminal") return "Warp";
    if (program == "ghostty") return "Ghostty";
    if (program == "WezTerm") return "WezTerm";
    if (program == "iTerm.app") return "iTerm";
    if (program == "Apple_Terminal") return "Terminal";
    return std::nullopt;
}

}  // namespace

std::string iterm_script(const std::string& session_unique_id) {
    static constexpr std::string_view kScript =
        "tell application \"iTerm2\"\n"
        "  activate\n"
        "  repeat with w in windows\n"
        "    repeat with t in tabs of w\n"
        "      repeat with s in sessions of t\n"
        "        if unique id of s is \"{ID}\" then\n"
        "          select w\n"
        "          select t\n"
        "          select s\n"
        "          return \"found\"\n"
        "        end if\n"
        "      end repeat\n"
        "    end repeat\n"
        "  end repeat\n"
        "  return \"notfound\"\n"
        "end tell";
    return with_placeholder(kScript, "{ID}", session_unique_id);
}

std::string terminal_script(const std::string& tty_name) {
    static constexpr std::string_view kScript =
        "tell application \"Terminal\"\n"
        "  activate\n"
        "  repeat with w in windows\n"
        "    repeat with t in tabs of w\n"
        "      if tty of t is \"/dev/{TTY}\" then\n"
        "        set selected of t to true\n"
        "        set index of w to 1\n"
        "        return \"found\"\n"
        "      end if\n"
        "    end repeat\n"
        "  end repeat\n"
        "  return \"notfound\"\n"
        "end tell";
    return with_placeholder(kScript, "{TTY}", tty_name);
}

std::optional<FocusPlan> build_focus_plan(const TerminalContext& term, const std::string& cwd) {
    using Shape = FocusPlan::Shape;
    const std::string bundle = sanitize_token(term.bundleId);
    const std::string_view program = term.program;

    // The iTerm2 script needs a session id; without one an iTerm2 context falls through to the
    // bundle or app step.
    if ((program == "iTerm.app" || bundle == "com.googlecode.iterm2") && !term.itermSession.empty()) {
        const std::string_view session = term.itermSession;
        // The session id is what follows the last colon, e.g. "w0t1p0:ABC-123" gives "ABC-123";
        // with no colon the whole value is used.
        const auto colon = session.rfind(':');
        const std::string id = sanitize_token(colon == std::string_view::npos ? session : session.substr(colon + 1));
        return FocusPlan{Shape::ItermScript, "osascript", {"-e", iterm_script(id)}};
    }
    if ((program == "Apple_Terminal" || bundle == "com.apple.Terminal") && !term.tty.empty()) {
        std::string_view tty = term.tty;
        while (tty.starts_with("/dev/")) tty.remove_prefix(5);
        return FocusPlan{Shape::TerminalScript, "osascript", {"-e", terminal_script(sanitize_token(tty))}};
    }
    if (!bundle.empty()) {
        FocusPlan plan{Shape::OpenBundle, "open", {"-b", bundle}};
        // Only VS Code gets the folder, and only an absolute one, as its own argument after the
        // bundle id.
        if (program == "vscode" && cwd.starts_with('/')) plan.args.push_back(cwd);
        return plan;
    }
    if (const auto app = app_name_for_program(program)) {
        return FocusPlan{Shape::OpenApp, "open", {"-a", std::string(*app)}};
    }
    return std::nullopt;
}

}  // namespace perivo
