// The reconciler's loop and the steps that work from the process list.
#include "engine/reconciler.hpp"

#include <array>
#include <chrono>
#include <thread>

#include <system_error>

#include "engine/session_broadcast.hpp"
#include "base/clock.hpp"
#include "base/ui_language.hpp"
#include "base/debug_log.hpp"
#include "base/worker_set.hpp"

namespace perivo {
namespace {

// Processes a hook may run under between the agent and itself.
constexpr std::array<std::string_view, 10> kWrapperProcessNames = {"sh",  "bash",  "zsh",     "dash",  "fish",
                                                                   "env", "login", "timeout", "nohup", "xargs"};

// One rule for an agent process without a terminal: the text searched for in its command line, and
// the label shown for it in English and in Korean.
struct AppProcessPattern {
    std::string_view fragment, english, korean;
};
// Tested in order: the generic bundle fragment last.
constexpr std::array<AppProcessPattern, 5> kAppProcessPatterns = {{
    {"/ChatGPT.app/", "ChatGPT app", "ChatGPT 앱"},
    {"/Codex.app/", "Codex app", "Codex 앱"},
    {"/Antigravity.app/", "Antigravity app", "Antigravity 앱"},
    {"app-server", "Codex app server", "Codex 앱 서버"},
    {".app/Contents/", "App", "앱"},
}};

// resolve_agent_pid climbs at most this many wrapper parents, so even a parent chain that loops
// ends.
constexpr std::size_t kMaxWrapperSteps = 8;
// parent_session examines at most this many ancestors; the index is still checked at the last one
// before giving up.
constexpr std::size_t kMaxAncestors = 32;
// 600,000 ms is ten minutes: an app session that is idle and silent for longer than this is ended.
constexpr std::uint64_t kAppIdleEndMs = 600'000;
// 3,600,000 ms is one hour: an app session silent for longer than this is ended whatever its
// status.
constexpr std::uint64_t kAppSilentEndMs = 3'600'000;

// end_session sets endedMs to the current time, so 0 marks a session that has not ended.
bool is_live(const Session& s) { return s.endedMs == 0; }

// Names are compared whole, so "bash" counts as a wrapper but "bash5" does not.
bool is_wrapper(std::string_view name) {
    for (auto w : kWrapperProcessNames) {
        if (w == name) return true;
    }
    return false;
}

// The walk starts at the parent of `pid`, never `pid` itself, and the first ancestor found in
// `index` wins. For example, with 500 under 400 under 300 and only 300 in the index, it returns
// 300's session after two ancestors. It returns none when `pid` is not listed, when the chain
// reaches an id below 2, or when an ancestor is missing from the table.
std::optional<std::string> parent_session(std::uint32_t pid, const ProcessTable& table,
                                          const std::unordered_map<std::uint32_t, std::string>& index) {
    const auto self = table.find(pid);
    if (self == table.end()) return std::nullopt;
    std::uint32_t ancestor = self->second.ppid;
    for (std::size_t examined = 1; examined <= kMaxAncestors; ++examined) {
        if (ancestor < 2) return std::nullopt;
        if (auto hit = index.find(ancestor); hit != index.end()) return hit->second;
        const auto entry = table.find(ancestor);
        if (entry == table.end() || examined == kMaxAncestors) return std::nullopt;
        ancestor = entry->second.ppid;
    }
    return std::nullopt;
}

// This always returns true, so callers can fold it into `changed |=`.
bool end_session(Session& s, std::uint64_t now) {
    s.endedMs = now;
    s.status = SessionStatus::Idle;
    s.waitingSinceMs = 0;
    return true;
}

// The listing steps of one cycle; whether they changed anything. Skipped
// on any failure.
bool reconcile_processes(ReconcilerState& state, std::uint64_t now) {
    // This list is taken before the listing is read, so that end_unresolved_gone_sessions ends
    // only sessions this listing could have seen.
    std::vector<UnresolvedSession> unresolved;
    {
        // The lock is dropped before the listing is read, because reading /proc or running "ps"
        // must not hold up the session store.
        auto core = state.core->lock();
        if (!needs_process_listing(*core)) return false;
        unresolved = unresolved_sessions(*core);
    }
    const std::optional<ProcessTable> table = list_processes(state.procRoot);
    if (!table) return false;
    bool changed = false;
    auto core = state.core->lock();
    changed |= resolve_agent_pid(*core, *table);
    changed |= link_parent_sessions(*core, *table);
    // An empty listing would make every process look gone, so the ending steps run only when
    // processes were listed.
    if (!table->empty() && !core->sessions.empty()) {
        changed |= end_stale_sessions(*core, *table, now);
        changed |= end_unresolved_gone_sessions(*core, *table, unresolved, now);
    }
    return changed;
}

}  // namespace

// Claude Code sessions whose pid is resolved are left out of this check: end_gone_claude_sessions
// probes them by start time instead.
bool needs_process_listing(const CoreState& core) {
    for (const auto& [id, s] : core.sessions) {
        if (!is_live(s)) continue;
        if (s.pid == 0 && s.rawPid >= 2) return true;
        if (s.agent != AgentKind::Claude && (s.pid >= 2 || s.rawPid >= 2)) return true;
    }
    return false;
}

bool resolve_agent_pid(CoreState& core, const ProcessTable& table) {
    bool changed = false;
    for (auto& [id, s] : core.sessions) {
        // A session whose reported process is missing from the listing stays unresolved here;
        // end_unresolved_gone_sessions deals with it.
        if (s.pid != 0 || s.rawPid < 2 || !table.contains(s.rawPid)) continue;
        std::uint32_t current = s.rawPid;
        // Example: with rawPid 900 "sh", its parent 850 "zsh" and that one's parent 800 "node",
        // current becomes 800 after two steps. A parent that is missing from the table is still
        // taken.
        for (std::size_t steps = 0; steps < kMaxWrapperSteps; ++steps) {
            const auto entry = table.find(current);
            if (entry == table.end()) break;
            if (!is_wrapper(entry->second.name) || entry->second.ppid <= 1) break;
            current = entry->second.ppid;
        }
        // The session counts as changed even when no wrapper was climbed and pid equals rawPid.
        s.pid = current;
        changed = true;
    }
    return changed;
}

bool link_parent_sessions(CoreState& core, const ProcessTable& table) {
    std::unordered_map<std::uint32_t, std::string> index;
    for (const auto& [id, s] : core.sessions) {
        // When two sessions share a pid, the one later in id order takes the index entry.
        if (s.pid >= 2) index.insert_or_assign(s.pid, id);
    }
    bool changed = false;
    // Ended sessions are linked too. An existing parentId is replaced when another ancestor
    // session is found, but it is never cleared.
    for (auto& [id, s] : core.sessions) {
        if (s.pid < 2) continue;
        const auto parent = parent_session(s.pid, table, index);
        if (!parent || parent->empty() || *parent == id || *parent == s.parentId) continue;
        s.parentId = *parent;
        changed = true;
    }
    return changed;
}

bool end_stale_sessions(CoreState& core, const ProcessTable& table, std::uint64_t now) {
    bool changed = false;
    for (auto& [id, s] : core.sessions) {
        if (!is_live(s) || s.agent == AgentKind::Claude) continue;
        // The resolved pid is used when there is one; otherwise the pid the hook reported.
        const std::uint32_t p = s.pid > 1 ? s.pid : s.rawPid;
        // A session with no pid above 1 is never counted as gone.
        const bool gone = p > 1 && !table.contains(p);
        // "ps" prints "??" for a process without a terminal on macOS, "?" here.
        const bool has_terminal = !s.term.tty.empty() && s.term.tty != "??" && s.term.tty != "?";
        // A session with a terminal ends only when its process is gone; it has no silence limit.
        if (has_terminal) {
            if (gone) changed |= end_session(s, now);
            continue;
        }
        const AppProcessPattern* app = nullptr;
        if (const auto entry = table.find(p); entry != table.end()) {
            for (const auto& pattern : kAppProcessPatterns) {
                if (entry->second.command.find(pattern.fragment) != std::string::npos) {
                    app = &pattern;
                    break;
                }
            }
        }
        // A process without a terminal that matches no app rule ends only when it is gone.
        if (app == nullptr) {
            if (gone) changed |= end_session(s, now);
            continue;
        }
        // The label is rebuilt every cycle, so it follows a change of UI language.
        const SessionEnv env{"app", std::string(ui_is_english() ? app->english : app->korean)};
        if (s.env != env) {
            s.env = env;
            changed = true;
        }
        // If lastMs lies ahead of now, silence counts as 0. Example: with now 4,000,000 and lastMs
        // 3,300,000, silence is 700,000, which ends the session only when it is Idle.
        const std::uint64_t silent = now > s.lastMs ? now - s.lastMs : 0;
        if (silent > kAppSilentEndMs || (silent > kAppIdleEndMs && s.status == SessionStatus::Idle))
            changed |= end_session(s, now);
    }
    return changed;
}

std::vector<UnresolvedSession> unresolved_sessions(const CoreState& core) {
    std::vector<UnresolvedSession> found;
    for (const auto& [id, s] : core.sessions) {
        if (is_live(s) && s.pid == 0 && s.rawPid >= 2) found.push_back({id, s.rawPid});
    }
    return found;
}

bool end_unresolved_gone_sessions(CoreState& core, const ProcessTable& table,
                                  const std::vector<UnresolvedSession>& before, std::uint64_t now) {
    bool changed = false;
    for (const UnresolvedSession& u : before) {
        const auto found = core.sessions.find(u.id);
        if (found == core.sessions.end()) continue;
        Session& s = found->second;
        // A hook event since may have reported another process, which this
        // listing could not have seen.
        if (!is_live(s) || s.pid != 0 || s.rawPid != u.rawPid || table.contains(u.rawPid)) continue;
        changed |= end_session(s, now);
    }
    return changed;
}

bool end_gone_claude_sessions(ReconcilerState& state, std::uint64_t now) {
    // Without /proc nothing can be told about a process: end nothing.
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    if (!std::filesystem::is_directory(state.procRoot, error)) return false;
    // The ids and pids are copied under the lock; the /proc probes then run without it.
    std::vector<std::pair<std::string, std::uint32_t>> agents;
    {
        auto core = state.core->lock();
        for (const auto& [id, s] : core->sessions) {
            if (is_live(s) && s.agent == AgentKind::Claude && s.pid >= 2) agents.emplace_back(id, s.pid);
        }
    }
    std::unordered_map<std::string, AgentProcess> seen;
    std::vector<std::pair<std::string, std::uint32_t>> gone;
    for (const auto& [id, pid] : agents) {
        // The start time is none when the process is missing or waits to be reaped, and then
        // same_process is false.
        const std::optional<std::uint64_t> start = process_start_time(pid, state.procRoot);
        const auto known = state.claudeAgents.find(id);
        // The first sight of a resolved pid records the process it names.
        const bool same_process = start && (known == state.claudeAgents.end() || known->second.pid != pid ||
                                            known->second.startTime == *start);
        if (!same_process) {
            gone.emplace_back(id, pid);
            continue;
        }
        // Outside a first sight, the first record is kept, so every later cycle compares against
        // the start time first seen.
        const bool first_sight = known == state.claudeAgents.end() || known->second.pid != pid;
        seen.emplace(id, first_sight ? AgentProcess{pid, *start} : known->second);
    }
    // Ended, pruned and unresolved sessions are forgotten; a revived one is
    // seen afresh.
    state.claudeAgents = std::move(seen);
    if (gone.empty()) return false;
    bool changed = false;
    auto core = state.core->lock();
    for (const auto& [id, pid] : gone) {
        const auto found = core->sessions.find(id);
        // A hook event meanwhile may have named another process.
        if (found == core->sessions.end() || !is_live(found->second) || found->second.pid != pid) continue;
        changed |= end_session(found->second, now);
    }
    return changed;
}

void run_reconciler_cycle(ReconcilerState& state) {
    // The cycle count is raised first, so the first cycle is 1 and usage is refreshed on cycles 3,
    // 6, 9 and so on.
    ++state.cycle;
    const std::uint64_t now = now_ms();
    // Both steps run before the single broadcast, so one cycle sends at most one table.
    bool changed = reconcile_processes(state, now);
    changed |= end_gone_claude_sessions(state, now);
    // Also every cycle, for requests held just as their session ended and
    // for sessions pruned from the table.
    release_requests_of_ended_sessions(state.engine);
    // A request can outlive its agent (killed, say) while its hook script
    // still waits; one without a session id has no session end to go by.
    release_requests_of_gone_agents(state.engine);
    if (changed) broadcast_sessions(state.engine);
    detect_terminal_rejection(state, now);
    if (state.cycle % 3 == 0) refresh_transcript_usage(state, now);
}

void run_reconciler(ReconcilerState state, const std::stop_token& stop) {
    while (sleep_unless_stopped(stop, std::chrono::seconds(1))) {
        // Each cycle has its own try, so a throw loses only that cycle.
        try {
            run_reconciler_cycle(state);
        } catch (...) {
            log_caught("reconciler");
            // Nothing a cycle does is worth ending the thread for: the next
            // cycle starts from the table as it is.
        }
    }
}

}  // namespace perivo
