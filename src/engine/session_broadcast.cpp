#include "engine/session_broadcast.hpp"

#include "engine/session_snapshot.hpp"
#include "base/debug_log.hpp"

namespace perivo {

void broadcast_sessions(Engine& engine) {
    try {
        std::vector<SessionView> snapshot;
        std::size_t working = 0;
        std::size_t waiting = 0;
        std::uint64_t generation = 0;
        {
            auto core = engine.core->lock();
            snapshot = session_snapshot(*core);
            working = count_status(*core, SessionStatus::Working);
            waiting = count_status(*core, SessionStatus::Waiting);
            // Taken under the store lock, so generations follow the order in
            // which the table changed.
            generation = ++engine.sessions_order.taken;
        }
        if (engine.host.demo_mode()) return;

        const std::string text = sessions_json(snapshot);

        std::lock_guard<std::mutex> order(engine.sessions_order.mutex);
        if (generation < engine.sessions_order.sent) return;  // a newer table is already out
        engine.sessions_order.sent = generation;
        engine.host.publish_sessions(text);
        engine.host.set_status_summary(status_title(working, waiting), status_tooltip(snapshot.size()));
    } catch (...) {
        log_caught("session_broadcast");
        // A broadcast that fails is simply not seen; the next one carries
        // the whole table again.
    }
}

}  // namespace perivo
