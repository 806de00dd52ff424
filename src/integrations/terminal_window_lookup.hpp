// The last step of a focus attempt on an X11 desktop, where the plans'
// programs (osascript, macOS open) do not exist: the session's terminal
// window is looked for by the agent's process and its ancestors, else by the
// window class of the application the plan names, and activated through the
// window manager. The desktop itself is reached through a callback, so this
// file knows no windowing library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "integrations/focus_plan.hpp"

namespace perivo {

// What to look for: process ids, nearest first (a top-level window whose
// _NET_WM_PID is the earliest of them wins), then window classes, compared
// without regard to letter case with either half of WM_CLASS.
struct TerminalWindowQuery {
    std::vector<std::uint32_t> pids;
    std::vector<std::string> classes;

    bool operator==(const TerminalWindowQuery&) const = default;
};

enum class WindowActivation {
    Activated,  // a window matched and was asked to the front
    NoWindow,   // the desktop is there, but no window matched
    NoDisplay,  // there is no desktop to ask
};

using ActivateTerminalWindow = std::function<WindowActivation(const TerminalWindowQuery&)>;

// `pid` and its ancestors, nearest first, as /proc (or `proc_root`) lists
// them; ends before pid 1 and at a process that cannot be read. Empty for 0.
std::vector<std::uint32_t> process_ancestry(std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// The window classes the plan's application goes by on Linux: the app name
// of "open -a", the bundle id of "open -b" and its last part, and the classes
// the same applications use here. All come from sanitised or fixed texts.
std::vector<std::string> window_classes_for_plan(const FocusPlan& plan);

// The query for a job: the ancestry of its agent process and its plan's classes.
TerminalWindowQuery terminal_window_query(const FocusJob& job, const std::filesystem::path& proc_root = "/proc");

// The last step on an X11 desktop: nothing to look for, or no display, gives
// the unknown-terminal error; no window the tab-not-found error; a window
// activated, the plan's success.
FocusResult focus_terminal_window(const FocusJob& job, const ActivateTerminalWindow& activate,
                                  const std::filesystem::path& proc_root = "/proc");

}  // namespace perivo
