// Bringing another application's top-level window to the front on X11,
// through the window manager, as a pager would; and the keyboard of a window
// that does not take it from the user's window.
#pragma once

#include <gtk/gtk.h>

#include "integrations/terminal_window_lookup.hpp"

namespace perivo::gtk {

// Main thread only: it uses GDK's own connection to the X server, with X
// errors (a window that went away while it was looked at) trapped.
WindowActivation activate_terminal_window(const TerminalWindowQuery& query);

// Main thread, before the window is shown: the window manager is told the
// window takes no input (WM_HINTS input false, no WM_TAKE_FOCUS), so a click
// acts in it and typing stays with the user's window.
void refuse_keyboard(GtkWindow* window);

// Main thread, for a window made with refuse_keyboard (others are left as
// they are): `wanted` takes the keyboard from the window that has it now, and
// false gives it back to that window, when it is still shown and the keyboard
// has not gone elsewhere meanwhile.
void want_keyboard(GtkWindow* window, bool wanted);

}  // namespace perivo::gtk
