// One focus attempt, off every lock and off the main thread: cmux's own
// control first, then the Claude desktop app's deep link, then the last step
// (the plan's command, or on a desktop that can, its window), and the one
// message the panel shows for what happened.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/command_runner.hpp"
#include "base/result.hpp"
#include "base/terminal_context.hpp"
#include "integrations/focus_plan.hpp"

namespace perivo {

inline constexpr int FOCUS_COMMAND_TIMEOUT_S = 10;

// The session runs in the Claude desktop app: no TERM_PROGRAM and a raw
// bundle id beginning with "com.anthropic.".
bool is_desktop_app_context(const TerminalContext& term);

// `run_command` with no extra environment and a whole-second time-out; a
// time-out becomes its localised text, a start failure the system's text.
Result<CommandOutput, Error> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                              int seconds);

// The result of the plan's command as the panel shows it.
FocusResult interpret_focus_result(const TerminalContext& term, const Result<CommandOutput, Error>& outcome);

// "Don't know this session's terminal (the hook sent no TERM_PROGRAM)".
std::string unknown_terminal_text();
// "Couldn't find this session's tab in the terminal. It may have been closed."
std::string tab_not_found_text();

// What brings the session forward once cmux and the desktop app had nothing:
// given the whole job, it gives the attempt's result.
using FocusLastStep = std::function<FocusResult(const FocusJob&)>;

// The last step as written for macOS: the plan's command run as it is and
// its outcome interpreted; without a plan, the unknown-terminal error.
FocusResult run_plan_command(const FocusJob& job);

// The whole attempt. Never throws for its own failures; every one of them
// ends as an error result.
FocusResult run_focus_job(FocusJob job, const FocusLastStep& last_step = run_plan_command);

}  // namespace perivo
