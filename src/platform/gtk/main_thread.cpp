// Queues tasks on the GLib default main context and keeps the book of
// queries waiting for the main thread.
#include "platform/gtk/main_thread.hpp"
#include "base/debug_log.hpp"

#include <glib.h>

#include <vector>

namespace perivo::gtk {

namespace {

gboolean run_task(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        log_caught("main_thread");
        // A task's failure must not unwind through GLib's C frames.
    }
    // Returning G_SOURCE_REMOVE makes each source run its task at most once; GLib then calls
    // free_task on the box.
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    try {
        delete static_cast<std::function<void()>*>(data);
    } catch (...) {
        log_caught("main_thread");
    }
}

}  // namespace

MainThread::MainThread() : main_id_(std::this_thread::get_id()), alive_(std::make_shared<bool>(true)) {}

void MainThread::post(std::function<void()> task) {
    // The lambda keeps its own copy of alive_, so the flag outlives this object, and once retire()
    // clears it, tasks still queued do nothing.
    auto* boxed = new std::function<void()>([alive = alive_, task = std::move(task)] {
        if (*alive) task();
    });
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, boxed, free_task);
    g_source_attach(source, nullptr);
    // After g_source_attach the context holds its own reference, so dropping ours leaves the
    // source owned by the context.
    g_source_unref(source);
}

void MainThread::run_or_post(std::function<void()> task) {
    if (!is_current()) {
        post(std::move(task));
        return;
    }
    try {
        task();
    } catch (...) {
        log_caught("main_thread");
    }
}

void MainThread::set_loop_running(bool running) {
    std::map<std::uint64_t, std::function<void()>> stopped;
    {
        std::lock_guard lock(mutex_);
        loop_running_ = running;
        // Waiters are swapped out under the lock and failed after it is released, so their on_stop
        // callbacks never run while mutex_ is held.
        if (!running) stopped.swap(waiting_);
    }
    for (auto& [ticket, on_stop] : stopped) on_stop();
}

void MainThread::retire() {
    *alive_ = false;
    set_loop_running(false);
}

bool MainThread::enlist(std::uint64_t& ticket, std::function<void()> on_stop) {
    std::lock_guard lock(mutex_);
    if (!loop_running_) return false;
    // Pre-increment means the first ticket is 1, so 0 is never issued.
    ticket = ++next_ticket_;
    waiting_.emplace(ticket, std::move(on_stop));
    return true;
}

void MainThread::discharge(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    // If set_loop_running(false) already swapped the ticket out, erase finds nothing and does
    // nothing.
    waiting_.erase(ticket);
}

}  // namespace perivo::gtk
