#include "app/commands.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/permission_store.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/hook_script.hpp"
#include "base/clock.hpp"
#include "base/debug_log.hpp"
#include "engine/session_snapshot.hpp"
#include "app/flow_window.hpp"
#include "app/focus_session.hpp"
#include "app/status_report.hpp"
#include "app/tray_menu.hpp"
#include "app/panel_placement.hpp"
#include "app/page_events.hpp"

namespace perivo {

namespace {

// The JSON types a page command's argument may have.
enum class ArgType { Boolean, Number, String, OptionalString, Decision };

// As the page's contract names them (TypeScript's words).
constexpr std::string_view type_name(ArgType type) {
    switch (type) {
        case ArgType::Boolean:
            return "boolean";
        case ArgType::Number:
            return "number";
        case ArgType::String:
            return "string";
        case ArgType::OptionalString:
            return "string | null";
        case ArgType::Decision:
            return "Decision";
    }
    return "";
}

struct DeclaredArg {
    std::string_view key;
    ArgType type;
};

// The arguments of one command, in the order they are checked.
struct ArgList {
    static constexpr std::size_t kMax = 3;
    DeclaredArg items[kMax]{};
    std::size_t count = 0;

    constexpr ArgList() = default;
    constexpr ArgList(DeclaredArg a) : items{a}, count(1) {}
    constexpr ArgList(DeclaredArg a, DeclaredArg b) : items{a, b}, count(2) {}
    constexpr ArgList(DeclaredArg a, DeclaredArg b, DeclaredArg c) : items{a, b, c}, count(3) {}
    constexpr const DeclaredArg* begin() const { return items; }
    constexpr const DeclaredArg* end() const { return items + count; }
};

// The page's arguments, checked against the command's list before the
// command runs: the first missing or mistyped one rejects the call, and
// nothing else happens. The command then reads them by name; a read that its
// list does not declare with that type is this program's fault, rejected
// too, so the list the page's contract is held to is the one the code reads.
class Args {
public:
    Args(CommandCall& call, const ArgList& declared) : call_(call), declared_(declared) {
        for (const DeclaredArg& arg : declared_) {
            if (!check(arg)) break;
        }
    }

    bool ok() const { return ok_; }

    bool boolean(std::string_view key) {
        const Json* v = read(key, ArgType::Boolean);
        return v && v->get<bool>();
    }
    double number(std::string_view key) {
        const Json* v = read(key, ArgType::Number);
        return v ? v->get<double>() : 0.0;
    }
    std::string string(std::string_view key) {
        const Json* v = read(key, ArgType::String);
        return v ? v->get<std::string>() : std::string();
    }
    // Null and absent both read as "none".
    std::optional<std::string> optional_string(std::string_view key) {
        const Json* v = read(key, ArgType::OptionalString);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return v->get<std::string>();
    }
    Decision decision(std::string_view key) {
        if (read(key, ArgType::Decision) == nullptr || !decision_) return Decision::terminal();
        return std::move(*decision_);
    }

private:
    const Json* value(std::string_view key) const {
        if (!call_.args.is_object()) return nullptr;
        const auto it = call_.args.find(key);
        return it == call_.args.end() ? nullptr : &*it;
    }

    bool check(const DeclaredArg& arg) {
        const Json* v = value(arg.key);
        if (arg.type == ArgType::OptionalString) {
            if (v && !v->is_null() && !v->is_string()) return mistyped(arg.key, "a string or null", *v);
            return true;
        }
        // A null value is read by the decision reader, which refuses it.
        if (v == nullptr || (v->is_null() && arg.type != ArgType::Decision)) {
            return reject(arg.key, "missing required key " + std::string(arg.key));
        }
        switch (arg.type) {
            case ArgType::Boolean:
                return v->is_boolean() || mistyped(arg.key, "a boolean", *v);
            case ArgType::Number:
                return v->is_number() || mistyped(arg.key, "a number", *v);
            case ArgType::String:
                return v->is_string() || mistyped(arg.key, "a string", *v);
            case ArgType::Decision: {
                auto decoded = decode_decision(*v);
                if (!decoded.ok()) return reject(arg.key, decoded.error().text());
                decision_.emplace(std::move(decoded).value());
                return true;
            }
            case ArgType::OptionalString:
                break;
        }
        return true;
    }

    const Json* read(std::string_view key, ArgType type) {
        if (!ok_) return nullptr;
        for (const DeclaredArg& arg : declared_) {
            if (arg.key == key && arg.type == type) return value(key);
        }
        debug_log("command", Json{{"undeclared", call_.name}, {"key", key}});
        ok_ = false;
        call_.respond(fail(Error::failed("command `" + call_.name + "` reads `" + std::string(key) + "` as " +
                                         std::string(type_name(type)) + ", which its table entry does not declare")));
        return nullptr;
    }

    bool mistyped(std::string_view key, std::string_view expected, const Json& found) {
        return reject(key, "invalid type: " + std::string(found.type_name()) + ", expected " + std::string(expected));
    }
    bool reject(std::string_view key, const std::string& message) {
        ok_ = false;
        call_.respond(fail(
            Error::invalid("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + message)));
        return false;
    }

    CommandCall& call_;
    const ArgList& declared_;
    std::optional<Decision> decision_;
    bool ok_ = true;
};

// Demo mode shows the page's sample sessions and requests; the real lists
// stay hidden. The settings lock is released before any store's is taken.
bool answered_empty_in_demo(App app, CommandCall& call) {
    if (!app.state.settings.lock()->demo) return false;
    call.respond(JsonText(Json::array()));
    return true;
}

void place_if_panel(App app, const PanelState& state, PanelShows shows = PanelShows::AtOnce) {
    if (app.shell.window_exists("panel")) place_panel(app.shell, "panel", state, shows);
}

// --- The commands -------------------------------------------------------------
// Each reads its arguments first; a missing or mistyped one has already
// answered the call when `args.ok()` turns false.

void get_sessions(App app, CommandCall& call, Args&) {
    if (answered_empty_in_demo(app, call)) return;
    call.respond(JsonText::written(sessions_json(app.engine().snapshot_sessions())));
}

void dismiss_session(App app, CommandCall& call, Args& args) {
    const std::string id = args.string("id");
    if (!args.ok()) return;
    app.engine().dismiss_session(id);
    call.respond(JsonText(Json(nullptr)));
}

// set_pinned, set_onboarded and set_approve: one flag each, under its own key.
template <void (*apply)(App, bool)>
void set_flag(App app, CommandCall& call, Args& args, std::string_view key) {
    const bool value = args.boolean(key);
    if (!args.ok()) return;
    apply(app, value);
    call.respond(JsonText(Json(nullptr)));
}

void open_flow(App app, CommandCall& call, Args& args) {
    // Runs off the main thread; the shell carries its window work back.
    const std::optional<std::string> id = args.optional_string("id");
    if (!args.ok()) return;
    const bool started = app.state.workers.start("pv-open-flow", [app, id, respond = call.respond](std::stop_token) {
        try {
            Status s = open_flow_window(app, id);
            respond(s.ok() ? CommandResult(JsonText(Json(nullptr))) : CommandResult(fail(s.error())));
        } catch (...) {
            debug_log("command", Json{{"caught", "open_flow"}});
            respond(fail(Error::failed("the flow window could not be opened")));
        }
    });
    if (!started) call.respond(fail(Error::failed("the flow window could not be opened")));
}

// Answers a hook command once its files were changed: the pages hear of it
// first, unless nothing was attempted.
void answer_hook_change(App app, const std::function<void(CommandResult)>& respond, const HookChangeOutcome& outcome) {
    if (outcome.tell_pages) app.shell.emit_event(page_event::kStatusChanged, Json(nullptr));
    respond(outcome.result.ok() ? CommandResult(JsonText(Json(outcome.result.value())))
                                : CommandResult(fail(outcome.result.error())));
}

void set_hooks(App app, CommandCall& call, Args& args) {
    const bool install = args.boolean("install");
    if (!args.ok()) return;
    app.state.hook_files.change(
        app,
        [install]() -> HookChangeOutcome {
            if (install) {
                if (Status s = write_hook_script(); !s.ok()) {
                    report_hook_change_failure("claude", install, s.error());
                    return {fail(s.error()), false};
                }
            }
            auto result = apply_claude_hooks(ok_status(), install);
            if (!result.ok()) report_hook_change_failure("claude", install, result.error());
            return {std::move(result), true};
        },
        [app, respond = call.respond](const HookChangeOutcome& outcome) { answer_hook_change(app, respond, outcome); });
}

void set_agent_hooks(App app, CommandCall& call, Args& args) {
    const std::string agent = args.string("agent");
    const bool install = args.boolean("install");
    if (!args.ok()) return;
    app.state.hook_files.change(
        app,
        [agent, install]() -> HookChangeOutcome {
            auto result = update_agent_hooks(agent, install);
            // A name the page should never send is its fault, not the user's.
            if (!result.ok() && (agent == "codex" || agent == "agy"))
                report_hook_change_failure(agent, install, result.error());
            return {std::move(result), true};
        },
        [app, respond = call.respond](const HookChangeOutcome& outcome) { answer_hook_change(app, respond, outcome); });
}

void get_permissions(App app, CommandCall& call, Args&) {
    if (answered_empty_in_demo(app, call)) return;
    call.respond(JsonText::written(permission_views_json(app.engine().held_permissions())));
}

void answer_permission_command(App app, CommandCall& call, Args& args) {
    const std::string id = args.string("id");
    Decision decision = args.decision("decision");
    if (!args.ok()) return;
    call.respond(JsonText(Json(app.engine().answer_permission(id, std::move(decision)))));
}

// Answered from the hook files as last read; they are read again first only
// when that read is no longer fresh.
void get_status(App app, CommandCall& call, Args&) {
    app.state.hook_files.with_state(app, [app, respond = call.respond](const HookState& hooks) {
        respond(JsonText::written(status_report_json(app, hooks)));
    });
}

void flow_target(App app, CommandCall& call, Args&) {
    const std::optional<std::string> target = app.state.flow_target.copy();
    call.respond(JsonText(target ? Json(*target) : Json(nullptr)));
}

void set_layout(App app, CommandCall& call, Args& args) {
    const bool expanded = args.boolean("expanded");
    const double height = args.number("height");
    if (!args.ok()) return;
    // Placed under the settings lock; nothing of it is saved.
    change_settings(
        app.state,
        [&](PanelState& s) {
            s.expanded = expanded;
            s.height = height;
            place_if_panel(app, s, PanelShows::WhenDrawn);
        },
        /*save=*/false);
    call.respond(JsonText(Json(nullptr)));
}

// The page drew a frame at its window's new size: the window may show it.
void layout_drawn(App app, CommandCall& call, Args& args) {
    const double width = args.number("width");
    const double height = args.number("height");
    const double tag = args.number("tag");
    if (!args.ok()) return;
    log_dropped("window_page_drawn", app.shell.window_page_drawn(call.window_label, width, height, tag));
    call.respond(JsonText(Json(nullptr)));
}

// set_vpos and set_width: sent unsaved once per frame of a drag, saved once
// on release.
void set_place(App app, CommandCall& call, Args& args, bool is_vpos) {
    const double value = args.number(is_vpos ? "vpos" : "width");
    const bool save = args.boolean("save");
    if (!args.ok()) return;
    change_settings(
        app.state,
        [&](PanelState& s) {
            (is_vpos ? s.vpos : s.width) = is_vpos ? normalize_vpos(value) : normalize_width(value);
            place_if_panel(app, s);
        },
        save);
    call.respond(JsonText(Json(nullptr)));
}

void want_keyboard(App app, CommandCall& call, Args& args) {
    const bool wanted = args.boolean("wanted");
    if (!args.ok()) return;
    log_dropped("window_want_keyboard", app.shell.window_want_keyboard(call.window_label, wanted));
    call.respond(JsonText(Json(nullptr)));
}

void focus_session(App app, CommandCall& call, Args& args) {
    const std::string id = args.string("id");
    if (!args.ok()) return;
    start_focus_session(app, id, call.respond);
}

struct PageCommand {
    std::string_view name;
    ArgList args;
    void (*run)(App, CommandCall&, Args&);
};

constexpr ArgType kBool = ArgType::Boolean;
constexpr ArgType kNumber = ArgType::Number;
constexpr ArgType kString = ArgType::String;

// Every command a page may send, listed once, with the arguments it reads
// and their types. The page's typed contract (ui/src/data.ts) names the same
// commands with the same arguments, held to this table by a test.
constexpr PageCommand kPageCommands[] = {
    // The sorted session table, as the "sessions" event carries it; an empty
    // list in demo mode, where the page shows its sample sessions.
    {"get_sessions", {}, get_sessions},
    // Removes the session {id} from the table (a later hook event brings it
    // back) and broadcasts the table.
    {"dismiss_session", {{"id", kString}}, dismiss_session},
    // Keeps the panel open ({pinned}); saved, ticked in the menu.
    {"set_pinned", {{"pinned", kBool}},
     [](App a, CommandCall& c, Args& r) { set_flag<apply_pinned>(a, c, r, "pinned"); }},
    // The setup guide was finished ({done}) or asked for again; saved.
    {"set_onboarded", {{"done", kBool}},
     [](App a, CommandCall& c, Args& r) { set_flag<apply_onboarded>(a, c, r, "done"); }},
    // "Approve from panel" ({on}); turning it off lets every held request go
    // to its terminal.
    {"set_approve", {{"on", kBool}}, [](App a, CommandCall& c, Args& r) { set_flag<apply_approve>(a, c, r, "on"); }},
    // Opens or raises the flow window, showing the session {id} when given
    // (null or absent: none).
    {"open_flow", {{"id", ArgType::OptionalString}}, open_flow},
    // Brings the terminal of the session {id} to the front, off the main
    // thread; answers when that is done or known to be impossible.
    {"focus_session", {{"id", kString}}, focus_session},
    // Installs ({install} true, after writing the hook script) or removes
    // Claude Code's hooks, off the main thread and after any change asked
    // for before; answers what was changed, or the error.
    {"set_hooks", {{"install", kBool}}, set_hooks},
    // The same for the {agent} "codex" or "agy", in the same queue.
    {"set_agent_hooks", {{"agent", kString}, {"install", kBool}}, set_agent_hooks},
    // The held permission requests, oldest first; empty in demo mode.
    {"get_permissions", {}, get_permissions},
    // Delivers the panel's {decision} to the held request {id}; answers
    // whether it was taken.
    {"answer_permission", {{"id", kString}, {"decision", ArgType::Decision}}, answer_permission_command},
    // The status report: hooks, agents, settings, language; the hooks as last
    // read, read again first when that read is no longer fresh.
    {"get_status", {}, get_status},
    // The session the flow window was last asked to show, or null.
    {"flow_target", {}, flow_target},
    // The page's open state ({expanded}) and needed {height}: the panel is
    // placed again.
    {"set_layout", {{"expanded", kBool}, {"height", kNumber}}, set_layout},
    // The calling window's page drew a frame at its new size ({width},
    // {height}, logical pixels), and its next frame has its top-left
    // pixel's red at {tag} (1 or 2, premultiplied): the window shows that
    // size once that frame is there.
    {"layout_drawn", {{"width", kNumber}, {"height", kNumber}, {"tag", kNumber}}, layout_drawn},
    // The panel's vertical place ({vpos}, 0 top .. 1 bottom; {save}).
    {"set_vpos", {{"vpos", kNumber}, {"save", kBool}},
     [](App a, CommandCall& c, Args& r) { set_place(a, c, r, true); }},
    // The open panel's {width} in logical pixels ({save}).
    {"set_width", {{"width", kNumber}, {"save", kBool}},
     [](App a, CommandCall& c, Args& r) { set_place(a, c, r, false); }},
    // A text field of the calling window's page is being typed into
    // ({wanted} true) or no longer is: the panel takes the keyboard from the
    // user's window for it and gives it back after.
    {"want_keyboard", {{"wanted", kBool}}, want_keyboard},
};

}  // namespace

bool dispatch_command(App app, CommandCall& call) {
    for (const PageCommand& command : kPageCommands) {
        if (command.name != call.name) continue;
        Args args(call, command.args);
        if (args.ok()) command.run(app, call, args);
        return true;
    }
    return false;
}

std::vector<PageCommandShape> page_command_shapes() {
    std::vector<PageCommandShape> shapes;
    for (const PageCommand& command : kPageCommands) {
        PageCommandShape shape{command.name, {}};
        for (const DeclaredArg& arg : command.args) shape.arguments.push_back({arg.key, type_name(arg.type)});
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

}  // namespace perivo
