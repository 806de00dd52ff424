// What a click on a session's card asks for: the one external command that
// brings the session's terminal or app to the front, built from the terminal
// context the hook script reported, and the records a focus attempt carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/terminal_context.hpp"

namespace perivo {

// One external command, run with an argument list and never through a shell.
struct FocusPlan {
    enum class Shape { ItermScript, TerminalScript, OpenBundle, OpenApp };
    Shape shape = Shape::OpenApp;
    std::string program;
    std::vector<std::string> args;

    bool operator==(const FocusPlan&) const = default;
};

// Everything one focus attempt needs, copied out of the session table so the
// attempt runs without any lock.
struct FocusJob {
    std::string session_id;
    TerminalContext term;
    std::optional<FocusPlan> plan;
    // The agent's process as the reconciler resolved it (else as the hook
    // reported it); 0 when unknown. Only the desktop's window search uses it.
    std::uint32_t pid = 0;
    // The time cmux's steps get together; zero: cmux's own deadline. Only
    // tests on a loaded machine give more.
    std::chrono::milliseconds cmux_within{0};
};

// The outcome of one attempt: a final, localised text. An ok result with an
// empty text has nothing to tell; a non-empty ok text is a notice.
struct FocusResult {
    bool ok = false;
    std::string text;

    static FocusResult success(std::string text = {}) { return {true, std::move(text)}; }
    static FocusResult error(std::string text) { return {false, std::move(text)}; }
    bool operator==(const FocusResult&) const = default;
};

// The iTerm2 and Terminal scripts with their placeholder filled in. The value
// must already be sanitised; it goes between double quotes as it is.
std::string iterm_script(const std::string& session_unique_id);
std::string terminal_script(const std::string& tty_name);

// The plan for a session's terminal context and working folder, or none when
// nothing in the context names a terminal or app. Pure; every value from the
// context passes sanitize_token before it reaches the plan, except the
// working folder, which is only ever a separate argument.
std::optional<FocusPlan> build_focus_plan(const TerminalContext& term, const std::string& cwd);

}  // namespace perivo
