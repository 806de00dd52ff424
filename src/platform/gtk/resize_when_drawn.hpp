// A window whose new size reaches the screen only once its page has drawn
// for that size. WebKit draws in its own process: a window that grows first
// shows, until the page's next frame arrives, the last frame at the old
// size at its top-left and nothing beside it, and one that shrinks first
// shows a slice of what it showed; the window manager moves and sizes its
// frame apart from the window, and a compositing manager shows whatever
// the window holds at the moment it draws.
//
// So while the size changes, the part of the screen the window had and is
// going to have is held still: a window of our own, unmanaged and not
// taking the pointer, shows a copy of those pixels as they were, above the
// panel. Under it the window is moved and sized for real and the page lays
// out and draws at the new size. When the page says it has drawn at that
// size (or a bounded wait is over), the copy goes and the window is painted
// in one step, with the X server held meanwhile, so that no picture of the
// screen shows the one without the other.
#pragma once

#include <gtk/gtk.h>

#include "app/shell.hpp"

namespace perivo::gtk::resize_when_drawn {

// Makes `window`'s changes of size wait for its page. Main thread, once,
// before the web view goes into it.
void follow(GtkWindow* window);

// Moves and sizes a window. A followed one that is on screen and changes
// size for its page (`for_page`: a new layout the page will draw) does it
// under a copy of the screen, until page_drawn says the page drew at the new
// size or the wait is over; so does any change while a copy is up. Any
// other change (a drag of the edge, which goes on with every frame), at once.
void set_bounds(GtkWindow* window, PhysicalPosition position, PhysicalSize size, bool for_page);

// The window's page has drawn a frame at this size (logical pixels), and
// its next frame has the top-left pixel's red (premultiplied) at `tag`.
void page_drawn(GtkWindow* window, int width, int height, int tag);

}  // namespace perivo::gtk::resize_when_drawn
