// The reconciler's loop and the steps that work from the process list.
#include "engine/reconciler.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "base/utf8.hpp"
#include "engine/session_broadcast.hpp"
#include "base/clock.hpp"
#include "base/command_runner.hpp"
#include "base/ui_language.hpp"

namespace perivo {
namespace {

// Processes a hook may run under between the agent and itself.
constexpr std::array<std::string_view, 10> kWrapperProcessNames = {
    "sh", "bash", "zsh", "dash", "fish", "env", "login", "timeout", "nohup", "xargs"};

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

constexpr std::size_t kMaxWrapperSteps = 8;
constexpr std::size_t kMaxAncestors = 32;
constexpr std::uint64_t kAppIdleEndMs = 600'000;
constexpr std::uint64_t kAppSilentEndMs = 3'600'000;

bool is_live(const Session& s) { return s.endedMs == 0; }

std::optional<std::uint32_t> parse_pid(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < line.size()) {
        const DecodedChar c = decode_utf8_at(line, pos);
        if (c.valid && is_unicode_white_space(c.code)) {
            if (start != std::string_view::npos) fields.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += c.length;
    }
    if (start != std::string_view::npos) fields.push_back(line.substr(start));
    return fields;
}

// A login shell's name comes led by a minus sign.
std::string_view process_name(std::string_view comm) {
    const auto slash = comm.rfind('/');
    if (slash != std::string_view::npos) comm.remove_prefix(slash + 1);
    while (!comm.empty() && comm.front() == '-') comm.remove_prefix(1);
    return comm;
}

bool is_wrapper(std::string_view name) {
    for (auto w : kWrapperProcessNames) {
        if (w == name) return true;
    }
    return false;
}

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

bool end_session(Session& s, std::uint64_t now) {
    s.endedMs = now;
    s.status = "idle";
    s.waitingSinceMs = 0;
    return true;
}

// The listing steps of one cycle; reports nothing, skips on any failure.
void reconcile_processes(ReconcilerState& state, std::uint64_t now) {
    if (!needs_process_listing(*state.core->lock())) return;
    const std::optional<ProcessTable> table = list_processes();
    if (!table) return;
    bool changed = false;
    {
        auto core = state.core->lock();
        changed |= resolve_agent_pid(*core, *table);
        changed |= link_parent_sessions(*core, *table);
        if (!table->empty() && !core->sessions.empty()) changed |= end_stale_sessions(*core, *table, now);
    }
    if (changed) broadcast_sessions(state.engine);
}

}  // namespace

bool needs_process_listing(const CoreState& core) {
    for (const auto& [id, s] : core.sessions) {
        if (!is_live(s)) continue;
        if (s.pid == 0 && s.rawPid >= 2) return true;
        if (s.agent != "claude" && (s.pid >= 2 || s.rawPid >= 2)) return true;
    }
    return false;
}

ProcessTable parse_process_listing(std::string_view text) {
    ProcessTable table;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto fields = split_white_space(line);
        if (fields.size() < 2) continue;
        const auto pid = parse_pid(fields[0]);
        const auto ppid = parse_pid(fields[1]);
        if (!pid || !ppid) continue;
        std::string comm;
        for (std::size_t i = 2; i < fields.size(); ++i) {
            if (i > 2) comm += ' ';
            comm += fields[i];
        }
        table.insert_or_assign(*pid, ProcessEntry{*ppid, std::move(comm)});
    }
    return table;
}

std::optional<ProcessTable> list_processes() {
    auto out = run_command("ps", {"-A", "-o", "pid=,ppid=,comm="}, {}, std::chrono::seconds(2));
    if (!out.ok() || !out->success) return std::nullopt;
    return parse_process_listing(out->stdout_text);
}

bool resolve_agent_pid(CoreState& core, const ProcessTable& table) {
    bool changed = false;
    for (auto& [id, s] : core.sessions) {
        if (s.pid != 0 || s.rawPid < 2 || !table.contains(s.rawPid)) continue;
        std::uint32_t current = s.rawPid;
        for (std::size_t steps = 0; steps < kMaxWrapperSteps; ++steps) {
            const auto entry = table.find(current);
            if (entry == table.end()) break;
            if (!is_wrapper(process_name(entry->second.comm)) || entry->second.ppid <= 1) break;
            current = entry->second.ppid;
        }
        s.pid = current;
        changed = true;
    }
    return changed;
}

bool link_parent_sessions(CoreState& core, const ProcessTable& table) {
    std::unordered_map<std::uint32_t, std::string> index;
    for (const auto& [id, s] : core.sessions) {
        if (s.pid >= 2) index.insert_or_assign(s.pid, id);
    }
    bool changed = false;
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
        if (!is_live(s) || s.agent == "claude") continue;
        const std::uint32_t p = s.pid > 1 ? s.pid : s.rawPid;
        const bool gone = p > 1 && !table.contains(p);
        // "ps" prints "??" for a process without a terminal on macOS, "?" here.
        const bool has_terminal = !s.term.tty.empty() && s.term.tty != "??" && s.term.tty != "?";
        if (has_terminal) {
            if (gone) changed |= end_session(s, now);
            continue;
        }
        const AppProcessPattern* app = nullptr;
        if (const auto entry = table.find(p); entry != table.end()) {
            for (const auto& pattern : kAppProcessPatterns) {
                if (entry->second.comm.find(pattern.fragment) != std::string::npos) {
                    app = &pattern;
                    break;
                }
            }
        }
        if (app == nullptr) {
            if (gone) changed |= end_session(s, now);
            continue;
        }
        const SessionEnv env{"app", std::string(ui_is_english() ? app->english : app->korean)};
        if (s.env != env) {
            s.env = env;
            changed = true;
        }
        const std::uint64_t silent = now > s.lastMs ? now - s.lastMs : 0;
        if (silent > kAppSilentEndMs || (silent > kAppIdleEndMs && s.status == "idle")) changed |= end_session(s, now);
    }
    return changed;
}

void run_reconciler_cycle(ReconcilerState& state) {
    ++state.cycle;
    const std::uint64_t now = now_ms();
    reconcile_processes(state, now);
    detect_terminal_rejection(state, now);
    if (state.cycle % 3 == 0) refresh_transcript_usage(state, now);
}

void run_reconciler(ReconcilerState state) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        try {
            run_reconciler_cycle(state);
        } catch (...) {
            // Nothing a cycle does is worth ending the thread for: the next
            // cycle starts from the table as it is.
        }
    }
}

}  // namespace perivo
