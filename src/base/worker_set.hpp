// The threads one object starts and owns: each gets the set's stop token, and
// the owner stops and joins them all before its state goes away. Threads
// that finish on their own (one per request) are joined when the next one
// starts, so a long-lived set does not collect finished threads.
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

class WorkerSet {
public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    // Stops and joins every thread.
    ~WorkerSet();

    // Runs `body` on a thread of its own with the set's stop token. Whatever
    // it throws is caught and logged under `what`. False when the set is
    // stopping or no thread could be started: `body` then never runs.
    bool start(std::string_view what, std::function<void(std::stop_token)> body);

    // Asks every thread to stop: the token's stop callbacks run here, on the
    // calling thread. Later start() calls are refused.
    void request_stop();

    // Waits for every thread, those started while it waits included. A thread
    // of this set that calls it is not waited for (it cannot wait for
    // itself).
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
        // Shared with the thread, which may outlive its entry when it is
        // let go instead of joined (see join()).
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    std::list<Worker> take_finished();
    static void join_all(std::list<Worker>& workers);

    std::mutex mutex_;
    std::list<Worker> workers_;
    std::stop_source stop_;
};

// Sleeps for `period` unless a stop is asked for; false when stopped (before
// or during the sleep).
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period);

}  // namespace perivo
