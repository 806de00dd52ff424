/*
 * Keeps the per-session lists bounded and writes the session table as compact JSON. Each push
 * appends and then trims from the front, so lists hold the newest entries, oldest first. Subagents
 * are matched by id, and a new one consumes the oldest pending spawn of the same session and type.
 * append_sessions_json reserves an estimated size, then RecordWriter appends each record straight
 * into the caller's string with a fixed key order, escaping control characters and replacing bytes
 * that do not decode as UTF-8.
 */
#include "engine/session_table.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include "base/utf8.hpp"
#include "engine/text_helpers.hpp"

namespace perivo {

namespace {

// Keeps the newest `limit` entries. Lists only ever grow by one at a time, so
// this erases at most one entry per push.
template <class T>
void drop_oldest_beyond(std::vector<T>& list, std::size_t limit) {
    // E.g. size 301 with limit 300 erases the single front element; at or below the limit nothing
    // changes.
    if (list.size() > limit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
}

// A writer for the session records. It is our own rather than OrderedJson so
// that the large, regular payload (200 sessions of thousands of ticks) is
// written without building a tree first, and so that key order is fixed by
// the code that writes the record.
class RecordWriter {
public:
    // Holds a reference, so `out` must outlive the writer; every method only appends.
    explicit RecordWriter(std::string& out) : out_(out) {}

    void raw(char c) { out_.push_back(c); }
    void raw(std::string_view text) { out_.append(text); }

    // `"key":`, preceded by a comma unless it opens the object.
    void key(std::string_view name, bool first = false) {
        if (!first) out_.push_back(',');
        out_.push_back('"');
        out_.append(name);
        out_.append("\":");
    }

    void number(std::uint64_t value) {
        char buf[24];
        // to_chars writes the digits with no terminator, and `end` marks where they stop.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        (void)ec;  // 24 bytes always hold a 64-bit decimal
        out_.append(buf, end);
    }

    void string(std::string_view text) {
        out_.push_back('"');
        for (std::size_t i = 0; i < text.size();) {
            // Plain printable ASCII, by far the most of every payload, is
            // copied a run at a time.
            std::size_t run = i;
            while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
            // The run may be empty, in which case the current byte needs escaping or decoding.
            if (run > i) {
                out_.append(text.data() + i, run - i);
                i = run;
                continue;
            }
            const unsigned char b = static_cast<unsigned char>(text[i]);
            // What is left below 0x80 is a quote, a backslash or a control byte.
            if (b < 0x80) {
                escape_ascii(static_cast<char>(b));
                ++i;
                continue;
            }
            // Header bytes and other outside text need not be UTF-8; the pages
            // must still get a document that parses.
            const DecodedChar c = decode_utf8_at(text, i);
            // A valid sequence is copied as it is. Otherwise one U+FFFD goes out and `i` moves on
            // by the length the decoder reports.
            if (c.valid) {
                out_.append(text.substr(i, c.length));
            } else {
                append_utf8(out_, kReplacementChar);
            }
            i += c.length;
        }
        out_.push_back('"');
    }

    void field(std::string_view name, std::string_view text, bool first = false) {
        key(name, first);
        string(text);
    }
    void field(std::string_view name, std::uint64_t value, bool first = false) {
        key(name, first);
        number(value);
    }

    // Always preceded by a comma, so it is never the first key of an object.
    void ticks_field(const std::vector<std::uint64_t>& ticks) {
        key("ticks");
        out_.push_back('[');
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            if (i) out_.push_back(',');
            number(ticks[i]);
        }
        out_.push_back(']');
    }

private:
    // 0x7F counts as plain and is copied raw. Quote and backslash are excluded so they reach
    // escape_ascii.
    static bool plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

    void escape_ascii(char c) {
        switch (c) {
            case '"':
                out_.append("\\\"");
                return;
            case '\\':
                out_.append("\\\\");
                return;
            case '\b':
                out_.append("\\b");
                return;
            case '\f':
                out_.append("\\f");
                return;
            case '\n':
                out_.append("\\n");
                return;
            case '\r':
                out_.append("\\r");
                return;
            case '\t':
                out_.append("\\t");
                return;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out_.append("\\u00");
            out_.push_back(kHex[(c >> 4) & 0xF]);
            out_.push_back(kHex[c & 0xF]);
            return;
        }
        out_.push_back(c);
    }

    std::string& out_;
};

// Key order here is the record's JSON order; the first field opens the object without a comma.
void write_subagent(RecordWriter& w, const Subagent& s) {
    w.raw('{');
    w.field("id", s.id, true);
    w.field("agentType", s.agentType);
    w.field("description", s.description);
    w.field("status", status_name(s.status));
    w.field("startedMs", s.startedMs);
    // An absent endedMs is written as JSON null rather than omitted, so every key is present.
    w.key("endedMs");
    if (s.endedMs) {
        w.number(*s.endedMs);
    } else {
        w.raw("null");
    }
    w.field("tools", std::uint64_t{s.tools});
    w.field("lastTool", s.lastTool);
    w.field("model", s.model);
    w.field("ctxTokens", s.ctxTokens);
    w.ticks_field(s.ticks);
    w.raw('}');
}

void write_log_entry(RecordWriter& w, const LogEntry& e) {
    w.raw('{');
    w.field("seq", e.seq, true);
    w.field("ms", e.ms);
    w.field("actor", e.actor);
    w.field("agentId", e.agentId);
    w.field("kind", e.kind);
    w.field("text", e.text);
    w.raw('}');
}

// Writes all ten terminal fields in struct order, empty texts included.
void write_term(RecordWriter& w, const TerminalContext& t) {
    w.raw('{');
    w.field("program", t.program, true);
    w.field("itermSession", t.itermSession);
    w.field("tty", t.tty);
    w.field("bundleId", t.bundleId);
    w.field("cmuxSurface", t.cmuxSurface);
    w.field("cmuxWorkspace", t.cmuxWorkspace);
    w.field("cmuxSocket", t.cmuxSocket);
    w.field("agent", t.agent);
    w.field("agentPid", std::uint64_t{t.agentPid});
    w.field("agentEvent", t.agentEvent);
    w.raw('}');
}

template <class T, class F>
void write_array(RecordWriter& w, std::string_view name, const std::vector<T>& items, F write_item) {
    w.key(name);
    w.raw('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) w.raw(',');
        write_item(w, items[i]);
    }
    w.raw(']');
}

// Room for a session's text, so that a table of thousands of ticks is written
// without growing (and copying) the output again and again. Keys, numbers and
// punctuation are counted generously; escapes may still need more.
std::size_t estimated_size(const Session& s) {
    // Room for the 20 digits of the largest 64-bit value plus its comma.
    constexpr std::size_t kNumber = 21;
    // E.g. 100 ticks add 2100 bytes on top of the 700 fixed bytes and the text lengths.
    std::size_t size = 700 + s.id.size() + s.cwd.size() + s.project.size() + s.transcript.size() + s.prompt.size() +
                       s.lastTool.size() + s.message.size() + s.model.size() + s.permissionMode.size() +
                       s.env.kind.size() + s.env.label.size() + s.parentId.size() + s.ticks.size() * kNumber;
    const TerminalContext& t = s.term;
    size += t.program.size() + t.itermSession.size() + t.tty.size() + t.bundleId.size() + t.cmuxSurface.size() +
            t.cmuxWorkspace.size() + t.cmuxSocket.size() + t.agent.size() + t.agentEvent.size();
    for (const Subagent& a : s.subagents) {
        size += 200 + a.id.size() + a.agentType.size() + a.description.size() + a.lastTool.size() + a.model.size() +
                a.ticks.size() * kNumber;
    }
    // Per-entry constants cover keys and numbers. Escaped text can exceed them, in which case the
    // string simply grows.
    for (const LogEntry& e : s.log) size += 100 + e.actor.size() + e.agentId.size() + e.kind.size() + e.text.size();
    return size;
}

// The session's endedMs is written as a number, 0 while live, unlike the subagent's null.
void write_session(RecordWriter& w, const Session& s) {
    w.raw('{');
    w.field("id", s.id, true);
    w.field("cwd", s.cwd);
    w.field("project", s.project);
    w.field("transcript", s.transcript);
    w.field("status", status_name(s.status));
    w.field("prompt", s.prompt);
    w.field("lastTool", s.lastTool);
    w.field("message", s.message);
    w.field("tools", std::uint64_t{s.tools});
    w.field("startedMs", s.startedMs);
    w.field("lastMs", s.lastMs);
    w.field("turnStartedMs", s.turnStartedMs);
    w.field("waitingSinceMs", s.waitingSinceMs);
    w.field("model", s.model);
    w.field("ctxTokens", s.ctxTokens);
    write_array(w, "subagents", s.subagents, write_subagent);
    write_array(w, "log", s.log, write_log_entry);
    w.field("permissionMode", s.permissionMode);
    // env is nested inline; its first key opens the inner object without a comma.
    w.key("env");
    w.raw('{');
    w.field("kind", s.env.kind, true);
    w.field("label", s.env.label);
    w.raw('}');
    w.field("agent", agent_name(s.agent));
    w.field("rawPid", std::uint64_t{s.rawPid});
    w.field("pid", std::uint64_t{s.pid});
    w.field("parentId", s.parentId);
    w.field("endedMs", s.endedMs);
    w.ticks_field(s.ticks);
    w.key("term");
    write_term(w, s.term);
    w.raw('}');
}

}  // namespace

// Idle and any value outside the enum map to idle.
std::string_view status_name(SessionStatus status) {
    switch (status) {
        case SessionStatus::Working:
            return "working";
        case SessionStatus::Waiting:
            return "waiting";
        case SessionStatus::Idle:
            break;
    }
    return "idle";
}

// Anything other than Done reads as running.
std::string_view status_name(SubagentStatus status) { return status == SubagentStatus::Done ? "done" : "running"; }

// Both timestamps start at `now`, so a new session sorts as just active.
Session make_session(std::string id, std::uint64_t now) {
    Session session;
    session.id = std::move(id);
    session.startedMs = now;
    session.lastMs = now;
    return session;
}

void push_log(Session& session, std::uint64_t& log_counter, std::uint64_t now, std::string_view actor,
              std::string_view agent_id, std::string_view kind, std::string_view text) {
    // Incremented before use, so the first entry gets seq 1, and seq never repeats across sessions
    // that share the counter.
    ++log_counter;
    // The views are copied into owned strings, and the text is cut to kLogTextChars.
    session.log.push_back(LogEntry{log_counter, now, std::string(actor), std::string(agent_id), std::string(kind),
                                   shorten_text(text, kLogTextChars)});
    drop_oldest_beyond(session.log, kMaxLogEntries);
}

void push_tick(std::vector<std::uint64_t>& ticks, std::uint64_t ms) {
    ticks.push_back(ms);
    drop_oldest_beyond(ticks, kMaxTicks);
}

void push_pending_spawn(CoreState& core, PendingSpawn spawn) {
    core.pendingSpawns.push_back(std::move(spawn));
    drop_oldest_beyond(core.pendingSpawns, kMaxPendingSpawns);
}

Subagent new_subagent(const Session& session, CoreState& core, std::string_view agent_id, std::string_view agent_type,
                      std::uint64_t now) {
    Subagent sub;
    sub.id = agent_id;
    // An empty type becomes agent, the type the placeholder check looks for.
    sub.agentType = agent_type.empty() ? std::string_view("agent") : agent_type;
    // find_if picks the first match, which is the oldest because spawns are appended.
    const auto spawn = std::find_if(core.pendingSpawns.begin(), core.pendingSpawns.end(), [&](const PendingSpawn& p) {
        return p.sessionId == session.id && p.agentType == sub.agentType;
    });
    if (spawn != core.pendingSpawns.end()) {
        // The description is moved out before the erase. The erase frees the spawn, so a second
        // subagent of the same type takes the next one.
        sub.description = std::move(spawn->description);
        core.pendingSpawns.erase(spawn);
    }
    sub.startedMs = now;
    return sub;
}

Subagent& add_subagent(Session& session, Subagent subagent) {
    session.subagents.push_back(std::move(subagent));
    drop_oldest_beyond(session.subagents, kMaxSubagents);
    // The new subagent is last because trimming only erases from the front. The reference dies on
    // the next change to the list.
    return session.subagents.back();
}

Subagent& find_or_add_subagent(Session& session, CoreState& core, std::string_view agent_id,
                               std::string_view agent_type, std::uint64_t now) {
    for (Subagent& sub : session.subagents) {
        if (sub.id != agent_id) continue;
        // A non-empty type overwrites the stored one, so a later event can replace the agent
        // default.
        if (!agent_type.empty()) sub.agentType = agent_type;
        return sub;
    }
    return add_subagent(session, new_subagent(session, core, agent_id, agent_type, now));
}

bool subagent_is_placeholder(const Subagent& subagent, std::uint64_t now) {
    // Clamped to 0 when now is earlier than startedMs, so the subtraction cannot wrap. E.g.
    // started at 1000, now 4000 gives age 3000, which is under 5000.
    const std::uint64_t age = now > subagent.startedMs ? now - subagent.startedMs : 0;
    return subagent.agentType == "agent" && subagent.description.empty() && subagent.tools == 0 && age < kPlaceholderMs;
}

void remove_subagent(Session& session, std::string_view agent_id) {
    // Removes every subagent with this id; an unknown id changes nothing.
    std::erase_if(session.subagents, [&](const Subagent& s) { return s.id == agent_id; });
}

void append_sessions_json(std::string& out, const std::vector<const Session*>& sessions) {
    // Remembered so a failure can roll back to what the caller had in out.
    const std::size_t start = out.size();
    try {
        // Two bytes for the brackets and one per session for its comma.
        std::size_t size = start + 2;
        for (const Session* s : sessions) size += estimated_size(*s) + 1;
        out.reserve(size);
        RecordWriter w(out);
        w.raw('[');
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (i) w.raw(',');
            write_session(w, *sessions[i]);
        }
        w.raw(']');
    } catch (const std::bad_alloc&) {
        // The only failure possible here; an empty list is the least harm and
        // keeps the broadcast going.
        out.resize(start);
        // Follows the truncation to start, which drops any partial array but keeps whatever out
        // held before the call.
        out.append("[]");
    }
}

std::string sessions_json(const std::vector<Session>& sessions) {
    std::vector<const Session*> pointers;
    try {
        pointers.reserve(sessions.size());
        for (const Session& s : sessions) pointers.push_back(&s);
    } catch (const std::bad_alloc&) {
        // If even the pointer list cannot be built, the empty array is returned directly.
        return "[]";
    }
    std::string out;
    // Writes through the pointers in the order given, so the output follows the vector's order.
    append_sessions_json(out, pointers);
    return out;
}

}  // namespace perivo
