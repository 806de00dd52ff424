// Desktop notifications through libnotify, shown from a worker thread of
// their own: a notification daemon that hangs can hold a call for 25 seconds,
// and that must never be the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/worker_set.hpp"

namespace perivo::gtk {

class Notifier {
public:
    // `app_name` is what the daemon shows as the sender; `desktop_entry`
    // names the application for daemons that group by it.
    Notifier(std::string app_name, std::string desktop_entry);
    // stop().
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Any thread; returns at once. Plain texts: the body is escaped for a
    // daemon that reads markup, and sent as it is to one that does not.
    // Failures are dropped, and when the daemon falls far behind the oldest
    // waiting notifications are dropped too.
    void show(std::string_view title, std::string_view body);

    // Drops the notifications still waiting and joins the worker, which
    // finishes the call in progress first (a daemon that hangs can hold it
    // for its 25-second limit). Later notifications are dropped. The shell
    // calls it when its loop ends, so no thread of its own outlives a quit.
    void stop();

    struct Queue;  // shared with the worker

private:
    std::shared_ptr<Queue> queue_;
    // The one worker, started with the first notification. Last: it is
    // joined before the queue goes.
    WorkerSet worker_;
};

}  // namespace perivo::gtk
