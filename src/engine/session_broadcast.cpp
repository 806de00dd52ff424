#include "engine/session_broadcast.hpp"

#include "engine/session_snapshot.hpp"

namespace perivo {

void broadcast_sessions(App app) {
    try {
        std::vector<SessionView> snapshot;
        std::size_t working = 0;
        std::size_t waiting = 0;
        std::uint64_t generation = 0;
        {
            auto core = app.state.core->lock();
            snapshot = session_snapshot(*core);
            working = count_status(*core, "working");
            waiting = count_status(*core, "waiting");
            // Taken under the store lock, so generations follow the order in
            // which the table changed.
            generation = ++app.state.broadcast.taken;
        }
        if (app.state.settings.lock()->demo) return;

        const std::string text = sessions_json(snapshot);

        std::lock_guard<std::mutex> order(app.state.broadcast.mutex);
        if (generation < app.state.broadcast.sent) return;  // a newer table is already out
        app.state.broadcast.sent = generation;
        app.shell.emit_event_json("sessions", text);
        if (!app.shell.tray_exists("main")) return;
        (void)app.shell.tray_set_title("main", status_title(working, waiting));
        (void)app.shell.tray_set_tooltip("main", status_tooltip(snapshot.size()));
    } catch (...) {
        // A broadcast that fails is simply not seen; the next one carries
        // the whole table again.
    }
}

}  // namespace perivo
