// The permission listener: Claude Code's permission requests over the Unix
// socket "permission.sock" in the program directory.
#pragma once

#include <memory>

#include "engine/http_server.hpp"
#include "shell/app_state.hpp"

namespace perivo {

inline constexpr std::size_t kPermissionBodyLimit = 1u << 20;

// The listener thread's body. Never throws.
void run_permission_listener(std::unique_ptr<HttpServer> server, App app);

}  // namespace perivo
