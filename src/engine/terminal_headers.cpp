/*
 * Reads the hook's terminal headers into a TerminalContext and turns one back into a Json object
 * for logging. Every text field comes straight from header_value. Only the pid header is parsed,
 * and a bad pid becomes 0.
 */
#include "engine/terminal_headers.hpp"

#include <limits>

namespace perivo {

std::uint32_t parse_agent_pid(std::string_view text) {
    // E.g. "+42" gives 42, "-1" and "" give 0, and 4294967296 gives 0 at its last digit.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    // Accumulated in 64 bits, so a value one digit past the 32-bit limit is still seen before it
    // could wrap.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked on every digit, so a long run of digits can never wrap.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    // The loop kept value within 32 bits, so the cast loses nothing.
    return static_cast<std::uint32_t>(value);
}

TerminalContext read_terminal_context(const std::vector<HttpHeader>& headers) {
    TerminalContext context;
    context.program = header_value(headers, "X-Term-Program");
    context.itermSession = header_value(headers, "X-Iterm-Session");
    context.tty = header_value(headers, "X-Tty");
    context.bundleId = header_value(headers, "X-Bundle-Id");
    context.cmuxSurface = header_value(headers, "X-Cmux-Surface");
    context.cmuxWorkspace = header_value(headers, "X-Cmux-Workspace");
    context.cmuxSocket = header_value(headers, "X-Cmux-Socket");
    context.agent = header_value(headers, "X-Agent");
    context.agentPid = parse_agent_pid(header_value(headers, "X-Agent-Pid"));
    context.agentEvent = header_value(headers, "X-Agent-Event");
    return context;
}

Json terminal_context_json(const TerminalContext& context) {
    Json out = Json::object();
    out["program"] = context.program;
    out["itermSession"] = context.itermSession;
    out["tty"] = context.tty;
    out["bundleId"] = context.bundleId;
    out["cmuxSurface"] = context.cmuxSurface;
    out["cmuxWorkspace"] = context.cmuxWorkspace;
    out["cmuxSocket"] = context.cmuxSocket;
    out["agent"] = context.agent;
    out["agentPid"] = context.agentPid;
    out["agentEvent"] = context.agentEvent;
    return out;
}

}  // namespace perivo
