#include "engine/permission_listener.hpp"

#include <algorithm>
#include <thread>

#include "base/utf8.hpp"
#include "engine/connection_owner.hpp"
#include "engine/hook_listener.hpp"
#include "engine/permission_output.hpp"
#include "engine/permission_store.hpp"
#include "engine/process_list.hpp"
#include "engine/session_broadcast.hpp"
#include "engine/text_helpers.hpp"
#include "base/clock.hpp"
#include "base/debug_log.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One accepted request on its way to its own thread. Shared, so that a
// thread that cannot be started still leaves the request to be answered.
struct HeldRequestJob {
    std::shared_ptr<HttpServer> server;  // kept alive until the reply is written
    PendingRequest request;
    Json payload;
    TerminalContext context;
    SteadyClock::time_point received;
};

// The pretty JSON writer's form without its final line feed.
std::string pretty_text(const Json& value) {
    std::string text = to_pretty(value);
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

}  // namespace

PendingPermission pending_permission_from(const Json& payload, std::uint64_t createdMs,
                                          std::chrono::milliseconds hold) {
    PendingPermission p;
    PermissionView& v = p.view;
    v.tool = json_str(payload, "tool_name");
    p.toolInput = json_member_or_null(payload, "tool_input");
    p.suggestions = json_member_or_null(payload, "permission_suggestions");
    PermissionDetail detail = permission_detail_text(v.tool, p.toolInput);
    v.detail = std::move(detail.text);
    v.truncated = detail.truncated;
    v.questions = v.tool == "AskUserQuestion" ? json_member_or_null(p.toolInput, "questions") : Json(nullptr);
    if (!is_interactive_tool(v.tool) && p.suggestions.is_array()) {
        std::uint64_t counter = 0;
        for (const Json& s : p.suggestions) {
            if (std::optional<PermissionOption> option = suggestion_to_option(counter, s)) {
                v.options.push_back(std::move(*option));
            }
        }
    }
    v.sessionId = json_str(payload, "session_id");
    v.agentId = json_str(payload, "agent_id");
    v.summary = tool_summary(v.tool, p.toolInput);
    v.createdMs = createdMs;
    v.expiresMs = createdMs + static_cast<std::uint64_t>(hold.count());
    return p;
}

namespace {

struct HoldOutcome {
    std::string output;
    bool unapplied = false;
    bool goesOn = false;  // the output lets the agent go on without asking in its terminal
};

// Allow, allow always, deny and answers settle the call; "terminal" and a
// skipped question leave the asking to the terminal.
bool agent_goes_on(const Decision& decision) {
    switch (decision.kind) {
        case Decision::Kind::Allow:
        case Decision::Kind::AllowAlways:
        case Decision::Kind::Deny:
        case Decision::Kind::Answer:
            return true;
        case Decision::Kind::Terminal:
        case Decision::Kind::Skip:
            return false;
    }
    return false;
}

// What one request's thread replies, and what follows once it is written.
struct PermissionReply {
    std::string body;
    std::string sessionId;
    bool goesOn = false;
};

std::uint64_t newest_log_seq(const Session& s) { return s.log.empty() ? 0 : s.log.back().seq; }

}  // namespace

void carry_on_after_answer(Engine& engine, const std::string& session_id) {
    std::uint64_t mark = 0;
    {
        auto core = engine.core->lock();
        const auto found = core->sessions.find(session_id);
        if (found == core->sessions.end() || found->second.status != SessionStatus::Waiting) return;
        mark = newest_log_seq(found->second);
    }
    {
        auto store = engine.permissions->lock();
        for (const auto& [id, request] : store->requests) {
            if (request.view.sessionId == session_id) return;
        }
    }
    {
        auto core = engine.core->lock();
        const auto found = core->sessions.find(session_id);
        if (found == core->sessions.end() || found->second.status != SessionStatus::Waiting ||
            newest_log_seq(found->second) != mark) {
            return;
        }
        Session& s = found->second;
        s.status = SessionStatus::Working;
        s.message.clear();
        s.waitingSinceMs = 0;
    }
    broadcast_sessions(engine);
}

namespace {

// Holds the request until the panel answers, it is released, or time runs out.
HoldOutcome hold_permission(Engine& engine, const Json& payload, std::uint32_t agent_pid, PermissionTiming timing,
                            SteadyClock::time_point received, const std::stop_token& stop) {
    bool first = true;
    const std::uint64_t createdMs = now_ms();
    // Built before the store lock is taken, so that the lock is held only to
    // count and insert.
    PendingPermission pending = pending_permission_from(payload, createdMs, timing.hold);
    // Its start time tells the agent from a later process given the same id.
    pending.agentPid = agent_pid;
    if (agent_pid >= 2) pending.agentStart = process_start_time(agent_pid);
    auto [sender, receiver] = make_decision_channel();
    pending.answerSender = std::move(sender);

    std::string id;
    {
        auto store = engine.permissions->lock();
        if (store->requests.size() >= MAX_HELD_PERMISSIONS) return {};
        ++store->counter;
        id = "p" + std::to_string(createdMs) + "-" + std::to_string(store->counter);
        pending.view.id = id;
        store->requests.insert_or_assign(id, std::move(pending));
    }
    // Stopping the engine's threads lets the request go to the terminal at
    // once instead of at the end of its hold.
    const std::stop_callback let_go(stop, [&engine, &id] {
        auto store = engine.permissions->lock();
        if (const auto found = store->requests.find(id); found != store->requests.end()) {
            found->second.answerSender.close();
        }
    });
    Decision decision = Decision::terminal();
    try {
        notify_permissions_changed(engine, first);
        // Read after the notice, so showing the panel does not eat into the
        // hold; but never past the point where the hook script would give up.
        const auto deadline = std::min(SteadyClock::now() + timing.hold, received + timing.reply_within);
        decision = receiver.receive_until(deadline).value_or(Decision::terminal());
    } catch (...) {
        log_caught("permission_listener");
        // Whatever failed, the request is taken out below: a held place is never lost.
    }

    std::optional<PendingPermission> taken;
    {
        auto store = engine.permissions->lock();
        std::erase(store->answeredIds, id);
        if (auto node = store->requests.extract(id)) {
            taken.emplace(std::move(node.mapped()));
            taken->answerSender.close();
        }
    }
    notify_permissions_changed(engine, first);

    bool late_answer = false;
    if (decision.kind == Decision::Kind::Terminal) {
        const std::optional<Decision> late = receiver.try_receive();
        late_answer = late && late->kind != Decision::Kind::Terminal;
    }
    HoldOutcome outcome;
    if (taken) outcome.output = decision_to_hook_output(decision, *taken);
    outcome.unapplied = outcome.output.empty() && (decision.kind != Decision::Kind::Terminal || late_answer);
    outcome.goesOn = !outcome.output.empty() && agent_goes_on(decision);
    return outcome;
}

PermissionReply reply_to_permission_request(Engine& engine, const Json& payload, TerminalContext context,
                                            PermissionTiming timing, SteadyClock::time_point received,
                                            const std::stop_token& stop);

void permission_request_thread(Engine& engine, HeldRequestJob& job, PermissionTiming timing,
                               const std::stop_token& stop) {
    PermissionReply reply;
    try {
        reply = reply_to_permission_request(engine, job.payload, std::move(job.context), timing, job.received, stop);
    } catch (...) {
        log_caught("permission_listener");
        // Whatever went wrong, the agent is not left waiting: it asks in its terminal.
        reply = {};
    }
    job.request.respond_text(200, std::move(reply.body));
    if (reply.goesOn) carry_on_after_answer(engine, reply.sessionId);
}

// Routes one request; accepted ones with a JSON body go to a thread of their own.
void accept(const std::shared_ptr<HttpServer>& server, Engine& engine, PendingRequest pending,
            PermissionTiming timing) {
    const SteadyClock::time_point received = SteadyClock::now();
    const HttpRequest& request = pending.request();
    if (request.method != "POST" || request.target != "/permission" || is_refused_request(request.headers)) {
        pending.respond_empty(404);
        return;
    }
    // Only the owner (and root) can reach the socket; a request of root's all
    // the same is not held for this user's panel, and its agent asks in its terminal.
    if (!sent_by_our_user(request.peer_uid, "permission")) {
        pending.respond_text(200, "");
        return;
    }
    TerminalContext context = read_terminal_context(request.headers);
    // The server has already cut the body at PERMISSION_BODY_MAX.
    auto parsed = parse_json_replacing_lone_surrogates(request.body);
    if (!parsed.ok()) {
        pending.respond_text(200, "");
        return;
    }
    auto job = std::make_shared<HeldRequestJob>(
        HeldRequestJob{server, std::move(pending), std::move(parsed).value(), std::move(context), received});
    const bool started = engine.workers.start("pv-perm-req", [&engine, job, timing](std::stop_token stop) {
        permission_request_thread(engine, *job, timing, stop);
    });
    // No thread to hold it (out of threads, or the engine is stopping): the
    // agent asks in its terminal.
    if (!started) job->request.respond_text(200, "");
}

}  // namespace

PermissionDetail permission_detail_text(std::string_view tool, const Json& input) {
    const auto field = [&](std::string_view key) { return json_str(input, key); };
    std::string text;
    if (tool == "Bash" || tool == "PowerShell") {
        text = field("command");
    } else if (tool == "Edit") {
        const Json replace_all = json_member_or_null(input, "replace_all");
        const std::string note = replace_all.is_boolean() && replace_all.get<bool>()
                                     ? std::string(localized("  (replace all)", "  (모두 바꾸기)"))
                                     : "";
        text = field("file_path") + note + "\n- " + field("old_string") + "\n+ " + field("new_string");
    } else if (tool == "Write") {
        text = field("file_path") + "\n" + field("content");
    } else if (tool == "MultiEdit") {
        text = field("file_path") + "\n" + pretty_text(json_member_or_null(input, "edits"));
    } else if (tool == "NotebookEdit") {
        text = field("notebook_path") + "\n" + field("new_source");
    } else if (tool == "WebFetch") {
        text = field("url");
    } else if (tool == "ExitPlanMode") {
        text = field("plan");
    } else if (tool == "AskUserQuestion") {
        text.clear();
    } else {
        text = pretty_text(input);
    }
    const std::size_t keep = utf8_prefix_length(text, DETAIL_MAX_CHARS);
    if (keep == text.size()) return {std::move(text), false};
    text.resize(keep);
    return {std::move(text), true};
}

void notify_permissions_changed(Engine& engine, bool& first) {
    emit_permissions(engine);
    if (!first) return;
    first = false;
    try {
        engine.host.show_panel();
        engine.host.signal_pages(PageSignal::PermissionRequest);
    } catch (...) {
        log_caught("permission_listener");
        // Showing the panel is a courtesy; the request is held all the same.
    }
}

namespace {

PermissionReply reply_to_permission_request(Engine& engine, const Json& payload, TerminalContext context,
                                            PermissionTiming timing, SteadyClock::time_point received,
                                            const std::stop_token& stop) {
    if (debug_log_enabled())
        debug_log("permission", Json{{"payload", payload}, {"term", terminal_context_json(context)}});

    const std::uint32_t agent_pid = context.agentPid;
    {
        auto core = engine.core->lock();
        // A permission request never shows a desktop notification.
        (void)apply_hook_event(*core, payload, std::move(context), now_ms());
    }
    broadcast_sessions(engine);

    if (!engine.host.approve_from_panel() || engine.host.demo_mode()) return {};

    const HoldOutcome outcome = hold_permission(engine, payload, agent_pid, timing, received, stop);
    if (outcome.unapplied) {
        try {
            engine.host.signal_pages(PageSignal::PermissionUnapplied);
        } catch (...) {
            log_caught("permission_listener");
        }
    }
    if (debug_log_enabled())
        debug_log("permission-answer", Json{{"output", outcome.output}, {"unapplied", outcome.unapplied}});
    return {outcome.output, json_str(payload, "session_id"), outcome.goesOn};
}

}  // namespace

std::string handle_permission_request(Engine& engine, const Json& payload, TerminalContext context,
                                      PermissionTiming timing, SteadyClock::time_point received) {
    return reply_to_permission_request(engine, payload, std::move(context), timing, received, std::stop_token{}).body;
}

void run_permission_listener(std::shared_ptr<HttpServer> server, Engine& engine, PermissionTiming timing,
                             std::stop_token stop) {
    // Shared with the request threads: a held request can still be answered
    // after the loop has ended. Shutting it down wakes recv().
    const std::stop_callback on_stop(stop, [&server] { server->shutdown(); });
    for (;;) {
        std::optional<PendingRequest> pending;
        try {
            pending = server->recv();
        } catch (...) {
            log_caught("permission_listener");
        }
        if (!pending) return;
        try {
            accept(server, engine, std::move(*pending), timing);
        } catch (...) {
            log_caught("permission_listener");
            // One bad request must not end the listener.
        }
    }
}

bool start_permission_listener(Engine& engine, std::unique_ptr<HttpServer> server, PermissionTiming timing) {
    std::shared_ptr<HttpServer> shared = std::move(server);
    return engine.workers.start("pv-perm-listen", [shared, &engine, timing](std::stop_token stop) {
        run_permission_listener(shared, engine, timing, std::move(stop));
    });
}

}  // namespace perivo
