// Desktop notifications through libnotify, shown from a worker thread of
// their own: a notification daemon that hangs can hold a call for 25 seconds,
// and that must never be the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace perivo::gtk {

class Notifier {
public:
    // `app_name` is what the daemon shows as the sender; `desktop_entry`
    // names the application for daemons that group by it.
    Notifier(std::string app_name, std::string desktop_entry);
    // Never waits for a call in progress: the worker finishes it on its own.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Any thread; returns at once. Plain texts: the body is escaped for the
    // daemon's markup. Failures are dropped, and when the daemon falls far
    // behind the oldest waiting notifications are dropped too.
    void show(std::string_view title, std::string_view body);

    struct Queue;  // shared with the worker, which may outlive the notifier

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace perivo::gtk
