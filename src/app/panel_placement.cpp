#include "app/panel_placement.hpp"
#include "app/page_events.hpp"
#include "base/debug_log.hpp"
#include "base/worker_set.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>

namespace perivo {

namespace {

constexpr double kFoldedWidth = 58;
constexpr double kMinOpenWidth = 320;
constexpr double kDisplayWidthReserve = 40;
constexpr double kMinHeight = 80;
constexpr double kHeightReserve = 80;
constexpr double kTopMargin = 32;
constexpr double kBottomMargin = 8;
// A round follows a crossing by this much, so the pointer passing over the
// strip and out again within it opens nothing.
constexpr std::chrono::milliseconds kHoverPeriod{120};
// How often the pointer is looked at when no crossing came.
constexpr std::chrono::milliseconds kHoverRecheck{1000};

std::int32_t to_px(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The arithmetic is done on 32-bit integers and wraps like them, so that
// absurd displays give absurd numbers rather than undefined behaviour.
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

PanelGeometry panel_geometry(const Display& display, const PanelState& state) {
    const auto dw = static_cast<std::int32_t>(display.size.width);
    const auto dh = static_cast<std::int32_t>(display.size.height);
    const double s = display.scale;

    const double w =
        state.expanded ? std::min(state.width, std::max(kMinOpenWidth, dw / s - kDisplayWidthReserve)) : kFoldedWidth;
    const std::int32_t W = to_px(w * s);
    const double height = std::isnan(state.height) ? kMinHeight : std::max(state.height, kMinHeight);
    const std::int32_t H = to_px(std::min(height * s, static_cast<double>(wrap_sub(dh, to_px(kHeightReserve * s)))));
    const std::int32_t T = to_px(kTopMargin * s);
    const std::int32_t B = to_px(kBottomMargin * s);
    std::int32_t F = wrap_sub(dh, wrap_add(wrap_add(B, T), H));
    if (F <= 0) F = 0;

    const std::int32_t x = state.side_right ? wrap_sub(wrap_add(display.position.x, dw), W) : display.position.x;
    const double share = F * std::clamp(state.vpos, 0.0, 1.0);
    const std::int32_t y = wrap_add(wrap_add(display.position.y, T), std::isnan(share) ? 0 : to_px(share));

    return {{static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)}, {x, y}};
}

void panel_hover_round(Shell& shell, bool& inside) {
    if (!shell.window_exists("panel")) return;
    const auto seen = shell.window_under_pointer("panel");
    if (!seen.ok() || !seen->visible) return;
    const PhysicalPosition& position = seen->position;
    const CursorPosition& pointer = seen->pointer;
    const double right = wrap_add(position.x, static_cast<std::int32_t>(seen->size.width));
    const double bottom = wrap_add(position.y, static_cast<std::int32_t>(seen->size.height));
    const bool now_inside =
        pointer.x >= position.x && pointer.y >= position.y && pointer.x < right && pointer.y < bottom;
    if (now_inside != inside) shell.emit_event(page_event::kHover, Json(now_inside));
    inside = now_inside;
}

void track_panel_hover(Shell& shell, const std::stop_token& stop) {
    bool inside = false;
    while (sleep_unless_stopped(stop, kHoverPeriod)) {
        // Read before the round: a crossing during it wakes the next one.
        const auto seen = shell.pointer_crossings();
        try {
            panel_hover_round(shell, inside);
        } catch (...) {
            log_caught("panel_placement");
            // A failed round is skipped like a failed query.
        }
        // Where the shell counts crossings, the pointer has not entered or
        // left the panel until one comes; the slow look catches one it missed.
        if (seen && !shell.wait_pointer_crossing(*seen, kHoverRecheck, stop)) return;
    }
}

void place_panel(Shell& shell, std::string_view label, const PanelState& state, PanelShows shows) {
    std::optional<Display> display;
    if (auto current = shell.window_current_display(label); current.ok()) display = *current;
    if (!display) {
        if (auto primary = shell.primary_display(); primary.ok()) display = *primary;
    }
    if (!display) return;
    const PanelGeometry g = panel_geometry(*display, state);
    // Moved and sized together: opening at the right edge moves the window
    // left as it grows, and either change alone would show the rail away
    // from the edge, or the open panel where the rail belongs.
    if (shows == PanelShows::WhenDrawn) {
        log_dropped("window_set_bounds_when_drawn", shell.window_set_bounds_when_drawn(label, g.position, g.size));
    } else {
        log_dropped("window_set_bounds", shell.window_set_bounds(label, g.position, g.size));
    }
}

}  // namespace perivo
