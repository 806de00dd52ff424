// The status-bar item's menu, in the current UI language, and what its items do.
#pragma once

#include <string>

#include "app/app_state.hpp"

namespace perivo {

// Builds the menu from the settings and records its pin, approve and demo
// check items in AppState. Main thread.
Menu build_tray_menu(App app);

// Reacts to the menu item with this id; unknown ids do nothing. Main thread.
void handle_menu_event(App app, const std::string& id);

// Change one saved switch and keep the settings file, the menu's check mark
// and the pages in step. The caller holds no lock. Main thread.
void apply_onboarded(App app, bool done);
void apply_pinned(App app, bool pinned);
void apply_approve(App app, bool on);

// The UI language for a setting: the system's list is asked for only when
// the setting defers to it.
bool english_for_setting(const std::string& setting);

}  // namespace perivo
