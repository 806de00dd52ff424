// The status report the pages ask for with get_status: hooks, settings, seen
// agents, demo mode and language, written as one record in a fixed key order.
#pragma once

#include <array>
#include <string>

namespace perivo {

struct App;

// What the status report says about one agent other than Claude Code.
struct AgentHookState {
    std::string agent;
    bool detected = false;
    bool installed = false;
    bool needs_trust = false;
    bool operator==(const AgentHookState&) const = default;
};

// What the agents' hook files said when they were read.
struct HookState {
    bool claude_detected = false;
    // Claude Code's settings file holds our hooks; in their current form;
    // with the permission hook among them.
    bool hooks_installed = false;
    bool hooks_current = false;
    bool permission_hook_installed = false;
    std::array<AgentHookState, 2> agents{{{"codex"}, {"agy"}}};
    bool operator==(const HookState&) const = default;
};

// Reads every hook file now: file work, never on the main thread.
HookState read_hook_state();

// The report as compact JSON text, with the hooks as `hooks` says; reads no
// file. Takes the settings lock, then the listener error's, then the session
// store's.
std::string status_report_json(App app, const HookState& hooks);

}  // namespace perivo
