// The one road by which the session table leaves the engine: a sorted copy to
// every page as "sessions", and the status-bar title and tooltip in step.
#pragma once

#include "shell/app_state.hpp"

namespace perivo {

// Callable from any thread holding neither the session-store nor the
// settings lock. Broadcasts racing from different threads reach the pages in
// the order their snapshots were taken: a stale one is dropped.
void broadcast_sessions(App app);

}  // namespace perivo
