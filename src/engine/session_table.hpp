// The session table: what every agent session is doing, kept under the
// session-store lock and changed by hook events and the reconciler. Every list
// here is bounded and drops its oldest entry first, so a session that runs for
// days stays the same size, and so does the list sent to the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/protocol.hpp"
#include "engine/terminal_headers.hpp"

namespace perivo {

inline constexpr std::size_t kMaxSubagents = 30;
inline constexpr std::size_t kMaxLogEntries = 50;
inline constexpr std::size_t kMaxTicks = 300;
inline constexpr std::size_t kMaxPendingSpawns = 50;
inline constexpr std::uint64_t kFinishedNoticeSecs = 20;
// A subagent that stops sooner than this after it started, with nothing to
// show for itself, was a placeholder and is dropped rather than marked done.
inline constexpr std::uint64_t kPlaceholderMs = 5000;

inline constexpr std::size_t kPromptChars = 140;
inline constexpr std::size_t kMessageChars = 140;
inline constexpr std::size_t kLogTextChars = 120;
inline constexpr std::size_t kDescriptionChars = 80;
inline constexpr std::size_t kModelChars = 60;

// Where a session runs, for the chip on its card. kind is one of "cmux",
// "vscode", "windsurf", "cursor", "jetbrains", "desktop", "ghostty",
// "wezterm", "iterm", "warp", "terminal", "other", "app" or "" (unknown);
// label is the chip's text in the UI language of the moment it was built.
struct SessionEnv {
    std::string kind{};
    std::string label{};

    bool operator==(const SessionEnv&) const = default;
};

// What a session's main agent is doing. The JSON form is status_name's.
enum class SessionStatus { Idle, Working, Waiting };
// Whether a subagent still runs.
enum class SubagentStatus { Running, Done };

// "idle", "working", "waiting".
std::string_view status_name(SessionStatus status);
// "running", "done".
std::string_view status_name(SubagentStatus status);

struct Subagent {
    std::string id{};
    std::string agentType{};
    std::string description{};  // at most kDescriptionChars characters
    SubagentStatus status = SubagentStatus::Running;
    std::uint64_t startedMs = 0;
    std::optional<std::uint64_t> endedMs{};
    std::uint32_t tools = 0;
    std::string lastTool{};
    std::string model{};
    std::uint64_t ctxTokens = 0;
    std::vector<std::uint64_t> ticks{};  // at most kMaxTicks, oldest first

    bool operator==(const Subagent&) const = default;
};

struct LogEntry {
    std::uint64_t seq = 0;  // unique and increasing across all sessions
    std::uint64_t ms = 0;
    std::string actor{};    // "main", else the subagent's agentType
    std::string agentId{};  // "" for the main agent
    std::string kind{};     // prompt, tool, wait, resume, stop, spawn, done
    std::string text{};     // at most kLogTextChars characters

    bool operator==(const LogEntry&) const = default;
};

// Field order is the order of the JSON form (sessions_json).
struct Session {
    std::string id{};
    std::string cwd{};
    std::string project{};
    std::string transcript{};
    SessionStatus status = SessionStatus::Idle;
    std::string prompt{};
    std::string lastTool{};
    std::string message{};
    std::uint32_t tools = 0;
    std::uint64_t startedMs = 0;
    std::uint64_t lastMs = 0;
    std::uint64_t turnStartedMs = 0;
    std::uint64_t waitingSinceMs = 0;
    std::string model{};
    std::uint64_t ctxTokens = 0;
    std::vector<Subagent> subagents{};  // at most kMaxSubagents, oldest first
    std::vector<LogEntry> log{};        // at most kMaxLogEntries, oldest first
    std::string permissionMode{};
    SessionEnv env{};
    AgentKind agent = AgentKind::Claude;
    std::uint32_t rawPid = 0;
    std::uint32_t pid = 0;
    std::string parentId{};
    std::uint64_t endedMs = 0;           // 0 while live
    std::vector<std::uint64_t> ticks{};  // at most kMaxTicks, oldest first
    TerminalContext term{};

    bool operator==(const Session&) const = default;
};

// A Task or Agent call of a main agent, waiting for its subagent to start so
// the subagent can show the call's description.
struct PendingSpawn {
    std::string sessionId{};
    std::string agentType{};
    std::string description{};

    bool operator==(const PendingSpawn&) const = default;
};

// The session store; lives behind its own lock in AppState.
struct CoreState {
    // Keyed by session id; the order carries no meaning (snapshots sort).
    std::map<std::string, Session, std::less<>> sessions;
    std::vector<PendingSpawn> pendingSpawns{};  // at most kMaxPendingSpawns, oldest first
    // Agent kinds that ever sent an event other than SessionEnd; never shrinks.
    std::set<AgentKind> seenAgents;
    std::uint64_t logCounter = 0;  // seq of the last log entry made anywhere
    std::uint64_t finishedThresholdSecs = kFinishedNoticeSecs;
};

// What applying a hook event asks the hook listener to show.
struct NotificationRequest {
    enum class Kind { NeedsYou, Finished } kind;
    std::string session_id{}, project{}, message{};  // message: NeedsYou only
    std::uint64_t secs = 0;                          // Finished only: turn length

    bool operator==(const NotificationRequest&) const = default;
};

// A new entry with the table's defaults, created at `now`.
Session make_session(std::string id, std::uint64_t now);

// --- Bounded list operations (callers hold the session-store lock) ---

// Appends a log line with the next seq of `log_counter`; the text is shortened
// to kLogTextChars.
void push_log(Session& session, std::uint64_t& log_counter, std::uint64_t now, std::string_view actor,
              std::string_view agent_id, std::string_view kind, std::string_view text);
void push_tick(std::vector<std::uint64_t>& ticks, std::uint64_t ms);
void push_pending_spawn(CoreState& core, PendingSpawn spawn);

// The subagent of `session` with this id (its type replaced by a non-empty
// `agent_type`), or a new one appended, taking the description of the oldest
// matching pending spawn. The reference is valid until the list changes.
Subagent& find_or_add_subagent(Session& session, CoreState& core, std::string_view agent_id,
                               std::string_view agent_type, std::uint64_t now);
// The subagent find_or_add_subagent would append for an unknown id, not yet
// in the list; the matching pending spawn is taken from the store.
Subagent new_subagent(const Session& session, CoreState& core, std::string_view agent_id, std::string_view agent_type,
                      std::uint64_t now);
// Appends, dropping the oldest subagent beyond kMaxSubagents.
Subagent& add_subagent(Session& session, Subagent subagent);
bool subagent_is_placeholder(const Subagent& subagent, std::uint64_t now);
void remove_subagent(Session& session, std::string_view agent_id);

// --- Hook events ---

// json_str of each key in turn: the first non-empty one, or none.
std::optional<std::string> first_string_field(const Json& object, std::initializer_list<std::string_view> keys);

// agy's payload rewritten into the shape of the other agents' payloads, with
// the event name taken from the hook header.
Json normalize_agy_event(const Json& payload, const TerminalContext& context);

// The prompt with leading white space and leading, closed system reminders
// taken off (trailing white space is kept); `raw` itself when a reminder is
// left open or nothing else remains. The result is a view into `raw`, and the
// work is linear in its length.
std::string_view strip_system_reminders(std::string_view raw);

// Applies one hook payload (any JSON value) to the table. Never throws for any
// payload or context. The caller holds the session-store lock.
std::optional<NotificationRequest> apply_hook_event(CoreState& core, const Json& payload, TerminalContext term,
                                                    std::uint64_t now);

inline std::size_t seen_agent_count(const CoreState& core) { return core.seenAgents.size(); }

// --- JSON form ---

// The sessions as one compact JSON array, every key of the records present, in
// field order. Text that is not UTF-8 is repaired with U+FFFD, so the result
// is always valid JSON.
std::string sessions_json(const std::vector<Session>& sessions);
// The same array appended to `out`, which keeps its capacity from one call to
// the next; on running out of memory `out` ends in "[]" instead.
void append_sessions_json(std::string& out, const std::vector<const Session*>& sessions);

}  // namespace perivo
