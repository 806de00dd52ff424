/*
 * Tests the tray menu and the items it dispatches, using an AppFixture that records window, tray
 * and event activity as JSON lines readable through lines(). build_tray_menu is read as a tree of
 * MenuEntry values, and handle_menu_event is driven by item id. Each test then checks the
 * in-memory settings, the saved settings file, the shell's window and tray state, and the emitted
 * lines. The UI language is a process-wide flag, so every test that switches it to English sets it
 * back to Korean before ending.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/session_table.hpp"
#include "app/flow_window.hpp"
#include "app/tray_menu.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/permission_helpers.hpp"

namespace perivo {
namespace {

using testing::AppFixture;

// Depth-first search that tests each entry before its children and returns the first match. The
// result is an address inside the given menu, so tests can compare it against a path such as
// menu[9].children[2].children[0]. Returns nullptr when nothing matches.
const MenuEntry* find(const Menu& menu, const std::function<bool(const MenuEntry&)>& match) {
    for (const MenuEntry& e : menu) {
        if (match(e)) return &e;
        if (const MenuEntry* inner = find(e.children, match)) return inner;
    }
    return nullptr;
}

const MenuEntry* by_id(const Menu& menu, std::string_view id) {
    return find(menu, [&](const MenuEntry& e) { return e.id == id; });
}

// Builds the same menu once in Korean and once in English. It then checks that only the item texts
// change, while the count, ids, nesting and kinds stay fixed.
TEST(TrayMenu, FollowsTheUiLanguage) {
    AppFixture f;
    set_ui_is_english(false);
    Menu korean = build_tray_menu(f.app());
    set_ui_is_english(true);
    Menu english = build_tray_menu(f.app());
    // Put the flag back to Korean, the default that later tests expect.
    set_ui_is_english(false);

    ASSERT_EQ(korean.size(), 15u);
    ASSERT_EQ(english.size(), 15u);
    EXPECT_EQ(korean[0].text, "패널 보이기 / 숨기기");
    EXPECT_EQ(english[0].text, "Show / hide panel");
    EXPECT_EQ(english[7].text, "Approve from panel (waits 30 s)");
    // These entries must read the same in both languages: the language submenu's label carries
    // both, and each language is named in its own script.
    for (const Menu* m : {&korean, &english}) {
        EXPECT_EQ((*m)[12].text, "언어 / Language");
        EXPECT_EQ(by_id(*m, "lang-ko")->text, "한국어");
        EXPECT_EQ(by_id(*m, "lang-en")->text, "English");
        EXPECT_EQ(by_id(*m, "agy-install"), &(*m)[9].children[2].children[0]);
        EXPECT_EQ((*m)[9].children[2].text, "agy (Antigravity)");
        EXPECT_EQ((*m)[14].id, "quit");
    }
    // Expected kind of each of the 15 top-level entries, in order; three separators split the menu
    // into four groups.
    const std::vector<MenuEntry::Kind> shape = {
        MenuEntry::Kind::Item,      MenuEntry::Kind::Item,      MenuEntry::Kind::Separator, MenuEntry::Kind::Item,
        MenuEntry::Kind::Item,      MenuEntry::Kind::Submenu,   MenuEntry::Kind::Check,     MenuEntry::Kind::Check,
        MenuEntry::Kind::Separator, MenuEntry::Kind::Submenu,   MenuEntry::Kind::Item,      MenuEntry::Kind::Check,
        MenuEntry::Kind::Submenu,   MenuEntry::Kind::Separator, MenuEntry::Kind::Item};
    // Streaming i labels a failure with the index of the entry that differs.
    for (std::size_t i = 0; i < shape.size(); ++i) EXPECT_EQ(english[i].kind, shape[i]) << i;
}

TEST(TrayMenu, ChecksFollowTheStoredSettings) {
    AppFixture f;
    {
        auto s = f.state().settings.lock();
        s->lang = "system";
        s->pinned = true;
        s->demo = true;
    }
    set_ui_is_english(true);  // the resolved language does not move the language checks
    const Menu menu = build_tray_menu(f.app());
    set_ui_is_english(false);
    // A stored "system" checks lang-system even though the resolved UI is English.
    EXPECT_TRUE(by_id(menu, "lang-system")->checked);
    EXPECT_FALSE(by_id(menu, "lang-en")->checked);
    EXPECT_TRUE(by_id(menu, "pin")->checked);
    EXPECT_FALSE(by_id(menu, "approve")->checked);
    EXPECT_TRUE(by_id(menu, "demo")->checked);
    // Building the menu records the ids of the pin, approve and demo check items in the app state.
    EXPECT_EQ(f.state().pin_item.copy(), "pin");
    EXPECT_EQ(f.state().approve_item.copy(), "approve");
    EXPECT_EQ(f.state().demo_item.copy(), "demo");
}

// The panel starts visible, so the first toggle hides it. The second toggle shows it again without
// taking focus.
TEST(TrayMenu, ToggleShowsAndHidesThePanel) {
    AppFixture f;
    handle_menu_event(f.app(), "toggle");
    EXPECT_FALSE(f.shell().window("panel")->visible);
    handle_menu_event(f.app(), "toggle");
    EXPECT_TRUE(f.shell().window("panel")->visible);
    EXPECT_FALSE(f.shell().window("panel")->focused);
    handle_menu_event(f.app(), "lang-");  // not an item: nothing happens
    EXPECT_TRUE(f.shell().window("panel")->visible);
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

using testing::AppFixture;

// True only when some recorded line equals the given text exactly.
bool has_line(AppFixture& f, const std::string& line) {
    const auto lines = f.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MenuItems, EdgeAndHeightItemsPlaceSaveAndTell) {
    struct Case {
        const char* id;
        bool side_right;
        double vpos;
        PhysicalPosition at;  // on the recording shell's 1920 x 1080 display, folded 58 x 240
    };
    // x is 0 on the left and 1920 - 58 = 1862 on the right. y runs linearly from 32 at vpos 0 to
    // 832 at vpos 1, so 0.5 gives 32 + 0.5 * 800 = 432.
    const Case cases[] = {
        {"left", false, 0.5, {0, 432}},          {"right", true, 0.5, {1862, 432}},
        {"vpos-top", true, 0.0, {1862, 32}},     {"vpos-mid", true, 0.5, {1862, 432}},
        {"vpos-bottom", true, 1.0, {1862, 832}},
    };
    for (const auto& c : cases) {
        AppFixture f;
        handle_menu_event(f.app(), c.id);
        // Each item must change the live settings, move the panel, write the settings file, and
        // end by emitting status-changed.
        const PanelState s = f.state().settings.copy();
        EXPECT_EQ(s.side_right, c.side_right) << c.id;
        EXPECT_EQ(s.vpos, c.vpos) << c.id;
        EXPECT_EQ(f.shell().window("panel")->position, c.at) << c.id;
        const PanelState saved = f.saved_settings();
        EXPECT_EQ(saved.side_right, c.side_right) << c.id;
        EXPECT_EQ(saved.vpos, c.vpos) << c.id;
        EXPECT_EQ(f.lines().back(), "{\"event\":\"status-changed\",\"payload\":null}") << c.id;
    }
}

TEST(MenuItems, PinTwiceReturnsAndSavesEachTime) {
    AppFixture f;
    // The tray has to exist for the check state to be pushed to it. Clearing the lines leaves only
    // those produced by the two pin events.
    ASSERT_TRUE(f.shell().tray_create("main", tray_icon(), build_tray_menu(f.app())).ok());
    f.clear_lines();
    handle_menu_event(f.app(), "pin");
    EXPECT_TRUE(f.saved_settings().pinned);
    EXPECT_TRUE(has_line(f, "{\"check\":\"pin\",\"checked\":true}"));
    handle_menu_event(f.app(), "pin");
    EXPECT_FALSE(f.saved_settings().pinned);
    EXPECT_TRUE(has_line(f, "{\"check\":\"pin\",\"checked\":false}"));
    // Unpinning also leaves the panel not expanded.
    EXPECT_FALSE(f.state().settings.copy().expanded);
}

TEST(MenuItems, GuideShowsThePanelWithTheGuide) {
    AppFixture f;
    // Onboarding is marked done and the panel hidden, so the guide item must clear the flag, save
    // it, and show the panel unfocused.
    f.state().settings.lock()->onboarded = true;
    ASSERT_TRUE(f.shell().window_hide("panel").ok());
    handle_menu_event(f.app(), "guide");
    EXPECT_FALSE(f.saved_settings().onboarded);
    EXPECT_TRUE(f.shell().window("panel")->visible);
    EXPECT_FALSE(f.shell().window("panel")->focused);
}

TEST(MenuItems, DemoHidesTheRealCountsUntilTurnedOff) {
    AppFixture f;
    ASSERT_TRUE(f.shell().tray_create("main", tray_icon(), build_tray_menu(f.app())).ok());
    handle_menu_event(f.app(), "demo");
    EXPECT_TRUE(f.state().settings.copy().demo);
    // While demo is on, the tray title shows sample counts. The setting is never written to the
    // settings file.
    EXPECT_EQ(f.shell().tray_title(), "\u25CF2 \u26A01");
    EXPECT_FALSE(f.settings_file_exists()) << "demo mode is not saved";
    f.clear_lines();
    handle_menu_event(f.app(), "demo");
    EXPECT_FALSE(f.state().settings.copy().demo);
    // Turning demo off re-sends the real, empty session list and clears the tray title.
    EXPECT_TRUE(has_line(f, "{\"event\":\"sessions\",\"payload\":[]}"));
    EXPECT_EQ(f.shell().tray_title(), std::nullopt);
}

TEST(MenuItems, LanguageItemRelabelsEverything) {
    AppFixture f;
    set_ui_is_english(false);
    ASSERT_TRUE(f.shell().tray_create("main", tray_icon(), build_tray_menu(f.app())).ok());
    // The flow window is opened while Korean, so the relabel can be seen in its title.
    ASSERT_TRUE(open_flow_window(f.app(), std::nullopt).ok());
    EXPECT_EQ(f.shell().window("flow")->description.title, "Perivo \u2014 흐름 보기");
    {
        auto core = f.engine().core->lock();
        TerminalContext term;
        term.program = "vscode";  // a label that has two languages
        (void)apply_hook_event(*core, Json{{"session_id", "s"}, {"hook_event_name", "SessionStart"}}, term, 1);
    }
    // The session's environment label is captured in Korean, to be compared after switching.
    const std::string korean_label = f.engine().core->lock()->sessions.at("s").env.label;

    // One language item must relabel the tray menu, the open flow window and existing session
    // labels, save "en", and finish with status-changed.
    handle_menu_event(f.app(), "lang-en");
    EXPECT_TRUE(ui_is_english());
    EXPECT_EQ(f.saved_settings().lang, "en");
    EXPECT_EQ(f.shell().tray_menu()[0].text, "Show / hide panel");
    EXPECT_EQ(f.shell().window("flow")->description.title, "Perivo \u2014 Flow");
    EXPECT_NE(f.engine().core->lock()->sessions.at("s").env.label, korean_label);
    EXPECT_EQ(f.lines().back(), "{\"event\":\"status-changed\",\"payload\":null}");
    set_ui_is_english(false);
}

// The first open creates the window at its fixed size, focused, with the target stored and no
// flow-select event. A later open with a target emits flow-select and unminimizes. An open with no
// target keeps the stored one and emits nothing.
TEST(FlowWindow, CreatedOnceThenBroughtForward) {
    AppFixture f;
    set_ui_is_english(true);
    ASSERT_TRUE(open_flow_window(f.app(), std::string("s1")).ok());
    auto flow = f.shell().window("flow");
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->description.title, "Perivo \u2014 Flow");
    EXPECT_EQ(flow->description.width, 900);
    EXPECT_EQ(flow->description.height, 640);
    EXPECT_EQ(flow->description.min_width, 560);
    EXPECT_EQ(flow->description.min_height, 420);
    EXPECT_TRUE(flow->description.dark);
    EXPECT_TRUE(flow->focused);
    EXPECT_EQ(f.state().flow_target.copy(), "s1");
    EXPECT_FALSE(has_line(f, "{\"event\":\"flow-select\",\"payload\":\"s1\"}"));

    ASSERT_TRUE(open_flow_window(f.app(), std::string("s2")).ok());
    EXPECT_TRUE(has_line(f, "{\"event\":\"flow-select\",\"payload\":\"s2\"}"));
    EXPECT_TRUE(has_line(f, "{\"window\":\"flow\",\"op\":\"unminimize\"}"));
    f.clear_lines();
    ASSERT_TRUE(open_flow_window(f.app(), std::nullopt).ok());
    EXPECT_EQ(f.state().flow_target.copy(), "s2");
    for (const auto& l : f.lines()) EXPECT_EQ(l.find("flow-select"), std::string::npos);
    set_ui_is_english(false);
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

using testing::AppFixture;
using testing::hold_request;

// Approval off and demo mode on both send every held request, answered ones
// too, back to the terminal; the pages then see the list without them.
TEST(MenuItems, ApprovalOffAndDemoOnReleaseEveryHeldRequest) {
    // Each item runs in a fresh fixture with approval turned on, so both paths start from the same
    // held requests.
    for (const char* item : {"approve", "demo"}) {
        AppFixture f;
        f.state().settings.lock()->approve = true;
        ASSERT_TRUE(f.shell().tray_create("main", tray_icon(), build_tray_menu(f.app())).ok());
        auto waiting = hold_request(*f.engine().permissions->lock(), "p1-1", R"({"tool_name":"Bash"})");
        auto answered = hold_request(*f.engine().permissions->lock(), "p1-2", R"({"tool_name":"Bash"})");
        // Answering p1-2 leaves one request still waiting and one answered but still held.
        ASSERT_TRUE(f.engine().answer_permission("p1-2", {Decision::Kind::Allow, 0, {}}));
        f.clear_lines();

        handle_menu_event(f.app(), item);
        EXPECT_TRUE(f.engine().permissions->lock()->requests.empty()) << item;
        EXPECT_TRUE(f.engine().permissions->lock()->answeredIds.empty()) << item;
        // The waiting request gets only the terminal decision. The answered one first receives its
        // Allow, then the terminal decision.
        EXPECT_EQ(waiting.try_receive(), Decision::terminal()) << item;
        EXPECT_EQ(answered.try_receive(), (Decision{Decision::Kind::Allow, 0, {}})) << item;
        EXPECT_EQ(answered.try_receive(), Decision::terminal()) << item;
        if (std::string(item) == "approve") {
            EXPECT_FALSE(f.state().settings.copy().approve);
            EXPECT_FALSE(by_id(f.shell().tray_menu(), "approve")->checked);
            EXPECT_TRUE(has_line(f, "{\"event\":\"permissions\",\"payload\":[]}"));
        } else {
            // The sample screen stands in; the real list comes back when demo ends.
            EXPECT_FALSE(has_line(f, "{\"event\":\"permissions\",\"payload\":[]}"));
            // Ending demo is what finally emits the real, now empty, permissions list.
            handle_menu_event(f.app(), "demo");
            EXPECT_TRUE(has_line(f, "{\"event\":\"permissions\",\"payload\":[]}"));
        }
    }
}

// Turning approval on keeps the already held request untouched, delivers nothing to it, and saves
// the setting.
TEST(MenuItems, ApprovalOnHoldsNothingBack) {
    AppFixture f;
    auto held = hold_request(*f.engine().permissions->lock(), "p1-1", R"({"tool_name":"Bash"})");
    apply_approve(f.app(), true);
    EXPECT_EQ(f.engine().permissions->lock()->requests.size(), 1u);
    EXPECT_EQ(held.try_receive(), std::nullopt);
    EXPECT_TRUE(f.saved_settings().approve);
}

}  // namespace
}  // namespace perivo
