#include "shell/tray_menu.hpp"

#include "shell/ui_language.hpp"

namespace perivo {

namespace {

std::string text(std::string_view english, std::string_view korean) { return std::string(localized(english, korean)); }

}  // namespace

Menu build_tray_menu(App app) {
    PanelState settings = app.state.settings.copy();

    MenuEntry pin = MenuEntry::check("pin", text("Keep panel expanded", "항상 펼친 상태로 고정"), settings.pinned);
    *app.state.pin_item.lock() = pin.id;
    MenuEntry approve =
        MenuEntry::check("approve", text("Approve from panel (waits 30 s)", "패널에서 승인 (30초 기다림)"), settings.approve);
    *app.state.approve_item.lock() = approve.id;
    MenuEntry demo = MenuEntry::check(
        "demo", text("Demo mode (sample screen for recording)", "데모 모드 (녹화용 예시 화면)"), settings.demo);
    *app.state.demo_item.lock() = demo.id;

    const auto hook_pair = [](const char* title, const char* install_id, const char* uninstall_id) {
        return MenuEntry::submenu(title, {MenuEntry::item(install_id, text("Install", "설치")),
                                          MenuEntry::item(uninstall_id, text("Remove", "제거"))});
    };

    return {
        MenuEntry::item("toggle", text("Show / hide panel", "패널 보이기 / 숨기기")),
        MenuEntry::item("flow", text("Flow view", "흐름 보기")),
        MenuEntry::separator(),
        MenuEntry::item("left", text("Dock to left edge", "왼쪽 가장자리에 붙이기")),
        MenuEntry::item("right", text("Dock to right edge", "오른쪽 가장자리에 붙이기")),
        MenuEntry::submenu(text("Vertical position", "세로 위치"),
                           {MenuEntry::item("vpos-top", text("Top", "위")),
                            MenuEntry::item("vpos-mid", text("Middle", "가운데")),
                            MenuEntry::item("vpos-bottom", text("Bottom", "아래"))}),
        std::move(pin),
        std::move(approve),
        MenuEntry::separator(),
        MenuEntry::submenu(text("Agent hooks", "에이전트 hook"),
                           {hook_pair("Claude Code", "install", "uninstall"),
                            hook_pair("Codex", "codex-install", "codex-uninstall"),
                            hook_pair("agy (Antigravity)", "agy-install", "agy-uninstall")}),
        MenuEntry::item("guide", text("Show setup guide again", "처음 안내 다시 보기")),
        std::move(demo),
        MenuEntry::submenu("언어 / Language",
                           {MenuEntry::check("lang-system", text("Follow system", "시스템 설정 따르기"),
                                             settings.lang == "system"),
                            MenuEntry::check("lang-ko", "한국어", settings.lang == "ko"),
                            MenuEntry::check("lang-en", "English", settings.lang == "en")}),
        MenuEntry::separator(),
        MenuEntry::item("quit", text("Quit", "종료")),
    };
}

void handle_menu_event(App app, const std::string& id) {
    if (id == "quit") {
        app.shell.exit(0);
    } else if (id == "toggle") {
        if (!app.shell.window_exists("panel")) return;
        const auto visible = app.shell.window_is_visible("panel");
        if (visible.ok() && *visible) {
            (void)app.shell.window_hide("panel");
        } else {
            (void)app.shell.window_show("panel");
        }
    }
}

}  // namespace perivo
