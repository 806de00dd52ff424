// The one road by which the session table leaves the engine: a sorted copy to
// every page as "sessions", and the status-bar title and tooltip in step.
#pragma once

#include "engine/engine.hpp"

namespace perivo {

// Callable from any thread holding no engine lock. Broadcasts racing from
// different threads reach the pages in the order their snapshots were taken:
// a stale one is dropped. Nothing is published in demo mode.
void broadcast_sessions(Engine& engine);

}  // namespace perivo
