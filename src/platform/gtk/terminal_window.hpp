// Bringing another application's top-level window to the front on X11,
// through the window manager, as a pager would.
#pragma once

#include "integrations/terminal_window.hpp"

namespace perivo::gtk {

// Main thread only: it uses GDK's own connection to the X server, with X
// errors (a window that went away while it was looked at) trapped.
WindowActivation activate_terminal_window(const TerminalWindowQuery& query);

}  // namespace perivo::gtk
