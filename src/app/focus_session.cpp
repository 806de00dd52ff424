/*
 * Runs the focus_session command across two worker threads: start_focus_session moves the work off
 * the caller, focus_session fetches the engine's focus job and starts a second worker that runs it
 * through a runner, and finish answers the page. The focus_running flag in the app state lets one
 * attempt run at a time; it is taken by exchange before the job thread starts and cleared on each
 * path that ends an attempt. The respond callback is held in a shared_ptr so it outlives the
 * caller.
 */
#include "app/focus_session.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

#include "base/debug_log.hpp"
#include "base/utf8.hpp"
#include "engine/terminal_headers.hpp"
#include "integrations/cmux_control.hpp"
#include "integrations/focus_job.hpp"
#include "integrations/terminal_window_lookup.hpp"

namespace perivo {

namespace {

// The outcome for the debug log: ok("text") or error("text"), the text with
// quotes, backslashes and control characters escaped.
std::string result_text(const FocusResult& result) {
    // For example, an ok result whose text is a"b followed by a newline is logged as ok("a\"b\n").
    std::string out = result.ok ? "ok(\"" : "error(\"";
    for (const char c : result.text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out + "\")";
}

// Worked out for the log line only; the job looks again for itself.
void log_attempt(const std::string& id, const TerminalContext& term) {
    // When PV_DEBUG_LOG is unset the lookups below are skipped, since their results only feed this
    // log line.
    if (std::getenv("PV_DEBUG_LOG") == nullptr) return;
    const auto location = validate_cmux_location(term, cmux_state_dir());
    const auto cli = find_cmux_cli();
    debug_log("focus", Json{{"cli", cli ? Json(utf8_lossy(cli->string())) : Json(nullptr)},
                            {"cmux", location ? Json(cmux_location_debug(*location)) : Json(nullptr)},
                            {"id", id},
                            {"term", terminal_context_json(term)}});
}

// Ends an attempt: the flag is cleared before the page hears anything.
void finish(App app, const FocusResult& result, const std::function<void(CommandResult)>& respond) {
    // Clearing the flag first means a page that retries as soon as it hears the answer is not
    // turned away as a second attempt.
    app.state.focus_running.store(false);
    debug_log("focus-result", Json{{"result", result_text(result)}});
    // An ok result answers with its text as a JSON string; an error result becomes a failed Error
    // carrying the same text.
    respond(result.ok ? CommandResult(JsonText(Json(result.text))) : CommandResult(fail(Error::failed(result.text))));
}

std::string failure_text(std::string_view what, const char* detail) {
    // A null or empty detail leaves only the first part: ("x", "boom") gives "x: boom", and ("x",
    // "") gives "x".
    return std::string(what) + (detail && *detail ? std::string(": ") + detail : std::string());
}

}  // namespace

FocusForm choose_focus_form(Shell& shell) {
    // The override wins only when it is exactly "command" or "window"; any other value falls
    // through to asking the shell.
    if (const char* forced = std::getenv("PV_FOCUS_FORM")) {
        if (std::string_view(forced) == "command") return FocusForm::RunPlanCommand;
        if (std::string_view(forced) == "window") return FocusForm::ActivateWindow;
    }
    return shell.activates_terminal_windows() ? FocusForm::ActivateWindow : FocusForm::RunPlanCommand;
}

FocusJobRunner focus_job_runner(App app, FocusForm form) {
    // The command form needs no shell, so its runner captures nothing; the window form captures
    // the shell by pointer and uses focus_terminal_window as the job's last step.
    if (form == FocusForm::RunPlanCommand) return [](FocusJob job) { return run_focus_job(std::move(job)); };
    Shell* shell = &app.shell;
    return [shell](FocusJob job) {
        return run_focus_job(std::move(job), [shell](const FocusJob& j) {
            return focus_terminal_window(
                j, [shell](const TerminalWindowQuery& query) { return shell->activate_terminal_window(query); });
        });
    };
}

void focus_session(App app, const std::string& id, std::function<void(CommandResult)> respond, FocusJobRunner runner) {
    // The lookup comes before the flag is taken, so an unknown id is rejected even while another
    // attempt is running.
    std::optional<FocusJob> found = app.engine().focus_job(id);
    if (!found) {
        respond(fail(Error::failed("Session not found", "세션을 찾을 수 없어요")));
        return;
    }
    FocusJob job = std::move(*found);

    // exchange tests and takes the flag in one step, so of two concurrent calls only one goes on;
    // the other is answered with an empty string, not an error.
    if (app.state.focus_running.exchange(true)) {
        debug_log("focus", Json{{"id", id}, {"skipped", "another focus is running"}});
        respond(JsonText(Json(std::string())));
        return;
    }
    try {
        log_attempt(id, job.term);
    } catch (...) {
        log_caught("focus_session");
        // A line the log could not take is lost, as every failed log line is.
    }

    // The job waits on other programs for up to several seconds, so it gets a
    // thread of its own; whatever happens to it, the flag is cleared.
    auto shared = std::make_shared<std::function<void(CommandResult)>>(std::move(respond));
    // The job and the responder are held in shared pointers that the worker lambda captures, so
    // the lambda owns them after this function returns.
    auto owned_job = std::make_shared<FocusJob>(std::move(job));
    const bool started =
        app.state.workers.start("pv-focus-job", [app, owned_job, runner = std::move(runner), shared](std::stop_token) {
            FocusResult result;
            try {
                // Exceptions from the runner are turned into error results, so finish still runs
                // and the flag is still cleared.
                result = runner(std::move(*owned_job));
            } catch (const std::exception& e) {
                result = FocusResult::error(failure_text("the focus job failed", e.what()));
            } catch (...) {
                log_caught("focus_session");
                result = FocusResult::error("the focus job failed");
            }
            try {
                finish(app, result, *shared);
            } catch (...) {
                log_caught("focus_session");
                // If answering the page throws, the flag is still cleared here so later attempts
                // are not locked out; this page gets no answer.
                app.state.focus_running.store(false);
                debug_log("focus-result", Json{{"result", "error(\"the answer could not be sent\")"}});
            }
        });
    // When no worker can start, the attempt ends at once through finish, which releases the flag
    // taken above and answers with an error.
    if (!started) finish(app, FocusResult::error("the focus job could not be started"), *shared);
}

void start_focus_session(App app, const std::string& id, std::function<void(CommandResult)> respond) {
    auto shared = std::make_shared<std::function<void(CommandResult)>>(std::move(respond));
    // The responder is shared so that the same callback can be answered either from the worker or,
    // if the worker never starts, from here.
    const bool started = app.state.workers.start("pv-focus", [app, id, shared](std::stop_token) {
        try {
            focus_session(app, id, *shared, focus_job_runner(app, choose_focus_form(app.shell)));
        } catch (...) {
            log_caught("focus_session");
            // Only the lookup can get here (out of memory); the flag was not taken.
            debug_log("focus", Json{{"id", id}, {"error", "the focus command failed"}});
            (*shared)(fail(Error::failed("the focus command failed")));
        }
    });
    if (!started) (*shared)(fail(Error::failed("the focus command could not be started")));
}

}  // namespace perivo
