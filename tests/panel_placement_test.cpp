/*
 * Checks where the panel window goes and how pointer hover over it is reported. panel_geometry is
 * a pure function from a Display (origin, size, scale) and the saved PanelState to a size and
 * position, so its tests are tables of expected pixels. The hover tests run on the app fixture's
 * shell: a window named "panel" is placed and shown, the pointer is moved with set_cursor, and the
 * hover events the shell records as JSON lines are counted. panel_hover_round is driven by hand
 * with an inside flag the caller keeps, while track_panel_hover runs on a WorkerSet thread until
 * its stop token fires.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/worker_set.hpp"
#include "app/panel_placement.hpp"
#include "support/app_fixture.hpp"

namespace perivo {
namespace {

// Builds the settings panel_geometry reads: width and height in logical pixels, and vpos from 0
// (top, as in "folded left at the top") to 1 (bottom, as in "too tall is cut, bottom").
PanelState state(bool expanded, double width, double height, double vpos, bool right) {
    PanelState s;
    s.expanded = expanded;
    s.width = width;
    s.height = height;
    s.vpos = vpos;
    s.side_right = right;
    return s;
}

TEST(PanelGeometry, FollowsSettingsOnTheDisplay) {
    struct Case {
        const char* name;
        Display display;
        PanelState settings;
        PanelGeometry expected;
    };
    // Display sizes are in physical pixels: on the 2x display a 372-wide open panel becomes 744
    // and a folded one 116 (58 at scale 1), and docked right its x is 2880 − 744 = 2136.
    const Display retina{{0, 0}, {2880, 1800}, 2.0};
    const Display laptop{{0, 0}, {1512, 982}, 1.0};
    // The expected y values fit a band 32 pixels below the top and 8 above the bottom, doubled at
    // scale 2: "middle" gives 32 + 0.5 × (1080 − 8 − 32 − 240) = 432, the 2x case 64 + 0.5 × (1800
    // − 16 − 64 − 480) = 684. On a 700-wide display the 760 asked for becomes 660 at x 40, on a
    // 300-wide one it stays at 320, and a height of 10 or NaN becomes 80.
    const Case cases[] = {
        {"open on a 2x display", retina, state(true, 372, 240, 0.5, true), {{744, 480}, {2136, 684}}},
        {"folded on a 2x display", retina, state(false, 372, 240, 0.5, true), {{116, 480}, {2764, 684}}},
        {"folded left at the top", laptop, state(false, 372, 240, 0.0, false), {{58, 240}, {0, 32}}},
        {"too tall is cut, bottom", laptop, state(false, 372, 2000, 1.0, false), {{58, 902}, {0, 72}}},
        {"open wider than the display allows",
         {{0, 0}, {700, 900}, 1.0},
         state(true, 760, 240, 0, true),
         {{660, 240}, {40, 32}}},
        {"narrow display keeps the minimum",
         {{0, 0}, {300, 900}, 1.0},
         state(true, 760, 240, 0, false),
         {{320, 240}, {0, 32}}},
        {"second display on the left",
         {{-1920, 0}, {1920, 1080}, 1.0},
         state(false, 372, 240, 0, false),
         {{58, 240}, {-1920, 32}}},
        {"height below the minimum", laptop, state(false, 372, 10, 0, false), {{58, 80}, {0, 32}}},
        {"height not a number", laptop, state(false, 372, std::nan(""), 0, false), {{58, 80}, {0, 32}}},
        {"middle", {{0, 0}, {1920, 1080}, 1.0}, state(false, 372, 240, 0.5, true), {{58, 240}, {1862, 432}}},
    };
    for (const auto& c : cases) {
        const PanelGeometry g = panel_geometry(c.display, c.settings);
        EXPECT_EQ(g.size, c.expected.size) << c.name;
        EXPECT_EQ(g.position, c.expected.position) << c.name;
    }
}

// At any scale the panel is worked out in physical pixels: it touches the
// docked edge of a display whose width is odd, and a width that is not a
// whole number of physical pixels is cut, never rounded past the edge.
TEST(PanelGeometry, TouchesTheDockedEdgeInPhysicalPixels) {
    struct Case {
        const char* name;
        Display display;
        PanelState settings;
        // Expected width and x in physical pixels; the loop also checks that the panel's right
        // edge never passes the display's.
        std::uint32_t width;
        std::int32_t x;
    };
    const Display odd2{{0, 0}, {1001, 800}, 2.0};
    const Display odd1{{0, 0}, {1001, 800}, 1.0};
    // 400.7 logical at scale 2 is 801.4 physical, cut to 801, so docked right x is 1001 − 801 =
    // 200; at scale 1 it is cut to 400 and x is 601. On the display at −1001 the same width gives
    // −1001 + 1001 − 801 = −801.
    const Case cases[] = {
        {"scale 2, folded, right", odd2, state(false, 372, 240, 0.5, true), 116, 885},
        {"scale 2, open 400.7, right", odd2, state(true, 400.7, 240, 0.5, true), 801, 200},
        {"scale 2, open 400.7, left", odd2, state(true, 400.7, 240, 0.5, false), 801, 0},
        {"scale 1, open 400.7, right", odd1, state(true, 400.7, 240, 0.5, true), 400, 601},
        {"scale 1, folded, left", odd1, state(false, 400.7, 240, 0.5, false), 58, 0},
        {"scale 2, display left of the primary",
         {{-1001, 0}, {1001, 800}, 2.0},
         state(true, 400.7, 240, 0, true),
         801,
         -801},
    };
    for (const auto& c : cases) {
        const PanelGeometry g = panel_geometry(c.display, c.settings);
        EXPECT_EQ(g.size.width, c.width) << c.name;
        EXPECT_EQ(g.position.x, c.x) << c.name;
        // Summed in 64 bits: a signed 32-bit x plus an unsigned 32-bit width would be done in
        // unsigned arithmetic, where a negative x turns into a huge value and the comparison would
        // go wrong.
        const std::int64_t right = std::int64_t{g.position.x} + g.size.width;
        EXPECT_LE(right, std::int64_t{c.display.position.x} + c.display.size.width) << c.name;
    }
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

// Panel at (100, 50), 58 × 240: inside means 100 ≤ x < 158 and 50 ≤ y < 290, so the right and
// bottom edges count as outside. Only a change of the inside state is sent, and while the panel is
// hidden the state is frozen.
TEST(PanelHover, SendsOnlyChangesWhileThePanelIsVisible) {
    testing::AppFixture f;
    ASSERT_TRUE(f.shell().window_set_position("panel", {100, 50}).ok());
    ASSERT_TRUE(f.shell().window_set_size("panel", {58, 240}).ok());
    f.clear_lines();
    struct Step {
        const char* what;
        CursorPosition pointer;
        bool visible;
        const char* sent;  // "" for nothing
    };
    const Step steps[] = {
        {"outside at start sends nothing", {10, 10}, true, ""},
        {"the left and top edges are inside", {100, 50}, true, "true"},
        {"still inside", {157.5, 289.9}, true, ""},
        {"the right edge is outside", {158, 100}, true, "false"},
        {"the bottom edge is outside", {120, 290}, true, ""},
        {"back in", {120, 100}, true, "true"},
        {"hidden with the pointer inside: frozen", {120, 100}, false, ""},
        {"hidden, pointer gone: still frozen", {0, 0}, false, ""},
        {"shown again, pointer away", {0, 0}, true, "false"},
    };
    // Carried from step to step as the tracker keeps it: the bottom-edge step sends nothing
    // because the right-edge step already reported false, and the last step sends false because
    // the state froze while true.
    bool inside = false;
    for (const auto& s : steps) {
        f.clear_lines();
        f.shell().set_cursor(s.pointer);
        ASSERT_TRUE((s.visible ? f.shell().window_show("panel") : f.shell().window_hide("panel")).ok());
        // Cleared again after the show or hide, so the window operation's own lines are not taken
        // for a hover event; only what panel_hover_round sends is checked.
        f.clear_lines();
        panel_hover_round(f.shell(), inside);
        const auto lines = f.lines();
        if (std::string(s.sent).empty()) {
            EXPECT_TRUE(lines.empty()) << s.what;
        } else {
            ASSERT_EQ(lines.size(), 1u) << s.what;
            EXPECT_EQ(lines[0], "{\"event\":\"hover\",\"payload\":" + std::string(s.sent) + "}") << s.what;
        }
    }
}

// The hover thread follows the pointer until it is stopped, and stopping
// joins it: no round runs afterwards.
TEST(PanelHover, TrackerSendsUntilStopped) {
    // The pointer starts inside the shown panel, so the tracker's first round must send "true".
    testing::AppFixture f;
    ASSERT_TRUE(f.shell().window_set_position("panel", {100, 50}).ok());
    ASSERT_TRUE(f.shell().window_set_size("panel", {58, 240}).ok());
    ASSERT_TRUE(f.shell().window_show("panel").ok());
    f.shell().set_cursor({120, 100});
    f.clear_lines();
    const auto hovered = [&f](const char* value) {
        const auto lines = f.lines();
        return std::count(lines.begin(), lines.end(), "{\"event\":\"hover\",\"payload\":" + std::string(value) + "}");
    };
    WorkerSet workers;
    ASSERT_TRUE(workers.start("hover", [&f](std::stop_token stop) { track_panel_hover(f.shell(), stop); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s so a loaded machine does not fail the test; exactly one "true" is
    // expected because the pointer does not move while the tracker runs.
    while (hovered("true") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(hovered("true"), 1);
    workers.stop_and_join();
    f.shell().set_cursor({0, 0});
    // After the join the pointer leaves; 360 ms covers three rounds at the 120 ms polling rate, so
    // any "false" means a round ran after stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(360));
    EXPECT_EQ(hovered("false"), 0) << "a round ran after stop";
}

// Where the shell counts pointer crossings, the tracker looks at the pointer
// after a crossing and otherwise once a second, not every 120 ms.
TEST(PanelHover, WaitsForCrossingsWhereTheShellCountsThem) {
    testing::AppFixture f;
    ASSERT_TRUE(f.shell().window_set_position("panel", {100, 50}).ok());
    ASSERT_TRUE(f.shell().window_set_size("panel", {58, 240}).ok());
    ASSERT_TRUE(f.shell().window_show("panel").ok());
    // Makes the fixture shell count pointer crossings, which the tracker waits on instead of
    // polling; pointer_queries counts each look at the pointer.
    f.shell().report_crossings();
    f.clear_lines();
    const auto hovered = [&f](const char* value) {
        const auto lines = f.lines();
        return std::count(lines.begin(), lines.end(), "{\"event\":\"hover\",\"payload\":" + std::string(value) + "}");
    };
    const auto wait_for = [](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    WorkerSet workers;
    ASSERT_TRUE(workers.start("hover", [&f](std::stop_token stop) { track_panel_hover(f.shell(), stop); }));
    // Waiting for the first look makes sure the tracker is running before the quiet 2.5 s are
    // timed.
    ASSERT_TRUE(wait_for([&f] { return f.shell().pointer_queries() >= 1; }));
    // Polling every 120 ms would have looked about 20 times in 2.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Once a second gives about three looks in 2.5 s; 5 leaves room for the first look and a slow
    // start.
    EXPECT_LE(f.shell().pointer_queries(), 5u);

    // The pointer enters: the crossing brings the next look at once.
    f.shell().set_cursor({120, 100});
    // Each cross() must bring a look at once; the 20 s wait below would otherwise pass only
    // through the slow look.
    f.shell().cross();
    ASSERT_TRUE(wait_for([&] { return hovered("true") == 1; }));
    f.shell().set_cursor({0, 0});
    f.shell().cross();
    ASSERT_TRUE(wait_for([&] { return hovered("false") == 1; }));
    // A crossing the shell missed is still found by the slow look.
    f.shell().set_cursor({120, 100});
    // No cross() this time: only the once-a-second look can find the pointer, and the second
    // "true" shows that it does.
    ASSERT_TRUE(wait_for([&] { return hovered("true") == 2; }));
    workers.stop_and_join();
}

}  // namespace
}  // namespace perivo
