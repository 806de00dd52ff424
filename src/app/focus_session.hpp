// The page command focus_session: a click on a session's card brings the
// place its agent runs in to the front. The session is looked up and its
// plan built under the session-store lock; the attempt itself runs on a
// thread of its own, one at a time, and answers the page when it ends.
#pragma once

#include <functional>
#include <string>

#include "integrations/focus_plan.hpp"
#include "app/app_state.hpp"

namespace perivo {

// How the last step of an attempt is carried out. On a desktop that can
// activate other applications' windows (X11: the program `perivo`) the
// session's terminal window is activated; elsewhere (perivo-harness, and
// macOS, where the plans come from) the plan's command runs as it is.
// PV_FOCUS_FORM=command or =window overrides the choice.
enum class FocusForm { RunPlanCommand, ActivateWindow };
FocusForm choose_focus_form(Shell& shell);

// Carries out one attempt for its job; runs on the attempt's own thread.
using FocusJobRunner = std::function<FocusResult(FocusJob)>;

// The runner for `form`: the whole focus job with that form's last step.
FocusJobRunner focus_job_runner(App app, FocusForm form);

// The command's body. Looks up `id` and builds the plan on the calling
// thread, then hands the job to a thread of its own and returns; `respond`
// is called exactly once, from whichever thread finishes. A second call while
// an attempt runs is answered at once with an empty text.
void focus_session(App app, const std::string& id, std::function<void(CommandResult)> respond, FocusJobRunner runner);

// focus_session on a worker thread, never the caller's, with the runner of
// the chosen form.
void start_focus_session(App app, const std::string& id, std::function<void(CommandResult)> respond);

}  // namespace perivo
