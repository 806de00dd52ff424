// The threads one object starts and owns: each gets the set's stop token, and
// the owner stops and joins them all before its state goes away. Threads
// that finish on their own (one per request) are joined when the next one
// starts, so a long-lived set does not collect finished threads. Every thread
// of the program is started here, never as a bare std::thread and never
// detached, so each one has a name, a body that catches everything, and an
// owner that waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace perivo {

// A thread's name, as `top -H`, a debugger and /proc/PID/task/*/comm show it,
// and as a failure it leaves in the log is reported under: what the thread
// does, "pv-" first so our threads stand apart from the toolkit's. Linux
// keeps at most 15 bytes, so a longer name does not compile.
class ThreadName {
public:
    // Implicit, so a call reads start("pv-hover", ...).
    template <std::size_t N>
    consteval ThreadName(const char (&text)[N]) : text_(text, N - 1) {
        if (N < 2 || N - 1 > 15) throw "a thread name has 1 to 15 characters";
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class WorkerSet {
public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    // Stops and joins every thread.
    ~WorkerSet();

    // Runs `body` on a thread of its own, called `name`, with the set's stop
    // token. Whatever it throws is caught and logged under the name. False
    // when the set is stopping or no thread could be started: `body` then
    // never runs.
    bool start(ThreadName name, std::function<void(std::stop_token)> body);

    // Asks every thread to stop: the token's stop callbacks run here, on the
    // calling thread. Later start() calls are refused.
    void request_stop();

    // Waits for every thread, those started while it waits included. A thread
    // of this set that calls it is not waited for (it cannot wait for
    // itself): it stays in the set, and a later join() from elsewhere, or the
    // next start(), joins it once it has returned.
    void join();

    void stop_and_join() {
        request_stop();
        join();
    }

    // Threads started and not yet joined.
    std::size_t size();

private:
    struct Worker {
        std::thread thread;
        // Set by the thread as its last step: joining it then does not wait.
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    std::list<Worker> take_finished();
    // Joins and empties `workers`, except the calling thread's own entry,
    // which is moved to `own`.
    static void join_others(std::list<Worker>& workers, std::list<Worker>& own);

    std::mutex mutex_;
    std::list<Worker> workers_;
    std::stop_source stop_;
};

// Sleeps for `period` unless a stop is asked for; false when stopped (before
// or during the sleep).
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period);

}  // namespace perivo
