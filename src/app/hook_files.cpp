/*
 * Serialises reads and changes of the hook files through one worker thread fed by a locked queue.
 * refresh, with_state and change add to the queue and start the thread only when none is running;
 * drain takes at most one change per round, reads the state, and posts the results to the main
 * thread. That main-thread step stores the last state read and its time, and with_state answers at
 * once from it while it is younger than fresh_for. The unanswered count lets exit_when_done delay
 * a quit until the last caller is answered.
 */
#include "app/hook_files.hpp"

#include <utility>

#include "app/app_state.hpp"
#include "base/debug_log.hpp"

namespace perivo {

void HookFiles::refresh(App app) {
    bool start = false;
    {
        auto q = queue_.lock();
        q->read_wanted = true;
        // exchange sets running and reports whether it was already set, so only the first caller
        // since the thread stopped starts a new one.
        start = !std::exchange(q->running, true);
    }
    if (start) start_thread(app);
}

void HookFiles::with_state(App app, Use use) {
    std::optional<HookState> fresh;
    bool start = false;
    {
        auto q = queue_.lock();
        // Example: with fresh_for at 500 ms, a state read 200 ms ago is handed over at once; at
        // 600 ms the caller is queued and waits for a new read.
        if (q->kept && std::chrono::steady_clock::now() - q->read_at < q->fresh_for) {
            fresh = q->kept;
        } else {
            q->waiting.push_back(std::move(use));
            ++q->unanswered;
            q->read_wanted = true;
            start = !std::exchange(q->running, true);
        }
    }
    // The fresh copy is used after the lock is released, so use runs outside the lock.
    if (fresh) return use(*fresh);
    if (start) start_thread(app);
}

void HookFiles::change(App app, Work work, Done done) {
    bool start = false;
    {
        auto q = queue_.lock();
        q->changes.push_back({std::move(work), std::move(done)});
        ++q->unanswered;
        start = !std::exchange(q->running, true);
    }
    if (start) start_thread(app);
}

void HookFiles::exit_when_done(App app, int code) {
    {
        auto q = queue_.lock();
        // Only the code is stored here; the exit happens in drain's main-thread step once
        // unanswered reaches zero.
        if (q->unanswered > 0) {
            // Ended by the last answer, so a quit leaves no caller unanswered.
            q->exit_code = code;
            return;
        }
    }
    app.shell.exit(code);
}

std::optional<HookState> HookFiles::kept() { return queue_.lock()->kept; }

void HookFiles::set_fresh_for(std::chrono::milliseconds period) { queue_.lock()->fresh_for = period; }

bool HookFiles::idle() {
    auto q = queue_.lock();
    // posted counts results sent to the main thread but not yet delivered, so the object is not
    // idle until those have run.
    return !q->running && q->posted == 0 && q->changes.empty() && !q->read_wanted;
}

void HookFiles::start_thread(App app) {
    if (app.state.workers.start("pv-hook-files", [this, app](std::stop_token stop) { drain(app, stop); })) return;
    // The program is stopping: nothing queued will be read or written, but
    // every caller still hears once.
    std::deque<Change> changes;
    std::vector<Use> waiting;
    HookState last;
    {
        auto q = queue_.lock();
        q->running = false;
        q->read_wanted = false;
        // The refused callers are taken off unanswered here because they are answered below rather
        // than by drain.
        q->unanswered -= static_cast<int>(q->changes.size() + q->waiting.size());
        changes.swap(q->changes);
        waiting.swap(q->waiting);
        if (q->kept) last = *q->kept;
    }
    debug_log("hook-files", Json{{"refused", changes.size() + waiting.size()}});
    // Each refused change is reported as failed with false as its second field; waiting readers
    // get the last kept state, or a default HookState if nothing was ever read.
    for (Change& c : changes) c.done({fail(Error::failed("the hook files could not be changed now")), false});
    for (Use& use : waiting) use(last);
}

void HookFiles::drain(App app, const std::stop_token& stop) {
    for (;;) {
        std::optional<Change> change;
        std::vector<Use> served;
        {
            auto q = queue_.lock();
            // running is cleared under the same lock that callers check, so a caller who arrives
            // after this point starts a new thread.
            if (stop.stop_requested() || (q->changes.empty() && !q->read_wanted)) {
                q->running = false;
                return;
            }
            if (!q->changes.empty()) {
                change = std::move(q->changes.front());
                q->changes.pop_front();
            }
            // The read that follows a change serves whoever asked for one
            // before it started.
            q->read_wanted = false;
            served.swap(q->waiting);
            ++q->posted;
        }

        HookChangeOutcome outcome;
        if (change) {
            try {
                // A change that throws is reported as failed with true as its second field, and
                // the files are still read afterwards.
                outcome = change->work();
            } catch (...) {
                log_caught("pv-hook-files");
                outcome = {fail(Error::failed("the hook files could not be changed")), true};
            }
        }
        // The time is taken before the read, so the state's age is counted from the start of the
        // read.
        const auto read_at = std::chrono::steady_clock::now();
        HookState state;
        try {
            state = read_hook_state();
        } catch (...) {
            // Kept as "nothing found" rather than leaving the callers unanswered.
            log_caught("pv-hook-files");
        }
        // Everything is captured by value, so this round's results stay intact while the thread
        // moves on to the next round.
        app.shell.run_on_main_thread(
            [this, app, state, read_at, served = std::move(served), change = std::move(change), outcome] {
                {
                    auto q = queue_.lock();
                    q->kept = state;
                    q->read_at = read_at;
                }
                if (change) change->done(outcome);
                for (const Use& use : served) use(state);
                std::optional<int> exit_code;
                {
                    auto q = queue_.lock();
                    --q->posted;
                    const int answered = (change ? 1 : 0) + static_cast<int>(served.size());
                    q->unanswered -= answered;
                    // The exit fires only in a step that answered someone, and only once, because
                    // exchange empties the stored code.
                    if (answered > 0 && q->unanswered == 0) exit_code = std::exchange(q->exit_code, std::nullopt);
                }
                if (exit_code) app.shell.exit(*exit_code);
            });
    }
}

}  // namespace perivo
