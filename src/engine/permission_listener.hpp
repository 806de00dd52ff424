// The permission listener: Claude Code's permission requests, posted by
// "hook.sh permission" over the Unix socket "permission.sock" in the program
// directory. Each request is applied to the session table like a hook event;
// with approval on and demo mode off it is then held for the panel's answer,
// on a thread of its own, and the reply carries the hook output built from
// that answer, or nothing so that the agent asks in its terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "engine/http_server.hpp"
#include "engine/terminal_headers.hpp"
#include "integrations/hook_script.hpp"
#include "engine/engine.hpp"

namespace perivo {

// Bytes of a request body read at most; the rest is never read.
inline constexpr std::size_t PERMISSION_BODY_MAX = 1u << 20;
// How long a held request waits for the panel's answer.
inline constexpr std::uint64_t PERMISSION_HOLD_MS = 30'000;
// The longest detail text of a request, in characters.
inline constexpr std::size_t DETAIL_MAX_CHARS = 4000;

// How long requests are held. The reply must reach the hook script before
// its own limit (PERMISSION_REQUEST_MAX_S, counted from its start), so the
// wait also ends `reply_within` after the request arrived, however long
// showing the panel took. The defaults leave the script 2 s for connecting,
// sending and reading the reply.
struct PermissionTiming {
    std::chrono::milliseconds hold{PERMISSION_HOLD_MS};
    std::chrono::milliseconds reply_within{std::chrono::milliseconds(PERMISSION_HOLD_MS) + std::chrono::seconds(3)};
};
static_assert(PermissionTiming{}.reply_within + std::chrono::seconds(2) <=
              std::chrono::seconds(PERMISSION_REQUEST_MAX_S));

// The listener thread's body: routes each request and gives every accepted
// one with a JSON body a thread of the engine's own, never waiting for it.
// Returns when the server stops delivering requests or `stop` is asked for;
// the server itself lives on until the last held request has replied. Once
// the engine's threads are stopped, every held request is let go to the
// terminal at once. Never throws.
void run_permission_listener(std::shared_ptr<HttpServer> server, Engine& engine, PermissionTiming timing,
                             std::stop_token stop);

// Runs the listener on one of the engine's threads; it ends when they are
// stopped. False when no thread could be started.
bool start_permission_listener(Engine& engine, std::unique_ptr<HttpServer> server, PermissionTiming timing = {});

// Everything done for one request with a JSON body: the reply body, a hook
// output or "". `received` is when the request arrived.
std::string handle_permission_request(
    Engine& engine, const Json& payload, TerminalContext context, PermissionTiming timing = {},
    std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now());

// A held request as built from its payload, without its id: the view's
// texts and options, the tool input and suggestions, and createdMs with the
// end of the hold.
PendingPermission pending_permission_from(
    const Json& payload, std::uint64_t createdMs,
    std::chrono::milliseconds hold = std::chrono::milliseconds(PERMISSION_HOLD_MS));

// The long text of a request, chosen by the exact tool name, cut to
// DETAIL_MAX_CHARS characters; `truncated` tells that it was cut.
struct PermissionDetail {
    std::string text;
    bool truncated = false;
};
PermissionDetail permission_detail_text(std::string_view tool, const Json& toolInput);

// Called once the panel's answer has reached the hook script and the agent
// goes on by itself: the session leaves "waiting" for "working" unless
// another of its requests is still held, and the pages and the title learn
// of it. Takes the session-store and permission-store locks one at a time;
// a hook event for the session in between (a new request, a notification)
// decides instead. Call with no lock held.
void carry_on_after_answer(Engine& engine, const std::string& session_id);

// Tells the pages that the held requests changed. On the first notice of a
// request (`first` still set) it also clears `first`, shows the panel and
// emits "permission-request".
void notify_permissions_changed(Engine& engine, bool& first);

}  // namespace perivo
