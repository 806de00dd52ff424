// The status-bar item's menu, in the current UI language, and what its items do.
#pragma once

#include <string>

#include "shell/app_state.hpp"

namespace perivo {

// Builds the menu from the settings and records its pin, approve and demo
// check items in AppState. Main thread.
Menu build_tray_menu(App app);

// Reacts to the menu item with this id; unknown ids do nothing. Main thread.
void handle_menu_event(App app, const std::string& id);

}  // namespace perivo
