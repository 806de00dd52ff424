/*
 * Forwards the engine's publications to the attached window shell, turning them into page events,
 * tray title and tooltip updates, notifications and a shown panel, and answers the engine's
 * questions about settings from the guarded panel state. Each shell-facing method first loads the
 * atomic shell pointer and does nothing while no shell is attached, so publications made before
 * attach are dropped, not queued.
 */
#include "app/engine_host.hpp"

#include "base/debug_log.hpp"
#include "app/page_events.hpp"

namespace perivo {
// The status-bar item is a courtesy: a failure to update it is logged (see
// log_dropped), not passed back to the engine.

void ShellEngineHost::publish_sessions(std::string_view sessions_json) {
    if (Shell* shell = shell_.load()) shell->emit_event_record(page_event::kSessions, sessions_json);
}

void ShellEngineHost::publish_permissions(const std::string& permissions_json) {
    if (Shell* shell = shell_.load()) shell->emit_event_json(page_event::kPermissions, permissions_json);
}

void ShellEngineHost::set_status_summary(const std::optional<std::string>& title, const std::string& tooltip) {
    Shell* shell = shell_.load();
    // A missing "main" tray item ends the call before either update, so neither the title nor the
    // tooltip is set.
    if (shell == nullptr || !shell->tray_exists("main")) return;
    log_dropped("tray_set_title", shell->tray_set_title("main", title));
    log_dropped("tray_set_tooltip", shell->tray_set_tooltip("main", tooltip));
}

void ShellEngineHost::notify(const std::string& title, const std::string& body) {
    if (Shell* shell = shell_.load()) shell->notify(title, body);
}

void ShellEngineHost::show_panel() {
    Shell* shell = shell_.load();
    if (shell != nullptr && shell->window_exists("panel")) log_dropped("window_show", shell->window_show("panel"));
}

void ShellEngineHost::signal_pages(PageSignal signal) {
    Shell* shell = shell_.load();
    if (shell == nullptr) return;
    // No signal carries a payload: the event name alone tells the pages what changed, and
    // AgentsChanged goes out as the status-changed event.
    switch (signal) {
        case PageSignal::PermissionRequest:
            return shell->emit_event(page_event::kPermissionRequest, Json(nullptr));
        case PageSignal::PermissionUnapplied:
            return shell->emit_event(page_event::kPermissionUnapplied, Json(nullptr));
        case PageSignal::AgentsChanged:
            return shell->emit_event(page_event::kStatusChanged, Json(nullptr));
    }
}

// Each answer takes the settings lock for one field only, so separate calls may see settings from
// different moments.
bool ShellEngineHost::demo_mode() { return settings_.lock()->demo; }

bool ShellEngineHost::approve_from_panel() { return settings_.lock()->approve; }

}  // namespace perivo
