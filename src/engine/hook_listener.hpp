// The hook listener: the intake for agents' hook events on 127.0.0.1:47321.
#pragma once

#include <memory>
#include <vector>

#include "engine/http_server.hpp"
#include "shell/app_state.hpp"

namespace perivo {

inline constexpr std::size_t kHookBodyLimit = 16u << 20;

// True when a request must be refused: it comes from a web page (an Origin
// header) or does not say it carries JSON.
bool is_refused_request(const std::vector<HttpHeader>& headers);

// The listener thread's body: takes requests one at a time until the server
// fails. Never throws.
void run_hook_listener(std::unique_ptr<HttpServer> server, App app);

}  // namespace perivo
