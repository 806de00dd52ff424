#include "platform/gtk/pointer_crossings.hpp"

namespace perivo::gtk {

void PointerCrossings::follow(GtkWidget* window) {
    gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(window, "enter-notify-event", G_CALLBACK(&PointerCrossings::on_crossing), this);
    g_signal_connect(window, "leave-notify-event", G_CALLBACK(&PointerCrossings::on_crossing), this);
}

std::uint64_t PointerCrossings::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool PointerCrossings::wait_past(std::uint64_t seen, std::chrono::milliseconds limit,
                                 const std::stop_token& stop) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, limit, [&] { return count_ != seen; });
    return !stop.stop_requested();
}

// Every crossing counts, also one into or out of a child of the window: a
// needless wake costs the loop one look at where the pointer is, a missed one
// would leave the panel as it was.
gboolean PointerCrossings::on_crossing(GtkWidget*, GdkEvent*, gpointer self) {
    auto* crossings = static_cast<PointerCrossings*>(self);
    {
        std::lock_guard lock(crossings->mutex_);
        ++crossings->count_;
    }
    crossings->changed_.notify_all();
    return FALSE;
}

}  // namespace perivo::gtk
