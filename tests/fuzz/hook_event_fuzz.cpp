// Hook requests (headers and body) through what the hook listener does with
// each: the terminal read from the headers, the body parsed, held requests
// the event settles let go, and the event applied to the session table.
//
// Input: one or more requests separated by a line "%%"; each is header lines,
// an empty line and the body. They are applied in order to one table, so
// sequences (a tool call and its result, a subagent starting and stopping)
// are reached, with one held request waiting in the store.
#include <cstddef>
#include <cstdint>

#include "base/json.hpp"
#include "engine/permission_listener.hpp"
#include "engine/session_snapshot.hpp"
#include "engine/session_table.hpp"
#include "engine/terminal_headers.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;

namespace {

// A request held for the panel, as a real one from the same session would be.
void hold_one_request(PermissionStore& store, std::uint64_t now) {
    const Json payload = {{"session_id", "s1"},
                          {"tool_name", "Bash"},
                          {"tool_input", {{"command", "ls"}}},
                          {"hook_event_name", "PermissionRequest"}};
    PendingPermission pending = pending_permission_from(payload, now);
    auto [sender, receiver] = make_decision_channel();
    pending.answerSender = std::move(sender);
    pending.view.id = "p1-1";
    store.requests.insert_or_assign("p1-1", std::move(pending));
    // The receiver goes with this scope: the release must not need it.
}

void check_table(const CoreState& core) {
    PERIVO_FUZZ_CHECK(core.pendingSpawns.size() <= kMaxPendingSpawns, "pending spawns over their bound");
    for (const auto& [id, s] : core.sessions) {
        PERIVO_FUZZ_CHECK(s.subagents.size() <= kMaxSubagents, "subagents over their bound");
        PERIVO_FUZZ_CHECK(s.log.size() <= kMaxLogEntries, "log over its bound");
        PERIVO_FUZZ_CHECK(s.ticks.size() <= kMaxTicks, "ticks over their bound");
        for (std::size_t i = 1; i < s.log.size(); ++i) {
            PERIVO_FUZZ_CHECK(s.log[i - 1].seq < s.log[i].seq, "log sequence not increasing");
        }
        for (const Subagent& sub : s.subagents) {
            PERIVO_FUZZ_CHECK(sub.ticks.size() <= kMaxTicks, "subagent ticks over their bound");
        }
    }
    // What the pages receive must always be JSON, whatever the agents sent.
    const std::string json = sessions_json(session_snapshot(core));
    auto parsed = parse_json(json);
    PERIVO_FUZZ_CHECK(parsed.ok() && parsed->is_array() && parsed->size() == core.sessions.size(),
                      "sessions_json is not a JSON array of every session");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CoreState core;
    PermissionStore store;
    std::uint64_t now = 1'700'000'000'000;
    hold_one_request(store, now);

    for (const std::string_view record : fuzz::split_records(fuzz::as_text(data, size), "%%")) {
        const fuzz::HeadersAndBody request = fuzz::split_headers(record);
        TerminalContext term = read_terminal_context(request.headers);
        auto parsed = parse_json_replacing_lone_surrogates(request.body);
        if (!parsed.ok()) continue;
        const Json& payload = parsed.value();
        (void)release_permissions_answered_by(store, payload);
        (void)apply_hook_event(core, payload, std::move(term), now);
        now += 1500;
    }
    check_table(core);
    return 0;
}
