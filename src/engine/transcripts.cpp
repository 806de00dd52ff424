// The reconciler's steps that read the agents' transcripts, and pruning.
// Transcripts are only read, and only their tail: they grow for as long as a
// session lives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/fd_read.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "engine/reconciler.hpp"
#include "engine/session_broadcast.hpp"
#include "engine/text_helpers.hpp"
#include "base/ui_language.hpp"

namespace perivo {
namespace {

// The pruning and usage windows in milliseconds: 12 hours of silence, 30 minutes after an end,
// usage read only for sessions active in the last hour, and 1 s of clock slack.
constexpr std::uint64_t kPruneSilentMs = 43'200'000;
constexpr std::uint64_t kPruneEndedMs = 1'800'000;
constexpr std::uint64_t kUsageRecentMs = 3'600'000;
constexpr std::uint64_t kTimestampSlackMs = 1000;

// Clamps to 0 when `then` is later than `now`, so a clock step backwards never makes a huge age
// that would prune everything.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool is_char_boundary(std::string_view s, std::size_t at) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut there would split one. The
    // end of the text always counts as a boundary.
    return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// Days from 1970-01-01 to a civil date, counting years from March so the
// leap day falls at the end; any field value is accepted.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Shifting January and February to the end of the previous year puts the leap day last. For
    // month 3, m is 0 and day 1 gives doy 0, so each counted year starts on the first of March.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t m = month <= 2 ? month + 9 : month - 3;
    // Integer division truncates toward zero, so negative years are shifted by 399 first to get
    // the floor of the 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// The newest line holding `marker` that parses; none when there is none.
template <class Accept>
std::optional<Json> newest_line_with(const std::vector<std::string>& lines, std::string_view marker, Accept accept) {
    // Lines arrive newest first from read_transcript_tail, so the first match is the newest. The
    // substring test skips lines before paying for a JSON parse, and lines that fail to parse
    // (such as a tail's cut first line) are passed over.
    for (const std::string& line : lines) {
        if (line.find(marker) == std::string::npos) continue;
        auto value = parse_json(line);
        if (value.ok() && accept(value.value())) return std::move(value).value();
    }
    return std::nullopt;
}

bool shows_refusal(const Json& line) {
    const Json& result = json_member_or_null(line, "toolUseResult");
    // Two forms count as a refusal: a toolUseResult string of exactly that text, or a tool_result
    // content item flagged is_error whose compact content contains the refusal phrase.
    if (result.is_string() && result.get_ref<const std::string&>() == "User rejected tool use") return true;
    const Json& content = json_member_or_null(json_member_or_null(line, "message"), "content");
    if (!content.is_array()) return false;
    for (const Json& item : content) {
        if (json_str(item, "type") != "tool_result") continue;
        const Json& is_error = json_member_or_null(item, "is_error");
        if (!is_error.is_boolean() || !is_error.get<bool>()) continue;
        if (to_compact(json_member_or_null(item, "content")).find("doesn't want to proceed") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A JSON integer of at least 0; 0 for anything else.
std::uint64_t token_count(const Json& usage, std::string_view key) {
    const Json& v = json_member_or_null(usage, key);
    // Unsigned integers are taken directly; signed ones only when not negative. Floats, strings
    // and missing keys all give 0.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Clamps at the largest uint64 instead of wrapping, so summing four huge counts cannot produce
    // a small total.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Sets the model and tokens the transcript shows; whether either changed.
template <class Target>
bool apply_usage(Target& target, const TranscriptUsage& usage) {
    // The token count is always overwritten. The model is kept when the transcript gives none or
    // gives "<synthetic>", so such lines never erase a known model name.
    bool changed = target.ctxTokens != usage.ctxTokens;
    if (!usage.model.empty() && usage.model != "<synthetic>") {
        changed = changed || target.model != usage.model;
        target.model = usage.model;
    }
    target.ctxTokens = usage.ctxTokens;
    return changed;
}

}  // namespace

std::optional<std::vector<std::string>> read_transcript_tail(const std::filesystem::path& path, std::uint64_t limit) {
    // The path comes from a hook payload: a FIFO or a device there must not
    // block the reconciler, so only a regular file is read, and opening one
    // never waits. A relative path would be looked up in whatever folder
    // Perivo was started from: it names no transcript.
    if (!path.is_absolute()) return std::nullopt;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // Only the last `limit` bytes are read, starting at length - n. The first line is then usually
    // cut mid-way and will fail to parse. utf8_lossy covers a character cut at the start.
    const std::uint64_t n = std::min(length, limit);
    if (::lseek(fd.get(), static_cast<off_t>(length - n), SEEK_SET) < 0) return std::nullopt;
    const std::optional<std::string> bytes = read_at_most(fd.get(), static_cast<std::size_t>(n));
    if (!bytes) return std::nullopt;
    const std::string text = utf8_lossy(*bytes);

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        // A CR before the LF is dropped so that CRLF files give the same lines.
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // A final piece without a newline is kept. A trailing newline adds no empty line, because
        // the loop ends when start reaches the end of the text.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // Reversed so that callers scan from the newest line back.
    return std::vector<std::string>(lines.rbegin(), lines.rend());
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    bool negative = false;
    // A lone sign leaves empty text, which parse_decimal_digits rejects.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude may reach 2^63 only for the most negative number.
    const std::uint64_t bound =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    const std::optional<std::uint64_t> parsed = parse_decimal_digits(text, bound);
    if (!parsed) return std::nullopt;
    const std::uint64_t magnitude = *parsed;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Negating 2^63 as int64 would overflow, so the magnitude is reduced by one, negated, and then
    // 1 is subtracted. This yields the most negative int64 exactly.
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

std::optional<std::int64_t> parse_int_range(std::string_view text, std::size_t from, std::size_t to) {
    // Rejects a range that is reversed, past the end, or starts or ends inside a multi-byte
    // character.
    if (from > to || to > text.size() || !is_char_boundary(text, from) || !is_char_boundary(text, to)) {
        return std::nullopt;
    }
    return parse_int_text(text.substr(from, to - from));
}

std::optional<std::string> millis_digits(std::string_view fraction) {
    std::string digits(fraction.substr(0, 3));
    // Taking 3 bytes could cut a multi-byte character; that case gives none. Shorter fractions are
    // padded on the right: ".5" gives "500", that is 500 ms, and ".123456" gives "123".
    if (!is_char_boundary(fraction, digits.size())) return std::nullopt;
    digits.resize(3, '0');
    return digits;
}

std::uint64_t parse_transcript_timestamp(std::string_view s) {
    // 20 is the length of the shortest accepted form, with seconds and no fraction. Any other
    // shape, including a missing "Z", gives 0.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s.back() != 'Z') return 0;
    const auto year = parse_int_range(s, 0, 4), month = parse_int_range(s, 5, 7), day = parse_int_range(s, 8, 10);
    const auto hour = parse_int_range(s, 11, 13), minute = parse_int_range(s, 14, 16),
               second = parse_int_range(s, 17, 19);
    if (!year || !month || !day || !hour || !minute || !second) return 0;
    std::int64_t millis = 0;
    if (is_char_boundary(s, 19)) {
        // The rest runs from after the seconds up to, but not including, the final "Z"; it may
        // hold a fraction.
        const std::string_view rest = s.substr(19, s.size() - 20);
        if (!rest.empty() && rest.front() == '.') {
            // Non-digit fraction text parses to none and counts as 0 ms instead of rejecting the
            // timestamp.
            if (const auto digits = millis_digits(rest.substr(1))) millis = parse_int_text(*digits).value_or(0);
        }
    }
    const std::int64_t ms = days_from_civil(*year, *month, *day) * 86'400'000 + *hour * 3'600'000 + *minute * 60'000 +
                            *second * 1000 + millis;
    // A result at or before the epoch, like an unparsable one, gives 0.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::optional<WaitingCheck> next_waiting_session(SessionIterator& it, SessionIterator end) {
    for (; it != end; ++it) {
        const Session& s = it->second;
        // Only a session waiting with a known transcript and a recorded wait start can be checked
        // against its transcript.
        if (s.status == SessionStatus::Waiting && !s.transcript.empty() && s.waitingSinceMs != 0) {
            WaitingCheck check{it->first, s.transcript, s.waitingSinceMs};
            // The iterator is left past the match, so the caller's next call resumes with the
            // following session.
            ++it;
            return check;
        }
    }
    return std::nullopt;
}

void detect_terminal_rejection(ReconcilerState& state, std::uint64_t now) {
    std::vector<WaitingCheck> checks;
    {
        // The candidates are copied under the lock and the lock is released before any file is
        // read, so slow disk reads never hold the core state.
        auto core = state.core->lock();
        SessionIterator it = core->sessions.cbegin();
        while (auto check = next_waiting_session(it, core->sessions.cend())) checks.push_back(std::move(*check));
    }
    if (checks.empty()) return;

    std::vector<std::string> refused;
    for (const WaitingCheck& check : checks) {
        const auto lines = read_transcript_tail(check.transcript, kRejectionTailBytes);
        if (!lines) continue;
        // The newest tool_result line decides, whatever it says. An older refusal behind a newer
        // result is never found.
        const auto line = newest_line_with(*lines, "\"tool_result\"", [](const Json&) { return true; });
        if (!line) continue;
        // A refusal written well before this wait belongs to an earlier one.
        const std::uint64_t written = parse_transcript_timestamp(json_str(*line, "timestamp"));
        // A timestamp that fails to parse gives 0 and is skipped for any real wait start. The
        // slack still accepts a refusal stamped up to 1 s before the wait began.
        if (written + kTimestampSlackMs < check.waitingSinceMs) continue;
        if (shows_refusal(*line)) refused.push_back(check.sessionId);
    }
    if (refused.empty()) return;

    for (const std::string& id : refused) {
        {
            auto core = state.core->lock();
            const auto found = core->sessions.find(id);
            // The status is checked again because the session may have left Waiting, or been
            // pruned, while the lock was released.
            if (found != core->sessions.end() && found->second.status == SessionStatus::Waiting) {
                Session& s = found->second;
                s.status = SessionStatus::Idle;
                s.message.clear();
                s.turnStartedMs = 0;
                s.waitingSinceMs = 0;
                s.lastMs = now;
                push_log(s, core->logCounter, now, "main", "", "stop",
                         localized("Rejected in the terminal", "터미널에서 거부"));
            }
        }
        // The agent no longer waits for the panel, whatever the table says now.
        auto store = state.permissions->lock();
        // Every permission request held for the session is resolved, even when the table change
        // above was skipped. The result of resolving is discarded.
        std::vector<std::string> held;
        for (const auto& [request_id, request] : store->requests) {
            if (request.view.sessionId == id) held.push_back(request_id);
        }
        (void)resolve_permissions(*store, held);
    }
    // Both notifications go out once, after all refused sessions are handled.
    emit_permissions(state.engine);
    broadcast_sessions(state.engine);
}

std::filesystem::path subagent_transcript_path(std::string_view session_transcript, std::string_view subagent_id) {
    std::string_view base = session_transcript;
    while (base.ends_with(".jsonl")) base.remove_suffix(6);
    return std::filesystem::path(base) / "subagents" / ("agent-" + std::string(subagent_id) + ".jsonl");
}

bool prune_sessions(CoreState& core, std::uint64_t now) {
    // A session goes after 12 hours without activity, or 30 minutes after it ended. The result
    // tells whether anything was erased.
    return 0 != std::erase_if(core.sessions, [now](const auto& entry) {
               const Session& s = entry.second;
               return since(now, s.lastMs) >= kPruneSilentMs ||
                      (s.endedMs != 0 && since(now, s.endedMs) >= kPruneEndedMs);
           });
}

std::vector<TranscriptItem> collect_transcript_items(const CoreState& core, std::uint64_t now) {
    std::vector<TranscriptItem> items;
    for (const auto& [id, s] : core.sessions) {
        // Sessions without a transcript, or silent for over an hour, are not read, which bounds
        // the file reads per refresh.
        if (s.transcript.empty() || since(now, s.lastMs) > kUsageRecentMs) continue;
        items.push_back({id, std::nullopt, s.transcript});
        for (const Subagent& sub : s.subagents) {
            // Finished subagents are read again only while their model is still unknown.
            if (sub.status == SubagentStatus::Running || sub.model.empty()) {
                items.push_back({id, sub.id, subagent_transcript_path(s.transcript, sub.id)});
            }
        }
    }
    return items;
}

std::optional<TranscriptUsage> read_transcript_usage(const TranscriptItem& item) {
    const auto lines = read_transcript_tail(item.path, kUsageTailBytes);
    if (!lines) return std::nullopt;
    const auto line = newest_line_with(*lines, "\"usage\"", [](const Json& value) {
        const Json& message = json_member_or_null(value, "message");
        return message.is_object() && message.contains("usage");
    });
    if (!line) return std::nullopt;
    // The accept lambda ensured message is an object holding usage, so both lookups find existing
    // members.
    const Json& message = (*line)["message"];
    const Json& usage = message["usage"];
    std::uint64_t tokens = 0;
    // The context size is the sum of these four counts, added with saturation.
    for (auto key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "output_tokens"}) {
        tokens = saturating_add(tokens, token_count(usage, key));
    }
    return TranscriptUsage{item.sessionId, item.subagentId, json_str(message, "model"), tokens};
}

bool apply_transcript_usage(CoreState& core, const std::vector<TranscriptUsage>& usages) {
    bool changed = false;
    for (const TranscriptUsage& usage : usages) {
        const auto found = core.sessions.find(usage.sessionId);
        if (found == core.sessions.end()) continue;
        Session& s = found->second;
        // A usage without a subagent id belongs to the session itself.
        if (!usage.subagentId) {
            changed |= apply_usage(s, usage);
            continue;
        }
        for (Subagent& sub : s.subagents) {
            // Only the first subagent with a matching id is updated. A usage whose session was
            // pruned since collection is dropped.
            if (sub.id == *usage.subagentId) {
                changed |= apply_usage(sub, usage);
                break;
            }
        }
    }
    return changed;
}

void refresh_transcript_usage(ReconcilerState& state, std::uint64_t now) {
    std::vector<TranscriptItem> items;
    // A pruned session must leave the pages and the status-bar title too.
    bool changed = false;
    {
        auto core = state.core->lock();
        // Pruning runs first so that pruned sessions are not read. Any change from pruning alone
        // is still broadcast at the end.
        changed = prune_sessions(*core, now);
        items = collect_transcript_items(*core, now);
    }
    std::vector<TranscriptUsage> usages;
    for (const TranscriptItem& item : items) {
        if (auto usage = read_transcript_usage(item)) usages.push_back(std::move(*usage));
    }
    if (!usages.empty()) {
        // The lock is taken again only to apply results; the files were read without it.
        auto core = state.core->lock();
        changed |= apply_transcript_usage(*core, usages);
    }
    if (changed) broadcast_sessions(state.engine);
}

}  // namespace perivo
