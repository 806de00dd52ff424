// The engine's handle: the stores it owns, the one interface through which it
// asks anything of the application around it, and the operations by which
// the application reads and changes the engine's state. Every engine entry
// point that reaches beyond a store takes an `Engine&`; nothing in the engine
// knows windows, menus or settings files, and nothing outside it locks a
// store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/worker_set.hpp"
#include "engine/core_state.hpp"
#include "engine/permission_store.hpp"
#include "engine/session_snapshot.hpp"
#include "integrations/focus_plan.hpp"

namespace perivo {

// What the engine tells the pages that carries no payload of its own.
enum class PageSignal {
    PermissionRequest,    // a permission request is now held
    PermissionUnapplied,  // an answer came too late or could not be applied
    AgentsChanged,        // an agent kind was heard from for the first time
};

// What the engine asks of the application. Every operation may be called
// from any engine thread (listeners, reconciler, permission threads) with no
// engine lock held, and must not call back into the engine's locks.
class EngineHost {
public:
    virtual ~EngineHost() = default;

    // Publish the sorted session table, already written as JSON, to every
    // page ("sessions"). Calls come one at a time, newest table last, at most
    // a few a second. Every key of the records is the engine's own, so the
    // text may reach the pages as a script value rather than a string to
    // parse. The text lives only for the call.
    virtual void publish_sessions(std::string_view sessions_json) = 0;

    // Publish the list of held permission requests, already written as
    // JSON, to every page ("permissions").
    virtual void publish_permissions(const std::string& permissions_json) = 0;

    // Show the status-bar item's title (none hides it) and tooltip, kept in
    // step with every published session table. A host without a status-bar
    // item ignores it.
    virtual void set_status_summary(const std::optional<std::string>& title, const std::string& tooltip) = 0;

    // A desktop notification ("needs you", "done"); the host may drop it
    // when no notification service answers.
    virtual void notify(const std::string& title, const std::string& body) = 0;

    // Bring the panel window on screen, so a held request is seen. A host
    // without a panel ignores it.
    virtual void show_panel() = 0;

    // Tell the pages something happened (see PageSignal); the status report
    // they fetch again shows the agents heard from.
    virtual void signal_pages(PageSignal signal) = 0;

    // Demo mode: the pages show sample data, so the engine publishes
    // nothing, notifies nothing and holds no permission request.
    virtual bool demo_mode() = 0;

    // The user's "Approve from panel" setting: only then are permission
    // requests held for the panel's answer.
    virtual bool approve_from_panel() = 0;
};

class SessionPublisher;

// Orders publications made from different threads: `taken` counts snapshots
// (under the store's lock); `sent` is the newest one that reached the host.
struct PublishOrder {
    std::mutex mutex;
    std::uint64_t taken = 0;
    std::uint64_t sent = 0;
};

struct Engine {
    std::shared_ptr<Guarded<CoreState>> core;
    std::shared_ptr<Guarded<PermissionStore>> permissions;
    EngineHost& host;
    PublishOrder permissions_order{};
    // Paces "sessions" (session_broadcast.hpp); its thread stops before the
    // stores it reads go.
    std::unique_ptr<SessionPublisher> sessions;
    // The listeners, the reconciler and the held permission requests. Last,
    // so it is stopped and joined before anything they use goes away.
    WorkerSet workers{};

    Engine(std::shared_ptr<Guarded<CoreState>> core_store, std::shared_ptr<Guarded<PermissionStore>> permission_store,
           EngineHost& engine_host);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Stops and joins every thread of the engine: `workers`, then the
    // sessions publisher's, which they may ask for a table until they end.
    void stop_threads();

    // --- What the application asks of the engine ---
    // Each takes the store locks it needs itself, one at a time, and calls
    // out (to the host, the debug log) only after releasing them. Callable
    // from any thread holding no engine lock; the application's own locks
    // may be held where a caller needs that (see release_held_permissions).

    // The sorted session table, as the pages receive it.
    std::vector<SessionView> snapshot_sessions() const;

    // What focusing the terminal of the session `id` needs, copied from the
    // table; none when the table has no such session.
    std::optional<FocusJob> focus_job(const std::string& id) const;

    // The agent kinds heard from since the start, in no particular order.
    std::vector<AgentKind> seen_agents() const;

    // Takes the session `id` out of the table (a later hook event brings it
    // back): its held requests go to the terminal rather than wait for an
    // answer in a card that is no longer there, and the table is broadcast.
    void dismiss_session(const std::string& id);

    // The user interface language changed: every session's terminal is
    // classified again, so its label reads in the new language (a session
    // of the desktop app keeps what its app said), and the table is
    // broadcast.
    void language_changed();

    // The held permission requests not yet answered, oldest first.
    std::vector<PermissionView> held_permissions() const;

    // Delivers the panel's decision to the held request `id`; see
    // answer_permission in permission_store.hpp.
    bool answer_permission(const std::string& id, Decision decision);

    // Lets every held request go to its terminal, answered ones included.
    // The pages are not told (emit_permissions does that), so a caller may
    // do this under its settings lock: settings before the store is the one
    // nesting of the two.
    void release_held_permissions();
};

}  // namespace perivo
