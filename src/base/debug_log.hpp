// An opt-in log of JSON lines: what the agents sent and what the panel
// answered. Enabled by naming a file in PV_DEBUG_LOG; off otherwise.
#pragma once

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace perivo {

// Appends {"at":now_ms,"endpoint":endpoint,"event":event} and a line feed to
// the file named by PV_DEBUG_LOG, read at every call. A new file gets mode
// 0600. Never throws; every failure loses the line silently.
void debug_log(std::string_view endpoint, Json event);

// Whether debug_log writes anything now: callers check it before building a
// costly event.
bool debug_log_enabled();

// For a `catch (...)` block, so nothing is swallowed without a trace: one
// line {"caught": where, "what": the exception's text when it has one}.
void log_caught(std::string_view where);

// For a failure the caller goes on after (a window that would not show, a
// status-bar title not set): one line saying what was dropped and why, so
// nothing fails without a trace.
void log_dropped(std::string_view what, const Status& status);

}  // namespace perivo
