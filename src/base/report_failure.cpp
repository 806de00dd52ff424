#include "base/report_failure.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/debug_log.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace perivo {

namespace {

constexpr std::string_view kPrefix = "perivo: ";

std::string left_out_line(std::size_t count) {
    return std::string(kPrefix) + std::to_string(count) +
           (count == 1 ? " more failure line was" : " more failure lines were") + " left out earlier (at most " +
           std::to_string(FailureRateLimit::kLinesPerWindow) +
           " a minute, one of each kind); set PV_DEBUG_LOG to a file to keep them all\n";
}

// One line, whatever the text holds: a path may contain a line feed.
std::string clean_text(std::string_view text) {
    std::string out = utf8_lossy(text.substr(0, utf8_prefix_length(text, FailureReporter::kMaxTextChars)));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool written_whole(ssize_t n, std::string_view line) { return n >= 0 && static_cast<std::size_t>(n) == line.size(); }

}  // namespace

std::vector<std::string> FailureRateLimit::admit(std::string_view kind, std::string line, std::uint64_t now_ms) {
    std::vector<std::string> out;
    if (!window_open_ || now_ms - window_start_ >= kWindowMs) {
        if (left_out_ > 0) out.push_back(left_out_line(left_out_));
        window_open_ = true;
        window_start_ = now_ms;
        printed_ = 0;
        left_out_ = 0;
    }
    const auto last = last_printed_.find(kind);
    const bool kind_quiet = last != last_printed_.end() && now_ms - last->second < kWindowMs;
    if (kind_quiet || printed_ >= kLinesPerWindow) {
        ++left_out_;
        return out;
    }
    ++printed_;
    if (last != last_printed_.end()) {
        last->second = now_ms;
    } else {
        last_printed_.emplace(std::string(kind), now_ms);
    }
    out.push_back(std::move(line));
    return out;
}

void FailureReporter::report(std::string_view kind, std::string_view text) {
    try {
        const std::string cleaned = clean_text(text);
        debug_log("failure", Json{{"kind", utf8_lossy(kind)}, {"text", cleaned}});
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            lines = limit_.admit(kind, std::string(kPrefix) + cleaned + "\n", clock_());
        }
        for (const std::string& line : lines) writer_(line);
    } catch (...) {
        // Out of memory telling a failure: the line is lost, nothing else.
    }
}

std::string failure_reason(const Error& error) {
    std::string text = error.text();
    // os_error_text's tail: " (os error N)".
    const auto at = text.rfind(" (os error ");
    if (at != std::string::npos && text.ends_with(")")) text.erase(at);
    return text;
}

bool write_line_without_waiting(int fd, std::string_view line) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (S_ISSOCK(info.st_mode)) {
        return written_whole(::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL), line);
    }
    if (S_ISFIFO(info.st_mode)) {
        // A descriptor of our own on the same pipe: O_NONBLOCK on `fd` itself
        // would change it for the shell or the parent sharing it. A line of
        // at most PIPE_BUF bytes then goes in whole or fails with EAGAIN.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const UniqueFd own(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        // No reader left (ENXIO): writing would fail with EPIPE all the same.
        if (own.get() < 0) return false;
        return written_whole(::write(own.get(), line.data(), line.size()), line);
    }
    // A terminal, a file or /dev/null: write when it says it takes output now.
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
    return written_whole(::write(fd, line.data(), line.size()), line);
}

void report_failure(std::string_view kind, std::string_view text) {
    try {
        // Made once and never destroyed, so a thread still reporting while
        // the process ends never meets a torn-down reporter.
        static FailureReporter* const reporter =
            new FailureReporter(steady_ms, [](std::string_view line) { (void)write_line_without_waiting(2, line); });
        reporter->report(kind, text);
    } catch (...) {
        // Out of memory making the reporter: this line is lost, a later one may not be.
    }
}

}  // namespace perivo
