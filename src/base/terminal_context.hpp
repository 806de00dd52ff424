// The terminal an agent runs in, as the hook script describes it in request
// headers. Kept whole in every session for the panel's chip and for bringing
// the session's terminal to the front, so both the engine and the agents'
// side know it.
#pragma once

#include <cstdint>
#include <string>

namespace perivo {

// Texts are header values trimmed of white space, "" when the header is
// missing; they may hold bytes that are not UTF-8. The field order is also the
// order of the record's JSON form in the session list.
struct TerminalContext {
    std::string program{};        // X-Term-Program
    std::string itermSession{};   // X-Iterm-Session
    std::string tty{};            // X-Tty
    std::string bundleId{};       // X-Bundle-Id
    std::string cmuxSurface{};    // X-Cmux-Surface
    std::string cmuxWorkspace{};  // X-Cmux-Workspace
    std::string cmuxSocket{};     // X-Cmux-Socket
    std::string agent{};          // X-Agent
    std::uint32_t agentPid = 0;   // X-Agent-Pid; 0 when missing or not a number
    std::string agentEvent{};     // X-Agent-Event

    bool operator==(const TerminalContext&) const = default;
};

// A deep copy; the record is a plain value, so this is its copy.
inline TerminalContext clone_terminal_context(const TerminalContext& context) { return context; }

}  // namespace perivo
