/*
 * Turns the pages' named commands into reads and changes of the shared state, the hook files and
 * the panel window, then answers each call. Args reads arguments by name and answers the call with
 * a failure itself at the first bad one, so each handler only checks ok() and returns.
 * dispatch_command matches the name, reads its arguments, takes store locks in short scopes and
 * responds. Most handlers answer before returning; open_flow and focus_session pass respond on to
 * work that answers later.
 */
#include "shell/commands.hpp"

#include <cmath>
#include <thread>

#include "engine/permission_store.hpp"
#include "engine/session_broadcast.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/hook_script.hpp"
#include "base/clock.hpp"
#include "engine/session_snapshot.hpp"
#include "shell/flow_window.hpp"
#include "shell/focus_session.hpp"
#include "shell/status_report.hpp"
#include "shell/tray_menu.hpp"
#include "shell/panel_placement.hpp"

namespace perivo {

namespace {

// Reads the page's arguments by name. The first missing or mistyped one
// rejects the call; later reads then do nothing.
class Args {
public:
    explicit Args(CommandCall& call) : call_(call) {}

    bool ok() const { return ok_; }

    // Each typed reader treats an absent key, a null, a wrong type or an earlier rejection the
    // same way: it returns the default (false, 0.0 or an empty string), and the first problem
    // rejects the call.
    bool boolean(std::string_view key) {
        const Json* v = find(key);
        if (v && !v->is_boolean()) return mistyped(key, "a boolean", *v), false;
        return v && v->get<bool>();
    }
    double number(std::string_view key) {
        const Json* v = find(key);
        if (v && !v->is_number()) return mistyped(key, "a number", *v), 0.0;
        return v ? v->get<double>() : 0.0;
    }
    std::string string(std::string_view key) {
        const Json* v = find(key);
        if (v && !v->is_string()) return mistyped(key, "a string", *v), std::string();
        return v ? v->get<std::string>() : std::string();
    }
    // A null value is read by the decision reader, which refuses it.
    Decision decision(std::string_view key) {
        // Checked here because this reader does not go through find: once a call is rejected, it
        // must not be answered a second time.
        if (!ok_) return Decision::terminal();
        // Args that are not an object count as a missing key; the ternary keeps find from being
        // called on a non-object.
        const auto it = call_.args.is_object() ? call_.args.find(key) : call_.args.end();
        if (!call_.args.is_object() || it == call_.args.end()) {
            reject(key, "missing required key " + std::string(key));
            return Decision::terminal();
        }
        auto decoded = decode_decision(*it);
        if (!decoded.ok()) {
            reject(key, decoded.error());
            return Decision::terminal();
        }
        return std::move(decoded).value();
    }
    // Null and absent both read as "none".
    std::optional<std::string> optional_string(std::string_view key) {
        // Unlike the other readers, args that are not an object give none here and do not reject
        // the call.
        if (!ok_ || !call_.args.is_object()) return std::nullopt;
        const auto it = call_.args.find(key);
        if (it == call_.args.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) return mistyped(key, "a string or null", *it), std::nullopt;
        return it->get<std::string>();
    }

private:
    // A null value counts as missing, so it is reported as a missing key, not as a wrong type.
    const Json* find(std::string_view key) {
        if (!ok_) return nullptr;
        if (call_.args.is_object()) {
            const auto it = call_.args.find(key);
            if (it != call_.args.end() && !it->is_null()) return &*it;
        }
        reject(key, "missing required key " + std::string(key));
        return nullptr;
    }
    void mistyped(std::string_view key, std::string_view expected, const Json& found) {
        reject(key, "invalid type: " + std::string(found.type_name()) + ", expected " + std::string(expected));
    }
    void reject(std::string_view key, const std::string& message) {
        // Set before responding and checked by every reader, so a call gets at most one failure
        // answer, naming the first bad key.
        ok_ = false;
        call_.respond(fail("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + message));
    }

    CommandCall& call_;
    bool ok_ = true;
};

// Demo mode shows the page's sample sessions and requests; the real lists
// stay hidden. The settings lock is released before any store's is taken.
bool answered_empty_in_demo(App app, CommandCall& call) {
    if (!app.state.settings.lock()->demo) return false;
    call.respond(JsonText(Json::array()));
    return true;
}

void place_if_panel(App app, const PanelState& state) {
    // Only a panel window that is open gets repositioned; without one, the settings still change.
    if (app.shell.window_exists("panel")) place_panel(app.shell, "panel", state);
}

}  // namespace

// Returns true whenever the name is known, even when Args has already answered with a failure. It
// returns false only for an unknown name, and then this function does not answer the call.
bool dispatch_command(App app, CommandCall& call) {
    const std::string& name = call.name;
    Args args(call);

    if (name == "get_sessions") {
        if (answered_empty_in_demo(app, call)) return true;
        std::vector<SessionView> snapshot;
        {
            auto core = app.state.core->lock();
            snapshot = session_snapshot(*core);
        }
        call.respond(JsonText::written(sessions_json(snapshot)));
    } else if (name == "dismiss_session") {
        const std::string id = args.string("id");
        if (!args.ok()) return true;
        // The lock is a temporary, so it is released at the end of this statement, before
        // broadcast_sessions runs. An unknown id erases nothing, but the sessions are still
        // broadcast and the call is answered with null.
        app.state.core->lock()->sessions.erase(id);
        broadcast_sessions(app);
        call.respond(JsonText(Json(nullptr)));
    } else if (name == "set_pinned" || name == "set_onboarded" || name == "set_approve") {
        // The key depends on the command: set_onboarded reads `done`, so {"done": true} leads to
        // apply_onboarded(app, true).
        const bool value = args.boolean(name == "set_pinned" ? "pinned" : name == "set_onboarded" ? "done" : "on");
        if (!args.ok()) return true;
        if (name == "set_pinned") {
            apply_pinned(app, value);
        } else if (name == "set_onboarded") {
            apply_onboarded(app, value);
        } else {
            apply_approve(app, value);
        }
        call.respond(JsonText(Json(nullptr)));
    } else if (name == "open_flow") {
        // Runs off the main thread; the shell carries its window work back.
        const std::optional<std::string> id = args.optional_string("id");
        if (!args.ok()) return true;
        try {
            // app, id and respond are copied into the thread, which answers after dispatch_command
            // has returned.
            std::thread([app, id, respond = call.respond] {
                // An exception that leaves a thread's function calls std::terminate, so every
                // failure here becomes an answer instead.
                try {
                    Status s = open_flow_window(app, id);
                    respond(s.ok() ? CommandResult(JsonText(Json(nullptr))) : CommandResult(fail(s.error())));
                } catch (...) {
                    respond(fail(std::string("the flow window could not be opened")));
                }
            }).detach();
        } catch (...) {
            // Starting the thread can throw; when it does, the call is answered here because the
            // thread never runs.
            call.respond(fail(std::string("the flow window could not be opened")));
        }
    } else if (name == "focus_session") {
        const std::string id = args.string("id");
        if (!args.ok()) return true;
        // start_focus_session is given respond and answers the call itself.
        start_focus_session(app, id, call.respond);
    } else if (name == "set_hooks") {
        const bool install = args.boolean("install");
        if (!args.ok()) return true;
        if (install) {
            // Only installing writes the hook script; if that fails, the Claude settings file is
            // not updated at all.
            if (Status s = write_hook_script(program_dir()); !s.ok()) {
                call.respond(fail(s.error()));
                return true;
            }
        }
        auto result = update_claude_hooks(claude_settings_path(), install, now_ms());
        // Emitted whether or not the update succeeded.
        app.shell.emit_event("status-changed", Json(nullptr));
        call.respond(result.ok() ? CommandResult(JsonText(Json(result.value()))) : CommandResult(fail(result.error())));
    } else if (name == "set_agent_hooks") {
        const std::string agent = args.string("agent");
        // Read even when agent was bad; it then does nothing, and the one failure answer names
        // agent.
        const bool install = args.boolean("install");
        if (!args.ok()) return true;
        auto result = update_agent_hooks(agent, install);
        app.shell.emit_event("status-changed", Json(nullptr));
        call.respond(result.ok() ? CommandResult(JsonText(Json(result.value()))) : CommandResult(fail(result.error())));
    } else if (name == "get_permissions") {
        if (answered_empty_in_demo(app, call)) return true;
        std::vector<PermissionView> views;
        {
            auto store = app.state.permissions->lock();
            views = permission_views(*store);
        }
        call.respond(JsonText::written(permission_views_json(views)));
    } else if (name == "answer_permission") {
        const std::string id = args.string("id");
        Decision decision = args.decision("decision");
        if (!args.ok()) return true;
        call.respond(JsonText(Json(answer_permission(*app.state.permissions, id, std::move(decision)))));
    } else if (name == "get_status") {
        call.respond(JsonText::written(status_report_json(app)));
    } else if (name == "flow_target") {
        const std::optional<std::string> target = app.state.flow_target.copy();
        call.respond(JsonText(target ? Json(*target) : Json(nullptr)));
    } else if (name == "set_layout") {
        const bool expanded = args.boolean("expanded");
        const double height = args.number("height");
        if (!args.ok()) return true;
        // The settings lock stays held through placement, so the panel is placed from the values
        // just written. Nothing is saved here, unlike set_vpos or set_width with save.
        auto settings = app.state.settings.lock();
        settings->expanded = expanded;
        settings->height = height;
        place_if_panel(app, *settings);
        call.respond(JsonText(Json(nullptr)));
    } else if (name == "set_vpos" || name == "set_width") {
        const bool is_vpos = name == "set_vpos";
        const double value = args.number(is_vpos ? "vpos" : "width");
        const bool save = args.boolean("save");
        if (!args.ok()) return true;
        auto settings = app.state.settings.lock();
        (is_vpos ? settings->vpos : settings->width) = is_vpos ? normalize_vpos(value) : normalize_width(value);
        place_if_panel(app, *settings);
        if (save) save_panel_settings(*settings);
        call.respond(JsonText(Json(nullptr)));
    } else {
        return false;
    }
    return true;
}

}  // namespace perivo
