#include "app/tray_menu.hpp"

#include "engine/permission_store.hpp"
#include "engine/session_broadcast.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/hook_script.hpp"
#include "app/flow_window.hpp"
#include "app/panel_placement.hpp"
#include "base/ui_language.hpp"
#include "app/page_events.hpp"
#include "base/debug_log.hpp"

#include <span>
#include <vector>

namespace perivo {

namespace {

std::string text(std::string_view english, std::string_view korean) { return std::string(localized(english, korean)); }

void set_check(App app, Guarded<std::optional<std::string>>& slot, bool checked) {
    auto item = slot.lock();
    if (*item) log_dropped("menu_set_checked", app.shell.menu_set_checked(**item, checked));
}

}  // namespace

bool english_for_setting(const std::string& setting) {
    return resolve_ui_language(setting, setting == "system" ? system_languages() : std::vector<std::string>()) == "en";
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

// The edge and vertical-place items: the panel moves at once; the page is
// told before the settings lock is released, so it reads the new place.
void dock(App app, void (*place)(PanelState&)) {
    change_settings(app.state, [&](PanelState& s) {
        place(s);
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

void set_language(App app, const std::string& setting) {
    change_settings(app.state, [&](PanelState& s) { s.lang = setting; });
    set_ui_is_english(english_for_setting(setting));
    app.engine().language_changed();
    if (app.shell.tray_exists("main"))
        log_dropped("tray_set_menu", app.shell.tray_set_menu("main", build_tray_menu(app)));
    if (app.shell.window_exists("flow"))
        log_dropped("window_set_title", app.shell.window_set_title("flow", flow_window_title()));
    app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
}

// Installs or removes the hooks of `agent` (Claude Code's after writing the
// hook script) off the main thread; the result, success or failure alike, in
// a notification, and a failure on standard error too, where it stays when
// notifications don't show.
void change_hooks(App app, std::string agent, bool install) {
    app.state.hook_files.change(
        app,
        [agent, install]() -> HookChangeOutcome {
            auto result = agent == "claude" ? apply_claude_hooks(install ? write_hook_script() : ok_status(), install)
                                            : update_agent_hooks(agent, install);
            if (!result.ok()) report_hook_change_failure(agent, install, result.error());
            return {std::move(result), true};
        },
        [app](const HookChangeOutcome& outcome) {
            app.shell.notify("Perivo", outcome.result.ok() ? outcome.result.value() : user_text(outcome.result.error()));
            app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
        });
}

// A row of the menu's table: an item, a check item, a separator, or the start
// or end of a submenu.
struct MenuRow {
    enum class Kind { Item, Check, Separator, Submenu, End };
    Kind kind = Kind::Item;
    std::string_view id{};
    std::string_view english{};
    std::string_view korean{};  // empty: the same text in both languages
    void (*run)(App) = nullptr;
    // Check items: whether ticked, and where the program keeps the item's id
    // to tick it again later (none for items the whole menu is rebuilt for).
    bool (*checked)(const PanelState&) = nullptr;
    Guarded<std::optional<std::string>> AppState::*slot = nullptr;

    std::string text() const { return korean.empty() ? std::string(english) : perivo::text(english, korean); }
};

constexpr MenuRow item(std::string_view id, std::string_view english, std::string_view korean, void (*run)(App)) {
    return {MenuRow::Kind::Item, id, english, korean, run};
}
constexpr MenuRow check(std::string_view id, std::string_view english, std::string_view korean, void (*run)(App),
                        bool (*checked)(const PanelState&), Guarded<std::optional<std::string>> AppState::*slot = nullptr) {
    return {MenuRow::Kind::Check, id, english, korean, run, checked, slot};
}
constexpr MenuRow separator() { return {MenuRow::Kind::Separator}; }
constexpr MenuRow submenu(std::string_view english, std::string_view korean = {}) {
    return {MenuRow::Kind::Submenu, {}, english, korean};
}
constexpr MenuRow end() { return {MenuRow::Kind::End}; }

// Every item of the status-bar menu, listed once, in the order shown; each
// runs on the main thread.
constexpr MenuRow kMenu[] = {
    // Shows the panel when it is hidden, hides it when shown.
    item("toggle", "Show / hide panel", "패널 보이기 / 숨기기", toggle_panel),
    // Opens or raises the flow window on the newest session.
    item("flow", "Flow view", "흐름 보기",
         [](App a) { log_dropped("open_flow_window", open_flow_window(a, std::nullopt)); }),
    separator(),
    // Dock to an edge, or to the top, middle or bottom of it; saved.
    item("left", "Dock to left edge", "왼쪽 가장자리에 붙이기",
         [](App a) { dock(a, [](PanelState& s) { s.side_right = false; }); }),
    item("right", "Dock to right edge", "오른쪽 가장자리에 붙이기",
         [](App a) { dock(a, [](PanelState& s) { s.side_right = true; }); }),
    submenu("Vertical position", "세로 위치"),
        item("vpos-top", "Top", "위", [](App a) { dock(a, [](PanelState& s) { s.vpos = 0.0; }); }),
        item("vpos-mid", "Middle", "가운데", [](App a) { dock(a, [](PanelState& s) { s.vpos = 0.5; }); }),
        item("vpos-bottom", "Bottom", "아래", [](App a) { dock(a, [](PanelState& s) { s.vpos = 1.0; }); }),
    end(),
    // Keep the panel expanded; saved.
    check("pin", "Keep panel expanded", "항상 펼친 상태로 고정",
          [](App a) { apply_pinned(a, !a.state.settings.copy().pinned); },
          [](const PanelState& s) { return s.pinned; }, &AppState::pin_item),
    // "Approve from panel"; saved.
    check("approve", "Approve from panel (waits 30 s)", "패널에서 승인 (30초 기다림)",
          [](App a) { apply_approve(a, !a.state.settings.copy().approve); },
          [](const PanelState& s) { return s.approve; }, &AppState::approve_item),
    separator(),
    // The agents' hooks, installed or removed.
    submenu("Agent hooks", "에이전트 hook"),
        submenu("Claude Code"),
            item("install", "Install", "설치", [](App a) { change_hooks(a, "claude", true); }),
            item("uninstall", "Remove", "제거", [](App a) { change_hooks(a, "claude", false); }),
        end(),
        submenu("Codex"),
            item("codex-install", "Install", "설치", [](App a) { change_hooks(a, "codex", true); }),
            item("codex-uninstall", "Remove", "제거", [](App a) { change_hooks(a, "codex", false); }),
        end(),
        submenu("agy (Antigravity)"),
            item("agy-install", "Install", "설치", [](App a) { change_hooks(a, "agy", true); }),
            item("agy-uninstall", "Remove", "제거", [](App a) { change_hooks(a, "agy", false); }),
        end(),
    end(),
    // Shows the setup guide again in the panel.
    item("guide", "Show setup guide again", "처음 안내 다시 보기",
         [](App a) {
             apply_onboarded(a, false);
             if (a.shell.window_exists("panel")) log_dropped("window_show", a.shell.window_show("panel"));
         }),
    // Demo mode (not saved): the pages show sample data.
    check("demo", "Demo mode (sample screen for recording)", "데모 모드 (녹화용 예시 화면)", toggle_demo,
          [](const PanelState& s) { return s.demo; }, &AppState::demo_item),
    // The UI language: saved, and every native text follows at once.
    submenu("언어 / Language"),
        check("lang-system", "Follow system", "시스템 설정 따르기", [](App a) { set_language(a, "system"); },
              [](const PanelState& s) { return s.lang == "system"; }),
        check("lang-ko", "한국어", {}, [](App a) { set_language(a, "ko"); },
              [](const PanelState& s) { return s.lang == "ko"; }),
        check("lang-en", "English", {}, [](App a) { set_language(a, "en"); },
              [](const PanelState& s) { return s.lang == "en"; }),
    end(),
    separator(),
    // Ends the program, once a change of hook files under way is made and told.
    item("quit", "Quit", "종료", [](App a) { a.state.hook_files.exit_when_done(a, 0); }),
};

// Every submenu ends, none ends twice, and no id is used twice: checked by
// the compiler, so a wrong table never builds.
constexpr bool well_formed(std::span<const MenuRow> rows) {
    int depth = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == MenuRow::Kind::Submenu) ++depth;
        if (rows[i].kind == MenuRow::Kind::End && --depth < 0) return false;
        if (!rows[i].run) continue;
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j].run && rows[j].id == rows[i].id) return false;
        }
    }
    return depth == 0;
}
static_assert(well_formed(kMenu));

}  // namespace

Menu build_tray_menu(App app) {
    const PanelState settings = app.state.settings.copy();
    // The menus being filled, innermost last, and the titles of the open submenus.
    std::vector<Menu> open(1);
    std::vector<std::string> titles;
    for (const MenuRow& row : kMenu) {
        switch (row.kind) {
            case MenuRow::Kind::Item:
                open.back().push_back(MenuEntry::item(std::string(row.id), row.text()));
                break;
            case MenuRow::Kind::Check:
                open.back().push_back(MenuEntry::check(std::string(row.id), row.text(), row.checked(settings)));
                if (row.slot) *(app.state.*row.slot).lock() = open.back().back().id;
                break;
            case MenuRow::Kind::Separator:
                open.back().push_back(MenuEntry::separator());
                break;
            case MenuRow::Kind::Submenu:
                titles.push_back(row.text());
                open.emplace_back();
                break;
            case MenuRow::Kind::End: {
                Menu children = std::move(open.back());
                open.pop_back();
                open.back().push_back(MenuEntry::submenu(std::move(titles.back()), std::move(children)));
                titles.pop_back();
                break;
            }
        }
    }
    return std::move(open.front());
}

void handle_menu_event(App app, const std::string& id) {
    for (const MenuRow& row : kMenu) {
        if (row.run && row.id == id) return row.run(app);
    }
}

}  // namespace perivo
