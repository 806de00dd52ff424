// The status-bar item's icon in an XEMBED tray (trayer, stalonetray, tint2),
// which the indicator library shows while no status-notifier host runs.
// The library's own icon makes GTK warn on every start beside such a tray,
// so the indicators are made of a subclass that puts this icon there instead:
// the same "-panel" icon, the menu on a left or right click, and the
// indicator's title as the icon's title and tooltip.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace perivo::gtk {

// A new indicator, as app_indicator_new_with_path would make it, whose
// fallback icon is ours. Main thread; the caller owns the reference.
AppIndicator* new_tray_indicator(const std::string& id, const std::string& icon_name, const std::string& theme_dir);

}  // namespace perivo::gtk
