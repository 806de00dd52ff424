/*
 * Turns a focus job into a window query and hands it to the desktop callback. The agent's pid is
 * walked up through the /proc stat files into a chain of ancestors, and the plan's shape picks an
 * application name that a fixed alias table widens into Linux window classes.
 * focus_terminal_window builds that query and skips the callback when both lists are empty. It
 * then maps the callback's answer onto a FocusResult, reusing the plan's own success
 * interpretation when a window was activated.
 */
#include "integrations/terminal_window_lookup.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "integrations/focus_job.hpp"

namespace perivo {

namespace {

// The parent in /proc/PID/stat: "PID (COMM) STATE PPID ...", where COMM may
// itself hold spaces and parentheses, so the last ")" ends it.
std::uint32_t parent_of(std::uint32_t pid, const std::filesystem::path& proc_root) {
    // A missing or unreadable stat file leaves `stat` empty, so rfind finds no ")" and the parent
    // is 0, which ends the ancestry walk.
    std::ifstream in(proc_root / std::to_string(pid) / "stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the ")" come spaces, the one-character state and one space, so the next space sits
    // just before the parent's digits: "42 (a) b) S 17 ..." gives 17.
    std::size_t at = stat.find_first_not_of(' ', close + 1);  // the state
    if (at == std::string::npos) return 0;
    at = stat.find(' ', at);
    if (at == std::string::npos) return 0;
    std::uint64_t parent = 0;
    bool digits = false;
    // Reading stops at the first non-digit, and a value past 32 bits gives 0 rather than wrapping.
    for (std::size_t i = at + 1; i < stat.size() && stat[i] >= '0' && stat[i] <= '9'; ++i) {
        parent = parent * 10 + static_cast<std::uint64_t>(stat[i] - '0');
        digits = true;
        if (parent > UINT32_MAX) return 0;
    }
    return digits ? static_cast<std::uint32_t>(parent) : 0;
}

bool process_exists(std::uint32_t pid, const std::filesystem::path& proc_root) {
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be checked counts as a process
    // that is gone.
    return std::filesystem::exists(proc_root / std::to_string(pid) / "stat", ec);
}

// Applications whose Linux windows go by another class than the macOS name.
struct ClassAlias {
    std::string_view mac;
    std::string_view linux_class;
};
constexpr ClassAlias kAliases[] = {
    {"Ghostty", "com.mitchellh.ghostty"},
    {"WezTerm", "org.wezfurlong.wezterm"},
    {"Warp", "dev.warp.Warp"},
    {"com.microsoft.VSCode", "Code"},
    {"com.mitchellh.ghostty", "ghostty"},
    {"com.github.wez.wezterm", "org.wezfurlong.wezterm"},
};

}  // namespace

std::vector<std::uint32_t> process_ancestry(std::uint32_t pid, const std::filesystem::path& proc_root) {
    std::vector<std::uint32_t> chain;
    std::set<std::uint32_t> seen;
    // A process tree is shallow; the bound only guards against a loop.
    while (pid > 1 && chain.size() < 64 && seen.insert(pid).second && process_exists(pid, proc_root)) {
        chain.push_back(pid);
        pid = parent_of(pid, proc_root);
    }
    return chain;
}

std::vector<std::string> window_classes_for_plan(const FocusPlan& plan) {
    std::vector<std::string> classes;
    const auto add = [&](std::string_view name) {
        if (!name.empty() && std::find(classes.begin(), classes.end(), name) == classes.end()) {
            classes.emplace_back(name);
        }
    };
    std::string app;
    switch (plan.shape) {
        case FocusPlan::Shape::ItermScript:
            app = "iTerm";
            break;
        case FocusPlan::Shape::TerminalScript:
            app = "Terminal";
            break;
        case FocusPlan::Shape::OpenApp:
        case FocusPlan::Shape::OpenBundle:
            // With fewer than two arguments the name stays empty, and add() ignores it.
            app = plan.args.size() > 1 ? plan.args[1] : std::string();
            break;
    }
    add(app);
    if (plan.shape == FocusPlan::Shape::OpenBundle) {
        // A bundle id also yields its last dotted part: "com.microsoft.VSCode" adds "VSCode", and
        // the alias loop below then adds "Code".
        const auto dot = app.rfind('.');
        if (dot != std::string::npos) add(std::string_view(app).substr(dot + 1));
    }
    for (const ClassAlias& alias : kAliases) {
        if (alias.mac == app) add(alias.linux_class);
    }
    return classes;
}

TerminalWindowQuery terminal_window_query(const FocusJob& job, const std::filesystem::path& proc_root) {
    TerminalWindowQuery query;
    query.pids = process_ancestry(job.pid, proc_root);
    if (job.plan) query.classes = window_classes_for_plan(*job.plan);
    return query;
}

FocusResult focus_terminal_window(const FocusJob& job, const ActivateTerminalWindow& activate,
                                  const std::filesystem::path& proc_root) {
    const TerminalWindowQuery query = terminal_window_query(job, proc_root);
    // With nothing to match, the callback is not called at all.
    if (query.pids.empty() && query.classes.empty()) return FocusResult::error(unknown_terminal_text());
    switch (activate(query)) {
        case WindowActivation::Activated:
            // An activated window is reported as a plan command that succeeded with empty output
            // would be.
            return interpret_focus_result(job.term, CommandOutput{{}, true, {}});
        case WindowActivation::NoWindow:
            return FocusResult::error(tab_not_found_text());
        case WindowActivation::NoDisplay:
            // No display falls through to the same error as an empty query.
            break;
    }
    return FocusResult::error(unknown_terminal_text());
}

}  // namespace perivo
