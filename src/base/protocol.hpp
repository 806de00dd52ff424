// The facts both sides of the hooks agree on: where the hook script posts,
// how our entries in the agents' files are marked, where permission requests
// arrive and how long the script waits for them, and how an agent is named.
// The engine listens by them and the integrations write them into files, so
// they live below both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace perivo {

// Ends every hook command we write; marks our entries in agents' files.
inline constexpr std::string_view HOOK_MARKER = "perivo-desk";
// The hook listener's TCP port on 127.0.0.1.
inline constexpr unsigned short HOOK_PORT = 47321;
// The permission listener's Unix socket, inside the program directory.
inline constexpr std::string_view PERMISSION_SOCKET_NAME = "permission.sock";
// How long the hook script waits for a permission answer, from its start.
inline constexpr int PERMISSION_REQUEST_MAX_S = 35;
// Permission requests held at once; more are let go to the terminal.
inline constexpr std::size_t MAX_HELD_PERMISSIONS = 16;

// The agents that post to the program.
enum class AgentKind { Claude, Codex, Agy };

// The agent a hook names: exactly "agy" and exactly "codex" are theirs,
// anything else (the empty text and other letter cases too) is Claude.
inline AgentKind agent_kind(std::string_view name) {
    if (name == "agy") return AgentKind::Agy;
    if (name == "codex") return AgentKind::Codex;
    return AgentKind::Claude;
}

// The name on the wire, in settings and in the pages: "claude", "codex", "agy".
inline std::string_view agent_name(AgentKind kind) {
    switch (kind) {
        case AgentKind::Codex:
            return "codex";
        case AgentKind::Agy:
            return "agy";
        case AgentKind::Claude:
            break;
    }
    return "claude";
}

}  // namespace perivo
