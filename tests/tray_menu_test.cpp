#include <gtest/gtest.h>

#include <functional>

#include "shell/tray_menu.hpp"
#include "shell/ui_language.hpp"
#include "support/app_fixture.hpp"

namespace perivo {
namespace {

using testing::AppFixture;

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

TEST(TrayMenu, FollowsTheUiLanguage) {
    AppFixture f;
    set_ui_is_english(false);
    Menu korean = build_tray_menu(f.app());
    set_ui_is_english(true);
    Menu english = build_tray_menu(f.app());
    set_ui_is_english(false);

    ASSERT_EQ(korean.size(), 15u);
    ASSERT_EQ(english.size(), 15u);
    EXPECT_EQ(korean[0].text, "패널 보이기 / 숨기기");
    EXPECT_EQ(english[0].text, "Show / hide panel");
    EXPECT_EQ(english[7].text, "Approve from panel (waits 30 s)");
    for (const Menu* m : {&korean, &english}) {
        EXPECT_EQ((*m)[12].text, "언어 / Language");
        EXPECT_EQ(by_id(*m, "lang-ko")->text, "한국어");
        EXPECT_EQ(by_id(*m, "lang-en")->text, "English");
        EXPECT_EQ(by_id(*m, "agy-install"), &(*m)[9].children[2].children[0]);
        EXPECT_EQ((*m)[9].children[2].text, "agy (Antigravity)");
        EXPECT_EQ((*m)[14].id, "quit");
    }
    const std::vector<MenuEntry::Kind> shape = {
        MenuEntry::Kind::Item,  MenuEntry::Kind::Item,      MenuEntry::Kind::Separator, MenuEntry::Kind::Item,
        MenuEntry::Kind::Item,  MenuEntry::Kind::Submenu,   MenuEntry::Kind::Check,     MenuEntry::Kind::Check,
        MenuEntry::Kind::Separator, MenuEntry::Kind::Submenu, MenuEntry::Kind::Item,    MenuEntry::Kind::Check,
        MenuEntry::Kind::Submenu, MenuEntry::Kind::Separator, MenuEntry::Kind::Item};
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
    EXPECT_TRUE(by_id(menu, "lang-system")->checked);
    EXPECT_FALSE(by_id(menu, "lang-en")->checked);
    EXPECT_TRUE(by_id(menu, "pin")->checked);
    EXPECT_FALSE(by_id(menu, "approve")->checked);
    EXPECT_TRUE(by_id(menu, "demo")->checked);
    EXPECT_EQ(f.state().pin_item.copy(), "pin");
    EXPECT_EQ(f.state().approve_item.copy(), "approve");
    EXPECT_EQ(f.state().demo_item.copy(), "demo");
}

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
