// The status report the pages ask for with get_status: hooks, settings, seen
// agents, demo mode and language, written as one record in a fixed key order.
#pragma once

#include "app/app_state.hpp"

namespace perivo {

// The report as compact JSON text. Takes the settings lock, then the
// listener error's, then the session store's.
std::string status_report_json(App app);

}  // namespace perivo
