// The one road by which the session table leaves the engine: a sorted copy to
// every page as "sessions", and the status-bar title and tooltip in step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/worker_set.hpp"
#include "engine/engine.hpp"

namespace perivo {

// How far apart two "sessions" publications are at least. Under a stream of
// hook events the pages would otherwise re-render (and the web process parse
// megabytes) for every single event.
inline constexpr std::chrono::milliseconds kSessionsInterval{250};

// Callable from any thread holding no engine lock. The table goes out at once
// when nothing went out in the last interval; otherwise it goes out when the
// interval ends, as it is then, so a burst of changes ends in one publication
// of the newest table and the last change is never lost. Nothing is
// published in demo mode.
void broadcast_sessions(Engine& engine);

// Paces the publications of one engine and keeps what a publication needs
// (the copied records, their order and the JSON text) from one to the next,
// so that a steady table is copied and written without fresh memory. One
// publication at a time: the thread that claims it snapshots, writes and
// calls the host with no lock held; a request during a publication or within
// the interval after it is left to the publisher's own thread, which sends
// the newest table when the interval ends.
class SessionPublisher {
public:
    SessionPublisher(Engine& engine, std::chrono::milliseconds interval);
    ~SessionPublisher();  // stop()
    SessionPublisher(const SessionPublisher&) = delete;
    SessionPublisher& operator=(const SessionPublisher&) = delete;

    void request();
    // Stops and joins its thread; a table still waiting for its interval is
    // dropped, and later requests publish only what can go out at once. The
    // owner calls it at quit, once nothing else will ask for a table.
    void stop();
    // Waits until every table asked for so far has gone out, the last one
    // perhaps an interval from now.
    void flush();

private:
    using Clock = std::chrono::steady_clock;

    // Snapshot, write and publish; the caller has claimed `busy_`.
    void publish();
    // The end of a publication: the next may go out `interval_` from now.
    void release();
    void run();

    Engine& engine_;
    const std::chrono::milliseconds interval_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false;     // a publication is under way
    bool pending_ = false;  // the table changed since the last snapshot was taken
    bool stop_ = false;
    Clock::time_point next_{};  // the earliest time of the next publication

    // Touched only by the thread that holds `busy_`.
    std::vector<Session> copies_;
    std::vector<const Session*> order_;
    std::string json_;

    // Last: its thread uses everything above.
    WorkerSet thread_;
};

}  // namespace perivo
