// Every event the program sends to the pages, listed once. The page's typed
// contract (ui/src/data.ts) listens for the same names with the same payloads.
#pragma once

#include <string_view>

namespace perivo::page_event {

// The sorted session table, an array of session records; after every change
// that can show, newest table only.
inline constexpr std::string_view kSessions = "sessions";
// The held permission requests, oldest first, after every change of the list.
inline constexpr std::string_view kPermissions = "permissions";
// No payload: a permission request is now held and the panel was shown.
inline constexpr std::string_view kPermissionRequest = "permission-request";
// No payload: an answer came too late or could not be applied; the agent asks
// in its terminal.
inline constexpr std::string_view kPermissionUnapplied = "permission-unapplied";
// No payload: something of the status report changed (settings, hooks, the
// agents heard from); the pages fetch it again.
inline constexpr std::string_view kStatusChanged = "status-changed";
// The session id the flow view should select.
inline constexpr std::string_view kFlowSelect = "flow-select";
// The pointer entered (true) or left (false) the panel window.
inline constexpr std::string_view kHover = "hover";

// All of the above; the page's contract test compares them with the page's `Events`.
inline constexpr std::string_view kAll[] = {kSessions,         kPermissions, kPermissionRequest, kPermissionUnapplied,
                                            kStatusChanged,    kFlowSelect,  kHover};

}  // namespace perivo::page_event
