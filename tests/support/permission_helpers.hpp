// Held permission requests for tests: put into a store directly, with the
// test keeping the holding thread's end of the channel; and requests posted
// over a real permission socket with curl.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engine/permission_listener.hpp"
#include "engine/permission_store.hpp"
#include "base/command_runner.hpp"
#include "support/session_helpers.hpp"

namespace perivo::testing {

// Inserts the request built from `payload_text` under `id`, as the listener
// would; the returned end receives what is sent to it.
inline DecisionReceiver hold_request(PermissionStore& store, const std::string& id, std::string_view payload_text,
                                     std::uint64_t createdMs = 1000) {
    PendingPermission p = pending_permission_from(payload(payload_text), createdMs);
    p.view.id = id;
    auto [sender, receiver] = make_decision_channel();
    p.answerSender = std::move(sender);
    store.requests.insert_or_assign(id, std::move(p));
    return std::move(receiver);
}

struct CurlReply {
    std::string status;  // "200", "404", or "curl failed"
    std::string body;
    std::string content_type;
};

// Posts `body` to "/permission" (or `target`) on the socket with curl, as the
// hook script does; `extra` are further curl arguments.
inline CurlReply curl_permission(const std::filesystem::path& socket, const std::string& body,
                                 std::vector<std::string> extra = {}, const std::string& target = "/permission",
                                 int max_seconds = 10) {
    std::vector<std::string> args = {"-s",
                                     "-m",
                                     std::to_string(max_seconds),
                                     "--unix-socket",
                                     socket.string(),
                                     "-w",
                                     "\n%{http_code}\n%{content_type}"};
    bool has_type = false;
    for (const auto& e : extra) has_type = has_type || e.starts_with("Content-Type:");
    if (!has_type) {
        args.push_back("-H");
        args.push_back("Content-Type: application/json");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (!body.empty()) {
        args.push_back("--data-binary");
        args.push_back(body);
    }
    args.push_back("http://localhost" + target);
    auto r = run_command("curl", args, {}, std::chrono::seconds(max_seconds + 5));
    if (!r.ok()) return {"curl failed", "", ""};
    const std::string& out = r->stdout_text;
    const auto type_at = out.rfind('\n');
    const auto status_at = out.rfind('\n', type_at - 1);
    if (type_at == std::string::npos || status_at == std::string::npos) return {"curl failed", out, ""};
    return {out.substr(status_at + 1, type_at - status_at - 1), out.substr(0, status_at), out.substr(type_at + 1)};
}

inline std::future<CurlReply> curl_permission_async(const std::filesystem::path& socket, const std::string& body,
                                                    int max_seconds = 10) {
    return std::async(std::launch::async, [socket, body, max_seconds] {
        return curl_permission(socket, body, {}, "/permission", max_seconds);
    });
}

}  // namespace perivo::testing
