/*
 * Carries out one focus job: bringing a session's terminal tab or app to the front and turning the
 * outcome into a FocusResult with localised text. run_focus_job tries cmux first, when the context
 * holds a valid cmux location and the tool is installed. Otherwise, when the context looks like
 * the Claude desktop app, it tries that app's session deep link. Failing both, it calls the
 * caller's last_step. run_plan_command runs the job's plan under FOCUS_COMMAND_TIMEOUT_S, and
 * interpret_focus_result turns its exit status, standard output and standard error into the
 * user-facing result.
 */
#include "integrations/focus_job.hpp"

#include <chrono>

#include "base/text_replace.hpp"
#include "base/ui_language.hpp"
#include "base/utf8.hpp"
#include "integrations/cmux_control.hpp"
#include "integrations/desktop_app_sessions.hpp"

namespace perivo {

namespace {

// ": " and the shortened standard error, or nothing when it is blank.
std::string error_detail(const std::string& stderr_text) {
    // Blank standard error gives nothing; otherwise ": " and the text cut to 120.
    if (trim_unicode_white_space(stderr_text).empty()) return {};
    return ": " + shorten_text(stderr_text, 120);
}

std::string app_name(const TerminalContext& term) {
    if (term.program == "Apple_Terminal") return std::string(localized("Terminal", "터미널(Terminal)"));
    if (term.program == "iTerm.app") return "iTerm";
    return std::string(localized("the terminal app", "터미널 앱"));
}

}  // namespace

bool is_desktop_app_context(const TerminalContext& term) {
    return term.program.empty() && term.bundleId.size() >= 14 && term.bundleId.starts_with("com.anthropic.");
}

std::string unknown_terminal_text() {
    return std::string(localized("Don't know this session's terminal (the hook sent no TERM_PROGRAM)",
                                 "이 세션의 터미널 정보를 알 수 없어요 (hook이 보낸 TERM_PROGRAM 없음)"));
}

std::string tab_not_found_text() {
    return std::string(localized("Couldn't find this session's tab in the terminal. It may have been closed.",
                                 "터미널에서 이 세션의 탭을 찾지 못했어요. 탭이 닫혔을 수 있어요."));
}

Result<CommandOutput, Error> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                              int seconds) {
    // Runs with an empty extra environment. A timeout becomes a hint about a possibly pending
    // macOS permission prompt.
    auto run = run_command(program, args, {}, std::chrono::seconds(seconds));
    if (run.ok()) return std::move(run).value();
    if (run.error().kind == Error::Kind::TimedOut) {
        return fail(Error::failed(
            "No answer. If macOS is asking for permission to control the terminal, allow it and click again.",
            "응답이 없어요. macOS가 터미널 제어 권한을 묻고 있다면 허용한 뒤 다시 눌러 주세요."));
    }
    return fail(run.error());
}

FocusResult interpret_focus_result(const TerminalContext& term, const Result<CommandOutput, Error>& outcome) {
    if (!outcome.ok()) return FocusResult::error(user_text(outcome.error()));
    const CommandOutput& out = outcome.value();
    if (out.success) {
        // A successful exit that printed "notfound" is still reported as a missing tab.
        if (trim_unicode_white_space(out.stdout_text) == "notfound") return FocusResult::error(tab_not_found_text());
        // In the desktop-app context a successful run gives a success result carrying a notice
        // that only the app was brought forward.
        if (is_desktop_app_context(term)) {
            return FocusResult::success(std::string(
                localized("Couldn't find this session in the Claude desktop app, so only the app was brought forward.",
                          "Claude 데스크톱 앱에서 이 세션을 찾지 못해 앱만 앞으로 가져왔어요.")));
        }
        return FocusResult::success();
    }
    const std::string& s = out.stderr_text;
    // An app context, with no TERM_PROGRAM but with a bundle id, gets the generic app message
    // before any of the text matching below.
    if (term.program.empty() && !term.bundleId.empty()) {
        return FocusResult::error(std::string(localized("Couldn't switch to the app", "앱으로 이동하지 못했어요")) +
                                  error_detail(s));
    }
    if (s.find("-1743") != std::string::npos || s.find("Not authorized") != std::string::npos) {
        // replace_all fills both "{}" with the app name. For iTerm this gives "No permission to
        // control iTerm. Turn on iTerm under Perivo…".
        return FocusResult::error(replace_all(
            localized("No permission to control {}. Turn on {} under Perivo in System Settings → Privacy & Security → "
                      "Automation.",
                      "{}을 제어할 권한이 없어요. 시스템 설정 → 개인정보 보호 및 보안 → 자동화에서 Perivo 아래 {}을 켜 "
                      "주세요."),
            "{}", app_name(term)));
    }
    if (s.find("-600") != std::string::npos || s.find("isn't running") != std::string::npos ||
        s.find("not running") != std::string::npos) {
        return FocusResult::error(
            fill_placeholders(localized("{} isn't running", "{}이 실행 중이 아니에요"), {app_name(term)}));
    }
    return FocusResult::error(std::string(localized("Couldn't switch to the terminal", "터미널로 이동하지 못했어요")) +
                              error_detail(s));
}

FocusResult run_plan_command(const FocusJob& job) {
    // Without a plan there is nothing to run, so the unknown-terminal text is returned.
    if (!job.plan) return FocusResult::error(unknown_terminal_text());
    return interpret_focus_result(job.term,
                                  run_with_timeout(job.plan->program, job.plan->args, FOCUS_COMMAND_TIMEOUT_S));
}

FocusResult run_focus_job(FocusJob job, const FocusLastStep& last_step) {
    if (const auto location = validate_cmux_location(job.term, cmux_state_dir())) {
        if (const auto tool = find_cmux_cli()) {
            // A zero or negative cmux_within falls back to focus_in_cmux's default of
            // CMUX_DEADLINE_S.
            Status cmux = job.cmux_within.count() > 0 ? focus_in_cmux(*location, *tool, job.cmux_within)
                                                      : focus_in_cmux(*location, *tool);
            if (cmux.ok()) return FocusResult::success();
            // Without a plan, cmux's error is the only outcome.
            if (!job.plan) return FocusResult::error(user_text(cmux.error()));
            // The panel shows cmux's message either way; the plan's own
            // outcome decides only whether it reads as a notice or an error.
            const FocusResult fallback = last_step(job);
            return FocusResult{fallback.ok, user_text(cmux.error())};
        }
    }
    // This is reached only when cmux did not apply, either because there was no valid location or
    // no tool; a cmux failure has already returned above. A failed desktop lookup or link falls
    // through to last_step.
    if (is_desktop_app_context(job.term)) {
        if (const auto match = find_desktop_session(job.session_id); match && open_desktop_session(match->sessionId)) {
            return FocusResult::success();
        }
    }
    return last_step(job);
}

}  // namespace perivo
