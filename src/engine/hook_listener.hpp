// The hook listener: the intake for agents' hook events on 127.0.0.1:47321.
#pragma once

#include <memory>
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
// fails. Never throws.
void run_hook_listener(std::unique_ptr<HttpServer> server, Engine& engine);

}  // namespace perivo
