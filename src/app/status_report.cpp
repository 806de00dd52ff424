/*
 * Builds the status report that the pages ask for, as compact JSON with a fixed key order.
 * read_hook_state does all the file reading and returns a HookState. status_report_json reads no
 * file and joins that HookState with the settings, the listener error, the engine's seen agents
 * and the UI language. So the caller reads the hook files first, off the main thread, and passes
 * the result in.
 */
#include "app/status_report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "engine/session_table.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/codex_trust.hpp"
#include "integrations/hook_script.hpp"
#include "integrations/settings_file.hpp"
#include "base/ui_language.hpp"

namespace perivo {

HookState read_hook_state() {
    // Read once for all three checks, so they cannot disagree about a file
    // that changes in between.
    HookState hooks;
    const std::string claude = read_text_or_empty(claude_settings_path());
    const OwnHooksFound claude_hooks = find_own_hooks(claude);
    // Fills each non-Claude entry in the default array ("codex", "agy"); only codex is asked about
    // trust, so every other agent reports needs_trust false.
    for (AgentHookState& entry : hooks.agents) {
        entry.detected = agent_detected(entry.agent);
        entry.installed = agent_hooks_installed(entry.agent);
        entry.needs_trust = entry.agent == "codex" && codex_needs_trust();
    }
    hooks.claude_detected = agent_detected("claude");
    // Claude's three flags all come from the one scan of the settings text above, so they describe
    // the same contents.
    hooks.hooks_installed = claude_hooks.any;
    hooks.hooks_current = claude_hooks.events;
    hooks.permission_hook_installed = claude_hooks.permission;
    return hooks;
}

std::string status_report_json(App app, const HookState& hooks) {
    // Each store is copied out under its own lock alone (the engine's by its
    // own operation).
    OrderedJson agents = OrderedJson::array();
    for (const AgentHookState& agent : hooks.agents) {
        OrderedJson entry = OrderedJson::object();
        entry["agent"] = agent.agent;
        entry["detected"] = agent.detected;
        entry["installed"] = agent.installed;
        entry["needsTrust"] = agent.needs_trust;
        agents.push_back(std::move(entry));
    }

    const PanelState settings = app.state.settings.copy();
    const std::optional<std::string> server_error = app.state.server_error.copy();
    std::vector<std::string> seen_names;
    // Names are sorted so the array's order does not depend on the order the engine keeps them in.
    for (const AgentKind agent : app.engine().seen_agents()) seen_names.emplace_back(agent_name(agent));
    std::sort(seen_names.begin(), seen_names.end());
    OrderedJson seen = OrderedJson::array();
    for (std::string& name : seen_names) seen.push_back(std::move(name));

    OrderedJson report = OrderedJson::object();
    report["agents"] = std::move(agents);
    report["hooksInstalled"] = hooks.hooks_installed;
    report["hooksCurrent"] = hooks.hooks_current;
    report["permissionHookInstalled"] = hooks.permission_hook_installed;
    // A missing error becomes JSON null, not a missing key, so every report carries the same keys
    // in the same order.
    report["serverError"] = server_error ? OrderedJson(*server_error) : OrderedJson(nullptr);
    report["side"] = settings.side_right ? "right" : "left";
    report["port"] = HOOK_PORT;
    report["vpos"] = settings.vpos;
    report["pinned"] = settings.pinned;
    report["approve"] = settings.approve;
    report["width"] = settings.width;
    report["onboarded"] = settings.onboarded;
    report["claudeDetected"] = hooks.claude_detected;
    report["seenAgents"] = std::move(seen);
    report["demo"] = settings.demo;
    // "lang" is the language in effect, while "langSetting" is the saved choice; a setting of
    // "system" on an English system gives "en" and "system".
    report["lang"] = ui_is_english() ? "en" : "ko";
    report["langSetting"] = settings.lang;
    return to_compact(report);
}

}  // namespace perivo
