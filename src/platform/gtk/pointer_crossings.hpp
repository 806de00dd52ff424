// Pointer crossings: the count of times the pointer entered or left one of
// the shell's windows, so that the hover loop can sleep until the pointer
// may have crossed an edge instead of asking the desktop several times a
// second while the pointer is elsewhere.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace perivo::gtk {

class PointerCrossings {
public:
    // Main thread: counts every crossing of the window's edge from now on.
    void follow(GtkWidget* window);

    // Any thread.
    std::uint64_t count() const;
    // Waits until the count differs from `seen`, `limit` passes or `stop` is
    // requested; false only when stopped.
    bool wait_past(std::uint64_t seen, std::chrono::milliseconds limit, const std::stop_token& stop) const;

private:
    static gboolean on_crossing(GtkWidget*, GdkEvent*, gpointer self);

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::uint64_t count_ = 0;
};

}  // namespace perivo::gtk
