// The hook listener: the intake for agents' hook events on 127.0.0.1:47321.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/http_server.hpp"
#include "engine/session_table.hpp"
#include "engine/engine.hpp"

namespace perivo {

inline constexpr std::size_t kHookBodyLimit = 16u << 20;

// True when a request must be refused: it comes from a web page (an Origin
// header) or does not say it carries JSON.
bool is_refused_request(const std::vector<HttpHeader>& headers);

// The desktop notification's title and body for what an event asked for, in
// the current UI language.
std::pair<std::string, std::string> notification_texts(const NotificationRequest& request);

// The listener thread's body: takes requests one at a time until the server
// fails or `stop` is asked for, which shuts the server down. Never throws.
void run_hook_listener(HttpServer& server, Engine& engine, std::stop_token stop);

// Runs the listener on one of the engine's threads; it ends when they are
// stopped. False when no thread could be started.
bool start_hook_listener(Engine& engine, std::unique_ptr<HttpServer> server);

}  // namespace perivo
