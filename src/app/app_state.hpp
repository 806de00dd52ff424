// AppState: the one state object every thread reaches, holding separately
// locked stores; the engine's own stores are reached only through its
// operations (engine.hpp). Lock order where two are held: settings first,
// then the permission store; settings, then server_error, then the session
// store.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/worker_set.hpp"
#include "engine/core_state.hpp"
#include "engine/engine.hpp"
#include "engine/permission_store.hpp"
#include "app/shell.hpp"
#include "app/engine_host.hpp"
#include "app/hook_files.hpp"
#include "app/panel_placement.hpp"
#include "app/settings.hpp"

namespace perivo {

struct AppState {
    Guarded<PanelState> settings;
    // Writes the settings file on a thread of `workers`, declared below: the
    // saver only refers to the set, which is joined before the saver goes.
    SettingsSaver settings_saver{workers};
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
    // The engine's side: the engine, which owns the session and permission
    // stores, and the host through which it reaches the shell and the
    // settings.
    ShellEngineHost engine_host{settings};
    Engine engine;
    // The agents' hook files as last read, and the queue of their reads and
    // changes, which run on a thread of `workers`.
    HookFiles hook_files;
    // The application's own threads: hover tracking, the flow window's
    // opening, focus jobs, the hook files' work and the settings' saves. The
    // engine's are in `engine.workers`.
    WorkerSet workers;

    AppState(std::shared_ptr<Guarded<CoreState>> core_store, std::shared_ptr<Guarded<PermissionStore>> permission_store,
             PanelState panel)
        : settings(std::move(panel)), engine(std::move(core_store), std::move(permission_store), engine_host) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState() { stop_threads(); }

    // Asks every thread of the application and of the engine to stop, then
    // waits for them all: listeners close, held permission requests go to
    // the terminal, the last settings change is written, and nothing runs
    // on this state afterwards.
    void stop_threads() {
        workers.request_stop();
        engine.workers.request_stop();
        workers.join();
        engine.stop_threads();
    }
};

// Changes the settings with `change` under their lock, then hands a copy of
// them to the saver with no lock held; the file is written on the saver's
// thread. `change` may also do what must happen under the
// settings lock (placing the panel, telling the pages of the new place).
template <class Change>
void change_settings(AppState& state, Change&& change, bool save = true) {
    PanelState copy;
    std::uint64_t number = 0;
    {
        auto settings = state.settings.lock();
        change(*settings);
        if (!save) return;
        copy = *settings;
        number = state.settings_saver.number();
    }
    state.settings_saver.save(std::move(copy), number);
}

// The application handle: the window shell and the managed state, both alive
// for the whole process. Cheap to copy into threads. Forming one attaches the
// shell to the engine's host (there is one shell per process).
struct App {
    Shell& shell;
    AppState& state;

    App(Shell& s, AppState& st) : shell(s), state(st) { st.engine_host.attach(s); }
    // The one way into the engine: its operations and its entry points.
    Engine& engine() const { return state.engine; }
};

}  // namespace perivo
