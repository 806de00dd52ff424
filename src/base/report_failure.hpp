// Failures a user can act on (a port taken, a settings file that cannot be
// written, a crashed page), told on standard error as one English line each:
// "perivo: can't ...: why". Most people never set PV_DEBUG_LOG, and without
// these lines such a failure left no trace at all.
//
// A line names only what failed, our own files and the system's reason: never
// anything an agent sent (a prompt, a tool input, a request, a transcript).
// Lines are rate limited, and writing one never waits on a full pipe: standard
// error may be a pipe nobody reads, and the engine must not stall on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace perivo {

// Prints "perivo: <text>" on standard error, subject to the rate limit, and
// writes the failure to the debug log as well (every one, printed or not).
// `kind` names the failure for the rate limit ("listen", "settings", ...).
// Thread-safe; never throws; never blocks on standard error.
void report_failure(std::string_view kind, std::string_view text);

// The reason part of a line: the error's text without the " (os error N)"
// the panel shows after the system's wording.
std::string failure_reason(const Error& error);

// Which failure lines are printed. Time runs in windows of kWindowMs, each
// opened by the first failure after the previous window has passed:
//  - a failure of a kind printed less than kWindowMs ago is left out;
//  - at most kLinesPerWindow lines are printed in one window;
//  - the first failure after a window that left lines out comes after one
//    line counting them.
// Not thread-safe by itself (FailureReporter holds it under a lock).
class FailureRateLimit {
public:
    static constexpr std::uint64_t kWindowMs = 60'000;
    static constexpr std::size_t kLinesPerWindow = 5;

    // The lines to print now, in order, for `line` (a whole line) of `kind`
    // at `now_ms` on a clock that never goes back: none, the line, or the
    // count of an earlier window's left-out lines and then the line.
    std::vector<std::string> admit(std::string_view kind, std::string line, std::uint64_t now_ms);

private:
    bool window_open_ = false;
    std::uint64_t window_start_ = 0;
    std::size_t printed_ = 0;
    std::size_t left_out_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> last_printed_;
};

// The rate limit with its clock and its writer, shared by every thread.
class FailureReporter {
public:
    using Clock = std::function<std::uint64_t()>;          // milliseconds, never going back
    using Writer = std::function<void(std::string_view)>;  // one whole line, "\n" included

    FailureReporter(Clock clock, Writer writer) : clock_(std::move(clock)), writer_(std::move(writer)) {}

    // Formats "perivo: <text>\n" (control characters replaced, invalid UTF-8
    // repaired, cut at kMaxTextChars), passes it through the rate limit and
    // writes what it lets out, with no lock held.
    void report(std::string_view kind, std::string_view text);

    static constexpr std::size_t kMaxTextChars = 400;

private:
    Clock clock_;
    Writer writer_;
    std::mutex mutex_;  // guards limit_ only
    FailureRateLimit limit_;
};

// Writes `line` to `fd` at once or not at all: a pipe or socket with no room
// for it loses the line instead of making the caller wait. A pipe is written
// through a non-blocking descriptor of its own, so `fd`'s flags, shared with
// whoever else holds it, are left alone. True when the whole line went out.
bool write_line_without_waiting(int fd, std::string_view line);

}  // namespace perivo
