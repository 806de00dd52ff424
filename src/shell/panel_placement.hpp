// Where the panel sits: a 58-pixel strip when folded, the chosen width when
// open, pressed against the left or right edge of its display at the user's
// vertical position.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/shell.hpp"
#include "shell/settings.hpp"

namespace perivo {

struct PanelGeometry {
    PhysicalSize size;
    PhysicalPosition position;
};

// The panel's size and outer position on `display` for these settings.
PanelGeometry panel_geometry(const Display& display, const PanelState& state);

// Sizes, then moves, the window `label` on the display it is on (else the
// primary one). The caller holds the settings lock. Failures are dropped.
void place_panel(Shell& shell, std::string_view label, const PanelState& state);

// One round of hover tracking: when the pointer is inside the visible panel
// and `inside` said otherwise (or the reverse), sends "hover" with the new
// value and stores it. A hidden panel or a failed query changes nothing.
void panel_hover_round(Shell& shell, bool& inside);

inline constexpr std::chrono::milliseconds kHoverRound{120};

// The hover thread: a round every kHoverRound until stopped. The shell must
// outlive the thread.
class PanelHoverTracker {
public:
    PanelHoverTracker() = default;
    ~PanelHoverTracker();  // stops
    PanelHoverTracker(const PanelHoverTracker&) = delete;
    PanelHoverTracker& operator=(const PanelHoverTracker&) = delete;

    // Starts the thread; once only, and never after stop. Throws what
    // std::thread throws when no thread can be made.
    void start(Shell& shell);
    // Ends the thread within a round's wait and joins it; harmless twice.
    void stop();

private:
    void run(Shell& shell);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace perivo
