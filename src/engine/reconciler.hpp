// The reconciler: a thread that wakes once a second and brings the session
// table in line with what the hooks cannot report: which agent process runs a
// session, which session was started inside another, which processes are
// gone, what the user refused in the terminal, and the token usage the
// agents write to their transcripts. It never holds the session-store lock
// while a child process runs or a file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"
#include "engine/core_state.hpp"
#include "engine/permission_store.hpp"
#include "engine/engine.hpp"
#include "engine/process_list.hpp"

namespace perivo {

struct AgentProcess {
    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
};

struct ReconcilerState {
    Engine& engine;
    std::shared_ptr<Guarded<CoreState>> core;
    std::shared_ptr<Guarded<PermissionStore>> permissions;
    std::uint64_t cycle = 0;                     // raised at the start of every cycle; the first is 1
    std::filesystem::path procRoot = kProcRoot;  // another folder only in tests
    // The agent process of each live Claude Code session as first seen, by
    // session id: its pid and start time, so that a pid taken over by
    // another process is not taken for the agent.
    std::unordered_map<std::string, AgentProcess> claudeAgents{};

    explicit ReconcilerState(Engine& e) : engine(e), core(e.core), permissions(e.permissions) {}
};

// The thread body: sleeps a second, runs a cycle, until `stop` is asked for.
// Never throws.
void run_reconciler(ReconcilerState state, const std::stop_token& stop);

// One cycle without the sleep before it.
void run_reconciler_cycle(ReconcilerState& state);

// --- Processes ---------------------------------------------------------------

// True when a live session still has its agent process to find, or runs an
// agent whose end only the process list can show. Under the session-store lock.
bool needs_process_listing(const CoreState& core);

// Each reports whether it changed anything; all run under one hold of the
// session-store lock, in this order.
bool resolve_agent_pid(CoreState& core, const ProcessTable& table);
bool link_parent_sessions(CoreState& core, const ProcessTable& table);
bool end_stale_sessions(CoreState& core, const ProcessTable& table, std::uint64_t now);

// A live session whose agent process is not found yet, as it stood when a
// listing was asked for: its id and the process id its hook reported.
struct UnresolvedSession {
    std::string id;
    std::uint32_t rawPid = 0;
};
std::vector<UnresolvedSession> unresolved_sessions(const CoreState& core);

// Ends each of `before` that is still live and unresolved with the same
// reported process, when that process is missing from `table`: the agent
// was gone before it could be found, so no later listing can find it. A
// process reported after the listing was asked for is left to the next one.
// Runs after `resolve_agent_pid`, under the same hold of the lock.
bool end_unresolved_gone_sessions(CoreState& core, const ProcessTable& table,
                                  const std::vector<UnresolvedSession>& before, std::uint64_t now);

// Ends every live Claude Code session whose resolved agent process is gone:
// probed one by one by start time, which costs no process list. Skipped when
// there is no /proc to probe. Takes the session-store lock itself, never
// while a file is read; reports whether it changed anything.
bool end_gone_claude_sessions(ReconcilerState& state, std::uint64_t now);

// --- Transcripts ---------------------------------------------------------------

inline constexpr std::uint64_t kRejectionTailBytes = 262'144;
inline constexpr std::uint64_t kUsageTailBytes = 524'288;

struct WaitingCheck {
    std::string sessionId;
    std::string transcript;
    std::uint64_t waitingSinceMs = 0;
};

struct TranscriptItem {
    std::string sessionId;
    std::optional<std::string> subagentId;  // none for the main agent
    std::filesystem::path path;

    bool operator==(const TranscriptItem&) const = default;
};

struct TranscriptUsage {
    std::string sessionId;
    std::optional<std::string> subagentId;
    std::string model;
    std::uint64_t ctxTokens = 0;

    bool operator==(const TranscriptUsage&) const = default;
};

using SessionIterator = std::map<std::string, Session, std::less<>>::const_iterator;

// The next waiting session with a transcript and a start of its wait, moving
// `it` past it; none at `end`.
std::optional<WaitingCheck> next_waiting_session(SessionIterator& it, SessionIterator end);

// The lines of at most the last `limit` bytes of the file, last line first,
// with invalid UTF-8 repaired; none when the file cannot be read or the path
// is relative.
std::optional<std::vector<std::string>> read_transcript_tail(const std::filesystem::path& path, std::uint64_t limit);

// Unix milliseconds of a transcript's "2024-01-15T10:20:30.456Z"; 0 when the
// text cannot be read or lies at or before 1970.
std::uint64_t parse_transcript_timestamp(std::string_view text);
std::optional<std::int64_t> parse_int_text(std::string_view text);
std::optional<std::int64_t> parse_int_range(std::string_view text, std::size_t from, std::size_t to);
std::optional<std::string> millis_digits(std::string_view fraction);

// Ends the wait of every waiting session whose transcript shows the tool use
// refused in the terminal, and releases its held permission requests.
void detect_terminal_rejection(ReconcilerState& state, std::uint64_t now);

// Where a subagent's transcript lies beside its session's.
std::filesystem::path subagent_transcript_path(std::string_view session_transcript, std::string_view subagent_id);

// Removes long-silent and long-ended sessions; whether any was removed.
bool prune_sessions(CoreState& core, std::uint64_t now);
std::vector<TranscriptItem> collect_transcript_items(const CoreState& core, std::uint64_t now);
std::optional<TranscriptUsage> read_transcript_usage(const TranscriptItem& item);
bool apply_transcript_usage(CoreState& core, const std::vector<TranscriptUsage>& usages);

// Pruning, then the usage of recently active sessions and their subagents;
// one broadcast when either changed the table.
void refresh_transcript_usage(ReconcilerState& state, std::uint64_t now);

}  // namespace perivo
