/*
 * Opens the flow window, or brings an existing one forward. Before either, it records the
 * requested session as the flow target so that a newly created page can read it when it starts.
 */
#include "app/flow_window.hpp"

#include "base/ui_language.hpp"
#include "app/page_events.hpp"
#include "base/debug_log.hpp"

namespace perivo {

std::string flow_window_title() { return std::string(localized("Perivo \u2014 Flow", "Perivo \u2014 흐름 보기")); }

Status open_flow_window(App app, const std::optional<std::string>& id) {
    // The target is stored before the branch, so an existing page and a new page see the same id;
    // without an id the previous target is kept.
    if (id) *app.state.flow_target.lock() = *id;
    if (app.shell.window_exists("flow")) {
        log_dropped("window_unminimize", app.shell.window_unminimize("flow"));
        log_dropped("window_show", app.shell.window_show("flow"));
        log_dropped("window_set_focus", app.shell.window_set_focus("flow"));
        if (id) app.shell.emit_event(page_event::kFlowSelect, Json(*id));
        return ok_status();
    }
    WindowDescription d;
    d.label = "flow";
    d.title = flow_window_title();
    d.page = "index.html";
    d.width = 900;
    d.height = 640;
    d.min_width = 560;
    d.min_height = 420;
    d.resizable = true;
    d.dark = true;
    // The new page asks for its session with flow_target when it starts.
    if (Status s = app.shell.create_window(d); !s.ok()) return s;
    log_dropped("window_set_focus", app.shell.window_set_focus("flow"));
    return ok_status();
}

}  // namespace perivo
