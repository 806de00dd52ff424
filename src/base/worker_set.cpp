#include "base/worker_set.hpp"

#include <condition_variable>
#include <exception>

#include <pthread.h>

#include "base/debug_log.hpp"

namespace perivo {

WorkerSet::~WorkerSet() {
    try {
        stop_and_join();
    } catch (...) {
        log_caught("worker_set");
    }
}

std::list<WorkerSet::Worker> WorkerSet::take_finished() {
    std::list<Worker> finished;
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        const auto next = std::next(it);
        if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), workers_, it);
        it = next;
    }
    return finished;
}

void WorkerSet::join_all(std::list<Worker>& workers) {
    for (Worker& w : workers) {
        if (!w.thread.joinable()) continue;
        if (w.thread.get_id() == std::this_thread::get_id()) {
            // Called from one of our own threads: it ends by itself once it
            // returns, and keeps its own share of the flag.
            w.thread.detach();
        } else {
            w.thread.join();
        }
    }
    workers.clear();
}

bool WorkerSet::start(std::string_view what, std::function<void(std::stop_token)> body) {
    try {
        std::list<Worker> finished = take_finished();
        join_all(finished);  // finished already: joining them does not wait

        std::lock_guard lock(mutex_);
        if (stop_.stop_requested()) return false;
        Worker& worker = workers_.emplace_back();
        try {
            worker.thread = std::thread(
                [done = worker.done, token = stop_.get_token(), where = std::string(what), body = std::move(body)] {
                    // Named after what it does, so a per-thread profile
                    // (top -H, /proc/PID/task) says where the time goes.
                    pthread_setname_np(pthread_self(), where.substr(0, 15).c_str());
                    try {
                        body(token);
                    } catch (...) {
                        log_caught(where);
                    }
                    done->store(true, std::memory_order_release);
                });
        } catch (...) {
            workers_.pop_back();
            throw;
        }
        return true;
    } catch (...) {
        log_caught(what);
        return false;
    }
}

void WorkerSet::request_stop() { stop_.request_stop(); }

void WorkerSet::join() {
    for (;;) {
        std::list<Worker> taken;
        {
            std::lock_guard lock(mutex_);
            taken.splice(taken.end(), workers_);
        }
        if (taken.empty()) return;
        join_all(taken);
    }
}

std::size_t WorkerSet::size() {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace perivo
