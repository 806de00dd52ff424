#include "shell/tray_menu.hpp"

#include "engine/permission_store.hpp"
#include "engine/session_broadcast.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/hook_script.hpp"
#include "shell/flow_window.hpp"
#include "shell/panel_placement.hpp"
#include "base/ui_language.hpp"
#include "shell/page_events.hpp"
#include "base/debug_log.hpp"

namespace perivo {

namespace {

std::string text(std::string_view english, std::string_view korean) { return std::string(localized(english, korean)); }

// The installers' result, success or failure alike, in a notification; a
// failure on standard error too, where it stays when notifications don't show.
void report_hook_change(App app, std::string_view agent, bool install, const Result<std::string, Error>& result) {
    if (!result.ok()) report_hook_change_failure(agent, install, result.error());
    app.shell.notify("Perivo", result.ok() ? result.value() : result.error().text());
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

void set_check(App app, Guarded<std::optional<std::string>>& slot, bool checked) {
    auto item = slot.lock();
    if (*item) log_dropped("menu_set_checked", app.shell.menu_set_checked(**item, checked));
}

}  // namespace

Menu build_tray_menu(App app) {
    PanelState settings = app.state.settings.copy();

    MenuEntry pin = MenuEntry::check("pin", text("Keep panel expanded", "항상 펼친 상태로 고정"), settings.pinned);
    *app.state.pin_item.lock() = pin.id;
    MenuEntry approve = MenuEntry::check(
        "approve", text("Approve from panel (waits 30 s)", "패널에서 승인 (30초 기다림)"), settings.approve);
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
        MenuEntry::submenu(
            text("Vertical position", "세로 위치"),
            {MenuEntry::item("vpos-top", text("Top", "위")), MenuEntry::item("vpos-mid", text("Middle", "가운데")),
             MenuEntry::item("vpos-bottom", text("Bottom", "아래"))}),
        std::move(pin),
        std::move(approve),
        MenuEntry::separator(),
        MenuEntry::submenu(
            text("Agent hooks", "에이전트 hook"),
            {hook_pair("Claude Code", "install", "uninstall"), hook_pair("Codex", "codex-install", "codex-uninstall"),
             hook_pair("agy (Antigravity)", "agy-install", "agy-uninstall")}),
        MenuEntry::item("guide", text("Show setup guide again", "처음 안내 다시 보기")),
        std::move(demo),
        MenuEntry::submenu(
            "언어 / Language",
            {MenuEntry::check("lang-system", text("Follow system", "시스템 설정 따르기"), settings.lang == "system"),
             MenuEntry::check("lang-ko", "한국어", settings.lang == "ko"),
             MenuEntry::check("lang-en", "English", settings.lang == "en")}),
        MenuEntry::separator(),
        MenuEntry::item("quit", text("Quit", "종료")),
    };
}

bool english_for_setting(const std::string& setting) {
    const std::string system = setting == "system" ? read_system_languages() : std::string();
    return resolve_ui_language(setting, system) == "en";
}

void apply_onboarded(App app, bool done) {
    change_settings(app.state, [&](PanelState& s) { s.onboarded = done; });
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

void apply_pinned(App app, bool pinned) {
    change_settings(app.state, [&](PanelState& s) { s.pinned = pinned; });
    set_check(app, app.state.pin_item, pinned);
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

void apply_approve(App app, bool on) {
    change_settings(app.state, [&](PanelState& s) {
        s.approve = on;
        // Turning approval off lets every held request fall back to its
        // terminal at once. Settings before store: the one nesting of the two.
        if (!on) app.engine().release_held_permissions();
    });
    emit_permissions(app.engine());
    set_check(app, app.state.approve_item, on);
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

namespace {

void toggle_panel(App app) {
    if (!app.shell.window_exists("panel")) return;
    const auto visible = app.shell.window_is_visible("panel");
    if (visible.ok() && *visible) {
        log_dropped("window_hide", app.shell.window_hide("panel"));
    } else {
        log_dropped("window_show", app.shell.window_show("panel"));
    }
}

// left, right and the vpos items: the panel moves at once; the page is told
// before the settings lock is released, so it reads the new place.
void dock(App app, const std::string& id) {
    change_settings(app.state, [&](PanelState& s) {
        if (id == "left" || id == "right") {
            s.side_right = id == "right";
        } else {
            s.vpos = id == "vpos-top" ? 0.0 : id == "vpos-mid" ? 0.5 : 1.0;
        }
        if (app.shell.window_exists("panel")) place_panel(app.shell, "panel", s);
        app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
    });
}

void toggle_demo(App app) {
    const bool on = !app.state.settings.copy().demo;
    app.state.settings.lock()->demo = on;
    // Held requests would be hidden behind the sample screen: they go
    // back to their terminals.
    if (on) app.engine().release_held_permissions();
    set_check(app, app.state.demo_item, on);
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
    if (on) {
        // The sample screen's counts; the real ones stay hidden meanwhile.
        if (app.shell.tray_exists("main"))
            log_dropped("tray_set_title", app.shell.tray_set_title("main", "\u25CF2 \u26A01"));
    } else {
        broadcast_sessions(app.engine());
        emit_permissions(app.engine());
    }
}

void set_language(App app, const std::string& id) {
    const std::string setting = id.substr(5);
    change_settings(app.state, [&](PanelState& s) { s.lang = setting; });
    set_ui_is_english(english_for_setting(setting));
    app.engine().language_changed();
    if (app.shell.tray_exists("main"))
        log_dropped("tray_set_menu", app.shell.tray_set_menu("main", build_tray_menu(app)));
    if (app.shell.window_exists("flow"))
        log_dropped("window_set_title", app.shell.window_set_title("flow", flow_window_title()));
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

// install/uninstall (Claude Code, after writing the hook script) and
// codex-/agy- install/uninstall; the result in a notification.
void change_hooks(App app, const std::string& id) {
    if (id == "install" || id == "uninstall") {
        const Status script = id == "install" ? write_hook_script() : ok_status();
        report_hook_change(app, "claude", id == "install", apply_claude_hooks(script, id == "install"));
        return;
    }
    const auto dash = id.find('-');
    const std::string agent = id.substr(0, dash);
    const bool install = id.substr(dash + 1) == "install";
    report_hook_change(app, agent, install, update_agent_hooks(agent, install));
}

struct MenuItem {
    std::string_view id;
    void (*run)(App, const std::string& id);
};

// Every item of the status-bar menu, listed once (build_tray_menu lays them
// out). Each runs on the main thread.
constexpr MenuItem kMenuItems[] = {
    // Ends the program.
    {"quit", [](App a, const std::string&) { a.shell.exit(0); }},
    // Shows the panel when it is hidden, hides it when shown.
    {"toggle", [](App a, const std::string&) { toggle_panel(a); }},
    // Opens or raises the flow window on the newest session.
    {"flow", [](App a, const std::string&) { log_dropped("open_flow_window", open_flow_window(a, std::nullopt)); }},
    // Dock to an edge, or to the top, middle or bottom of it; saved.
    {"left", dock},
    {"right", dock},
    {"vpos-top", dock},
    {"vpos-mid", dock},
    {"vpos-bottom", dock},
    // Keep the panel expanded (a check item); saved.
    {"pin", [](App a, const std::string&) { apply_pinned(a, !a.state.settings.copy().pinned); }},
    // "Approve from panel" (a check item); saved.
    {"approve", [](App a, const std::string&) { apply_approve(a, !a.state.settings.copy().approve); }},
    // Shows the setup guide again in the panel.
    {"guide",
     [](App a, const std::string&) {
         apply_onboarded(a, false);
         if (a.shell.window_exists("panel")) log_dropped("window_show", a.shell.window_show("panel"));
     }},
    // Demo mode (a check item, not saved): the pages show sample data.
    {"demo", [](App a, const std::string&) { toggle_demo(a); }},
    // The agents' hooks, installed or removed.
    {"install", change_hooks},
    {"uninstall", change_hooks},
    {"codex-install", change_hooks},
    {"codex-uninstall", change_hooks},
    {"agy-install", change_hooks},
    {"agy-uninstall", change_hooks},
    // The UI language: saved, and every native text follows at once.
    {"lang-system", set_language},
    {"lang-ko", set_language},
    {"lang-en", set_language},
};

}  // namespace

void handle_menu_event(App app, const std::string& id) {
    for (const MenuItem& item : kMenuItems) {
        if (item.id == id) return item.run(app, id);
    }
}

}  // namespace perivo
