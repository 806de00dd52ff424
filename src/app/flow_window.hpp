// The flow window: a session's timeline, lanes and log, opened on demand and
// brought forward when asked for again.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.hpp"

namespace perivo {

// "Perivo — Flow" in the current UI language.
std::string flow_window_title();

// Stores `id` as the flow target when given; brings an open flow window
// forward (and tells its page with "flow-select"), or creates it. The error
// is the window shell's refusal.
Status open_flow_window(App app, const std::optional<std::string>& id);

}  // namespace perivo
