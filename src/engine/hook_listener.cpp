#include "engine/hook_listener.hpp"

#include "engine/connection_owner.hpp"
#include "engine/permission_store.hpp"
#include "engine/session_broadcast.hpp"
#include "engine/terminal_headers.hpp"
#include "base/clock.hpp"
#include "base/debug_log.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

// Requests taken from the queue before one broadcast goes out; bounds how
// long the pages can lag behind a steady stream.
constexpr int kMaxBatch = 256;

// The answer depends on the request line and headers alone, so the server
// gives it the moment the request is complete: an agent never waits while
// earlier events are being applied.
std::optional<QuickAnswer> hook_answer(const HttpRequest& request) {
    if (request.target == "/health") return QuickAnswer{200, "ok", true};
    if (request.method == "POST" && request.target == "/hook" && !is_refused_request(request.headers)) {
        return QuickAnswer{200, "{}", true};
    }
    return QuickAnswer{404, "", false};
}

void show_notification(Engine& engine, const NotificationRequest& request) {
    if (engine.host.demo_mode()) return;
    const auto [title, body] = notification_texts(request);
    engine.host.notify(title, body);
}

struct Outcome {
    bool broadcast = false;        // a parsed event: the pages must see the table
    bool new_agent = false;        // an agent kind posted for the first time
    bool session_removed = false;  // a SessionEnd took a session out of the table
};

// Everything that happens to one request. Accepted hook events are applied
// after the agent has its answer; nothing here can change that answer.
Outcome handle(Engine& engine, PendingRequest& pending) {
    const HttpRequest& request = pending.request();
    const QuickAnswer answer = *hook_answer(request);
    answer.text ? pending.respond_text(answer.status, answer.body) : pending.respond_empty(answer.status);
    if (answer.body != "{}") return {};
    // Another user's agents reach the same port: their events are not ours to show.
    if (!sent_by_our_user(request.peer_uid, "hook")) return {};

    TerminalContext term = read_terminal_context(request.headers);
    auto parsed = parse_json_replacing_lone_surrogates(request.body);
    if (!parsed.ok()) return {};  // not JSON, or cut at the size limit: dropped
    const Json& payload = parsed.value();

    // A payload can be megabytes: copied for the log only when there is one.
    if (debug_log_enabled()) debug_log("hook", Json{{"payload", payload}, {"term", terminal_context_json(term)}});

    // An event can show that the agent was answered in its terminal: the
    // requests it settles are let go before the event is applied.
    std::size_t released = 0;
    {
        auto store = engine.permissions->lock();
        released = release_permissions_answered_by(*store, payload);
    }
    if (released > 0) emit_permissions(engine);

    std::optional<NotificationRequest> notification;
    std::size_t seen_before = 0;
    std::size_t seen_after = 0;
    bool removed = false;
    {
        auto core = engine.core->lock();
        seen_before = seen_agent_count(*core);
        const std::size_t sessions_before = core->sessions.size();
        notification = apply_hook_event(*core, payload, std::move(term), now_ms());
        seen_after = seen_agent_count(*core);
        removed = core->sessions.size() < sessions_before;
    }
    if (notification) show_notification(engine, *notification);
    return {true, seen_after > seen_before, removed};
}

}  // namespace

std::pair<std::string, std::string> notification_texts(const NotificationRequest& request) {
    if (request.kind == NotificationRequest::Kind::NeedsYou) {
        return {"\u26A0 " + request.project + " \u2014 " + std::string(localized("needs you", "확인 필요")),
                request.message};
    }
    const std::string minutes = std::to_string(request.secs / 60);
    const std::string seconds = std::to_string(request.secs % 60);
    return {"\u2713 " + request.project + " \u2014 " + std::string(localized("done", "완료")),
            ui_is_english() ? "Claude finished (" + minutes + "m " + seconds + "s)"
                            : "Claude가 작업을 끝냈어요 (" + minutes + "분 " + seconds + "초)"};
}

bool is_refused_request(const std::vector<HttpHeader>& headers) {
    if (!header_value(headers, "Origin").empty()) return true;
    const std::string type = header_value(headers, "Content-Type");
    return type.size() < 16 || type.compare(0, 16, "application/json") != 0;
}

void run_hook_listener(HttpServer& server_ref, Engine& engine, std::stop_token stop) {
    HttpServer* const server = &server_ref;
    // Shutting the server down wakes recv(), which then ends the loop.
    const std::stop_callback on_stop(stop, [server] { server->shutdown(); });
    server->answer_on_arrival(hook_answer);
    for (;;) {
        std::optional<PendingRequest> pending;
        try {
            pending = server->recv();
        } catch (...) {
            log_caught("hook_listener");
        }
        if (!pending) return;
        // Requests are applied one at a time in arrival order. When several
        // are already waiting they are applied together and the pages get one
        // broadcast of the newest table, instead of a queue of stale ones.
        Outcome batch;
        for (int taken = 1; pending; ++taken) {
            try {
                const Outcome one = handle(engine, *pending);
                batch.broadcast = batch.broadcast || one.broadcast;
                batch.new_agent = batch.new_agent || one.new_agent;
                batch.session_removed = batch.session_removed || one.session_removed;
            } catch (...) {
                log_caught("hook_listener");
                // One odd request must not end the listener or stop later broadcasts.
            }
            pending.reset();
            if (taken < kMaxBatch) {
                try {
                    pending = server->try_recv();
                } catch (...) {
                    log_caught("hook_listener");
                }
            }
        }
        // A request whose session left the table has no agent to answer.
        if (batch.session_removed) release_requests_of_ended_sessions(engine);
        if (batch.broadcast) broadcast_sessions(engine);
        if (batch.new_agent) engine.host.signal_pages(PageSignal::AgentsChanged);
    }
}

bool start_hook_listener(Engine& engine, std::unique_ptr<HttpServer> server) {
    // Shared only so the thread's body can be copied into a std::function.
    std::shared_ptr<HttpServer> shared = std::move(server);
    return engine.workers.start("pv-hook-listen", [shared, &engine](std::stop_token stop) {
        run_hook_listener(*shared, engine, std::move(stop));
    });
}

}  // namespace perivo
