// The terminal an agent runs in, as the hook script describes it in request
// headers. Kept whole in every session for the panel's chip and for bringing
// the session's terminal to the front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/http_server.hpp"

namespace perivo {

// Texts are header values trimmed of white space, "" when the header is
// missing; they may hold bytes that are not UTF-8. The field order is also the
// order of the record's JSON form in the session list.
struct TerminalContext {
    std::string program{};  // X-Term-Program
    std::string itermSession{};  // X-Iterm-Session
    std::string tty{};  // X-Tty
    std::string bundleId{};  // X-Bundle-Id
    std::string cmuxSurface{};  // X-Cmux-Surface
    std::string cmuxWorkspace{};  // X-Cmux-Workspace
    std::string cmuxSocket{};  // X-Cmux-Socket
    std::string agent{};  // X-Agent
    std::uint32_t agentPid = 0; // X-Agent-Pid; 0 when missing or not a number
    std::string agentEvent{};  // X-Agent-Event

    bool operator==(const TerminalContext&) const = default;
};

// An optional "+" and one or more ASCII digits, at most 4294967295; anything
// else (a sign "-", blanks inside, other characters, overflow) gives 0. The
// caller trims surrounding white space first.
std::uint32_t parse_agent_pid(std::string_view text);

TerminalContext read_terminal_context(const std::vector<HttpHeader>& headers);

// A deep copy; the record is a plain value, so this is its copy.
inline TerminalContext clone_terminal_context(const TerminalContext& context) { return context; }

// The ten fields as a JSON object (keys sorted when written), every text kept
// even when empty and agentPid as a number; for the debug log.
Json terminal_context_json(const TerminalContext& context);

}  // namespace perivo
