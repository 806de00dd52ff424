#include "base/worker_set.hpp"

#include <condition_variable>
#include <exception>

#include <pthread.h>

#include "base/debug_log.hpp"

namespace perivo {

WorkerSet::~WorkerSet() {
    try {
        stop_and_join();
        // Left only when one of the set's own threads destroys the set: no
        // one is left to wait for it, and a joinable thread must not be
        // destroyed. It ends by itself once it returns.
        for (Worker& w : workers_) w.thread.detach();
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

void WorkerSet::join_others(std::list<Worker>& workers, std::list<Worker>& own) {
    for (auto it = workers.begin(); it != workers.end();) {
        const auto next = std::next(it);
        if (it->thread.get_id() == std::this_thread::get_id()) {
            own.splice(own.end(), workers, it);
        } else if (it->thread.joinable()) {
            it->thread.join();
        }
        it = next;
    }
    workers.clear();
}

bool WorkerSet::start(ThreadName name, std::function<void(std::stop_token)> body) {
    const std::string_view what = name.text();
    try {
        std::list<Worker> finished = take_finished();
        std::list<Worker> own;  // stays empty: a thread that runs is not finished
        join_others(finished, own);  // finished already: joining them does not wait

        std::lock_guard lock(mutex_);
        if (stop_.stop_requested()) return false;
        Worker& worker = workers_.emplace_back();
        try {
            worker.thread = std::thread(
                [done = worker.done, token = stop_.get_token(), where = std::string(what), body = std::move(body)] {
                    // Named after what it does, so a per-thread profile
                    // (top -H, /proc/PID/task) says where the time goes.
                    pthread_setname_np(pthread_self(), where.c_str());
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
    std::list<Worker> own;
    for (;;) {
        std::list<Worker> taken;
        {
            std::lock_guard lock(mutex_);
            taken.splice(taken.end(), workers_);
        }
        if (taken.empty()) break;
        join_others(taken, own);
    }
    if (own.empty()) return;
    std::lock_guard lock(mutex_);
    workers_.splice(workers_.end(), own);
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
