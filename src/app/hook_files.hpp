// The agents' hook files as the application keeps them: what was found in
// them when last read, and the one thread that reads and rewrites them.
//
// The main thread never touches these files. Reading them, installing and
// removing hooks all run in order on a thread of their own ("pv-hook-files"),
// so two changes of the same file never interleave; each result is posted
// back to the main thread, which keeps what was read and answers the caller.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "app/status_report.hpp"

namespace perivo {

struct App;

// The outcome of a change of hook files: the installer's text or error, and
// whether the pages are told that the status changed (not when nothing was
// attempted).
struct HookChangeOutcome {
    Result<std::string, Error> result = std::string();
    bool tell_pages = true;
};

class HookFiles {
public:
    // How long a read stays good enough to answer from. The page asks every
    // few seconds while it waits for the user to change a file outside the
    // program, so a read is not kept for longer than that.
    static constexpr std::chrono::milliseconds kFreshFor{2000};

    using Work = std::function<HookChangeOutcome()>;
    using Done = std::function<void(const HookChangeOutcome&)>;
    using Use = std::function<void(const HookState&)>;

    // Main thread. Reads the files again, whether or not a read is kept.
    void refresh(App app);
    // Main thread. Calls `use` with the kept state, now when it is fresh,
    // otherwise on the main thread once a read has been made.
    void with_state(App app, Use use);
    // Main thread. Runs `work` on the hook-file thread after everything
    // queued before it, then reads the files again; on the main thread, the
    // new state is kept and `done` is called with work's outcome, exactly
    // once (with a failure when no thread could be started for it).
    void change(App app, Work work, Done done);
    // Main thread. Ends the event loop once every queued change has been
    // made and answered and every caller waiting for a read has been served,
    // so a quit never drops an install half told or a status report asked
    // for; a read nobody waits for does not hold it back.
    void exit_when_done(App app, int code);

    // The kept state, without reading anything; none before the first read.
    std::optional<HookState> kept();
    // Tests: how long a read is kept as fresh.
    void set_fresh_for(std::chrono::milliseconds period);
    // Nothing queued, no read or change under way and every result handled
    // on the main thread.
    bool idle();

private:
    struct Change {
        Work work;
        Done done;
    };
    struct Queue {
        std::deque<Change> changes;
        bool read_wanted = false;
        bool running = false;
        // Results posted to the main thread and not yet handled there.
        int posted = 0;
        // Changes asked for and callers waiting for a read, not yet answered.
        int unanswered = 0;
        std::optional<int> exit_code;
        std::vector<Use> waiting;
        std::optional<HookState> kept;
        std::chrono::steady_clock::time_point read_at;
        std::chrono::milliseconds fresh_for = kFreshFor;
    };

    void start_thread(App app);
    void drain(App app, const std::stop_token& stop);
    void keep(const HookState& state, std::vector<Use>& served);

    Guarded<Queue> queue_;
};

}  // namespace perivo
