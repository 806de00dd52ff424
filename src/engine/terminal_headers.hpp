// Reading the terminal an agent runs in from the hook script's request
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/terminal_context.hpp"
#include "engine/http_server.hpp"

namespace perivo {

// An optional "+" and one or more ASCII digits, at most 4294967295; anything
// else (a sign "-", blanks inside, other characters, overflow) gives 0. The
// caller trims surrounding white space first.
std::uint32_t parse_agent_pid(std::string_view text);

TerminalContext read_terminal_context(const std::vector<HttpHeader>& headers);

// The ten fields as a JSON object (keys sorted when written), every text kept
// even when empty and agentPid as a number; for the debug log.
Json terminal_context_json(const TerminalContext& context);

}  // namespace perivo
