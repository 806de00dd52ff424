// Where the panel sits: a 58-pixel strip when folded, the chosen width when
// open, pressed against the left or right edge of its display at the user's
// vertical position.
#pragma once

#include <stop_token>

#include "app/shell.hpp"
#include "app/settings.hpp"

namespace perivo {

struct PanelGeometry {
    PhysicalSize size;
    PhysicalPosition position;
};

// The panel's size and outer position on `display` for these settings.
PanelGeometry panel_geometry(const Display& display, const PanelState& state);

// How a new place reaches the screen: at once, or (a new layout of the
// page, open or folded or of a new height) once the page has drawn at it.
enum class PanelShows { AtOnce, WhenDrawn };

// Sizes, then moves, the window `label` on the display it is on (else the
// primary one). The caller holds the settings lock. Failures are dropped.
void place_panel(Shell& shell, std::string_view label, const PanelState& state, PanelShows shows = PanelShows::AtOnce);

// One round of hover tracking: when the pointer is inside the visible panel
// and `inside` said otherwise (or the reverse), sends "hover" with the new
// value and stores it. A hidden panel or a failed query changes nothing.
void panel_hover_round(Shell& shell, bool& inside);

// The hover thread's body: a round every 120 ms, until `stop` is asked for.
void track_panel_hover(Shell& shell, const std::stop_token& stop);

}  // namespace perivo
