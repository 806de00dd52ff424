/*
 * Maps a hook's terminal context to an environment kind and label by checking, in order: cmux,
 * known editor bundles, contexts with only a bundle, and known terminal programs. The first match
 * wins, so cmux and editor bundles override any program.
 */
#include "engine/terminal_classification.hpp"

#include "base/ui_language.hpp"

namespace perivo {

SessionEnv classify_terminal(const TerminalContext& context) {
    const std::string& bundle = context.bundleId;
    const std::string& program = context.program;

    if (!context.cmuxSurface.empty() || !context.cmuxWorkspace.empty()) return make_session_env("cmux", "cmux");
    // An editor's integrated terminal reports a terminal program of its own;
    // the bundle names the window the user will look for, so it wins.
    if (bundle == "com.vscodium" || bundle == "com.microsoft.VSCode" || bundle == "com.microsoft.VSCodeInsiders") {
        return make_session_env("vscode", "VS Code");
    }
    if (bundle == "com.exafunction.windsurf") return make_session_env("windsurf", "Windsurf");
    if (bundle == "com.todesktop.230313mzl4w4u92") return make_session_env("cursor", "Cursor");
    if (bundle.starts_with("com.jetbrains.")) return make_session_env("jetbrains", "JetBrains");

    if (program.empty()) {
        if (bundle.starts_with("com.anthropic.")) {
            return make_session_env("desktop", std::string(localized("Claude desktop", "Claude 데스크톱")));
        }
        // With neither a program nor a bundle, the kind is unknown and the label is empty.
        if (bundle.empty()) return make_session_env("", "");
        // Otherwise the label is the bundle's last dotted segment, e.g. com.example.Foo gives Foo,
        // or the whole bundle when it has no dot.
        const std::size_t dot = bundle.rfind('.');
        return make_session_env("other", dot == std::string::npos ? bundle : bundle.substr(dot + 1));
    }

    if (program == "vscode") {
        // Only reached without a known editor bundle. A VS Code bundle gets the plain VS Code
        // label instead, even when the program is also vscode.
        return make_session_env("vscode", std::string(localized("VS Code family", "VS Code 계열")));
    }
    if (program == "ghostty") return make_session_env("ghostty", "Ghostty");
    if (program == "WezTerm") return make_session_env("wezterm", "WezTerm");
    if (program == "iTerm.app") return make_session_env("iterm", "iTerm");
    if (program == "WarpTerminal") return make_session_env("warp", "Warp");
    if (program == "Apple_Terminal") return make_session_env("terminal", "Terminal");
    // An unrecognised program is shown under its own name.
    return make_session_env("other", program);
}

}  // namespace perivo
