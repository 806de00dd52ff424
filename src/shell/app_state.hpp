// AppState: the one state object every thread reaches, holding separately
// locked stores. Lock order where two are held: settings first, then the
// permission store; settings, then server_error, then the session store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "engine/core_state.hpp"
#include "engine/permission_store.hpp"
#include "platform/shell.hpp"
#include "shell/settings.hpp"

namespace perivo {

struct AppState {
    std::shared_ptr<Guarded<CoreState>> core;
    std::shared_ptr<Guarded<PermissionStore>> permissions;
    Guarded<PanelState> settings;
    // The last start-up failure of the hook listener, hook script or
    // permission socket; none when all three came up.
    Guarded<std::optional<std::string>> server_error;
    // The session the flow window was last asked to show.
    Guarded<std::optional<std::string>> flow_target;
    // The ids of the check items of the menu most recently attached to the
    // status-bar item, so their marks can be set later.
    Guarded<std::optional<std::string>> pin_item;
    Guarded<std::optional<std::string>> approve_item;
    Guarded<std::optional<std::string>> demo_item;
    std::atomic<bool> focus_running{false};
    // Orders broadcasts made from different threads: `taken` counts
    // snapshots (under the store's lock); `sent` is the newest one that
    // reached the pages. `broadcast` for the sessions, `permission_broadcast`
    // for the held permission requests.
    struct BroadcastOrder {
        std::mutex mutex;
        std::uint64_t taken = 0;
        std::uint64_t sent = 0;
    };
    BroadcastOrder broadcast;
    BroadcastOrder permission_broadcast;

    AppState(std::shared_ptr<Guarded<CoreState>> core_store, std::shared_ptr<Guarded<PermissionStore>> permission_store,
             PanelState panel)
        : core(std::move(core_store)), permissions(std::move(permission_store)), settings(std::move(panel)) {}
};

// The application handle: the window shell and the managed state, both alive
// for the whole process. Cheap to copy into threads.
struct App {
    Shell& shell;
    AppState& state;
};

}  // namespace perivo
