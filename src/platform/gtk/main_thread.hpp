// Carrying work to the GTK main thread from any thread, and waiting for a
// query's answer there, without ever running toolkit code on the wrong thread
// or waiting on a loop that no longer turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "base/debug_log.hpp"

namespace perivo::gtk {

class MainThread : public std::enable_shared_from_this<MainThread> {
public:
    // The calling thread becomes the main thread.
    MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool is_current() const { return std::this_thread::get_id() == main_id_; }

    // Queues `task` on the default main context at default priority. Never
    // runs it inline, also on the main thread (g_main_context_invoke would
    // run it inline on any thread that can acquire an idle context).
    void post(std::function<void()> task);

    // Runs `task` now when called on the main thread, else queues it.
    void run_or_post(std::function<void()> task);

    // Runs `query` on the main thread and hands back its result. Elsewhere it
    // waits for the main thread; it fails at once when the loop is not
    // running, and a wait is ended with an error when the loop stops.
    template <class T>
    Result<T, Error> query(std::function<Result<T, Error>()> query);

    // Main thread only. While false, queries from other threads fail fast;
    // turning it off fails every query still waiting.
    void set_loop_running(bool running);

    // Main thread only: tasks queued but not yet run are skipped from now on,
    // since what they would touch is being destroyed.
    void retire();

private:
    // Registers a waiter to be failed if the loop stops; nothing when the
    // loop is not running.
    bool enlist(std::uint64_t& ticket, std::function<void()> on_stop);
    void discharge(std::uint64_t ticket);

    std::thread::id main_id_;
    std::shared_ptr<bool> alive_;  // read and written on the main thread only
    std::mutex mutex_;
    bool loop_running_ = false;
    std::uint64_t next_ticket_ = 0;
    std::map<std::uint64_t, std::function<void()>> waiting_;
};

template <class T>
Result<T, Error> MainThread::query(std::function<Result<T, Error>()> query) {
    auto guarded = [query = std::move(query)]() -> Result<T, Error> {
        try {
            return query();
        } catch (const std::exception& e) {
            return fail(Error::failed(e.what()));
        } catch (...) {
            log_caught("main_thread");
            return fail(Error::failed("the query failed"));
        }
    };
    if (is_current()) return guarded();

    struct Slot {
        std::promise<Result<T, Error>> promise;
        std::atomic<bool> settled{false};
        void settle(Result<T, Error> result) {
            if (!settled.exchange(true)) promise.set_value(std::move(result));
        }
    };
    auto slot = std::make_shared<Slot>();
    auto future = slot->promise.get_future();
    std::uint64_t ticket = 0;
    if (!enlist(ticket, [slot] { slot->settle(fail(Error::failed("the event loop stopped"))); })) {
        return fail(Error::failed("the event loop is not running"));
    }
    post([self = shared_from_this(), slot, ticket, guarded = std::move(guarded)] {
        slot->settle(guarded());
        self->discharge(ticket);
    });
    return future.get();
}

}  // namespace perivo::gtk
