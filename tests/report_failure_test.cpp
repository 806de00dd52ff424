/*
 * Tests the failure reporter's rate limit, its cleaning of each line, the write that never waits,
 * and log_caught. Each Recorder wraps a FailureReporter around a clock the test sets and a writer
 * that collects lines under a mutex. The reporter prints at most one line of a kind per minute and
 * five lines in all per window, then prints the count of what it left out just before the next
 * line it lets through. The fd helpers fill and drain pipes and sockets, and standard_error_of
 * captures what descriptor 2 receives.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/debug_log.hpp"
#include "base/report_failure.hpp"
#include "base/unique_fd.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

// The reporter with a clock the test sets and a writer that keeps the lines.
struct Recorder {
    // Milliseconds returned by the reporter's clock; tests assign it before reporting, and 60'000
    // is the minute the limit uses.
    std::uint64_t now = 0;
    // Guards lines, because the writer is called from eight threads at once in the threaded test.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Declared last, so the members its lambdas reach through this are built before it and
    // destroyed after it.
    FailureReporter reporter{[this] { return now; },
                             [this](std::string_view line) {
                                 std::lock_guard lock(mutex);
                                 lines.emplace_back(line);
                             }};
};

// The count line expected for n left-out lines, singular only when n is 1; left_out(2) reads
// "perivo: 2 more failure lines were left out earlier ...".
std::string left_out(int n) {
    return "perivo: " + std::to_string(n) + (n == 1 ? " more failure line was" : " more failure lines were") +
           " left out earlier (at most 5 a minute, one of each kind); set PV_DEBUG_LOG to a file to keep them all\n";
}

struct Step {
    std::uint64_t at_ms;
    std::string kind;  // the line's text is the kind
};

TEST(FailureRateLimit, PrintsOneLineOfAKindAMinuteAndFiveInAllThenCountsTheRest) {
    const auto line = [](const std::string& kind) { return "perivo: " + kind + "\n"; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> printed;
    };
    // In the late-window case, b's lines at 50'000 and 60'000 fall in different windows, so both
    // print. The b at 110'000 shares the window begun at 60'000 and is counted. At 120'000, c
    // prints after left_out(1).
    const std::vector<Case> cases = {
        {"a single failure", {{0, "a"}}, {line("a")}},
        {"the same kind again within the minute is left out, and counted once it has passed",
         {{0, "a"}, {59'999, "a"}, {60'000, "a"}},
         {line("a"), left_out(1), line("a")}},
        {"no count when nothing was left out", {{0, "a"}, {90'000, "a"}}, {line("a"), line("a")}},
        {"other kinds each get their line", {{0, "a"}, {1, "b"}, {2, "c"}}, {line("a"), line("b"), line("c")}},
        {"at most five lines in a window, whatever their kinds",
         {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {5, "f"}, {6, "g"}, {60'000, "h"}},
         {line("a"), line("b"), line("c"), line("d"), line("e"), left_out(2), line("h")}},
        {"a kind printed late in a window stays quiet a minute into the next",
         {{0, "a"}, {50'000, "b"}, {60'000, "b"}, {110'000, "b"}, {120'000, "c"}},
         {line("a"), line("b"), line("b"), left_out(1), line("c")}},
        {"the count comes with the next failure, however late",
         {{0, "a"}, {1, "a"}, {1, "a"}, {3'600'000, "b"}},
         {line("a"), left_out(2), line("b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Recorder per case, so no window or count carries over from the previous case.
        Recorder r;
        for (const Step& step : c.steps) {
            r.now = step.at_ms;
            // Kind and text are the same string, so each printed line shows which kind got
            // through.
            r.reporter.report(step.kind, step.kind);
        }
        EXPECT_EQ(r.lines, c.printed);
    }
}

TEST(FailureRateLimit, ManyThreadsAtOnceGetFiveLinesBetweenThem) {
    Recorder r;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&r, t] {
            // All 400 kinds differ and the clock stays at 0, so only the five-a-window cap can
            // hold lines back.
            for (int i = 0; i < 50; ++i) r.reporter.report("kind " + std::to_string(t * 50 + i), "failed");
        });
    }
    for (std::thread& t : threads) t.join();
    // Every thread reports the same text, so it does not matter which five reports won.
    EXPECT_EQ(r.lines, std::vector<std::string>(5, "perivo: failed\n"));
    r.now = 60'000;
    r.reporter.report("late", "failed");
    // 400 reports minus 5 printed gives 395; the count is written before the late report's own
    // line, so it lands at index 5.
    EXPECT_EQ(r.lines.at(5), left_out(395));
}

TEST(FailureReporter, ALineIsOneLineOfValidTextOfBoundedLength) {
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::string long_path(1000, 'x');
    // A newline, a carriage return and a tab each become '?', and an invalid byte becomes the
    // replacement character. The 1000-byte path is cut to 399 bytes while the leading multi-byte
    // character is kept whole.
    const std::vector<Case> cases = {
        {"can't save /home/u/a\nb: Is a directory", "perivo: can't save /home/u/a?b: Is a directory\n"},
        {std::string("bad \xFF byte\r\tend"), "perivo: bad \xEF\xBF\xBD byte??end\n"},
        {"\xED\x95\x9C" + long_path, "perivo: \xED\x95\x9C" + long_path.substr(0, 399) + "\n"},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.reporter.report("k", c.text);
        EXPECT_EQ(r.lines, std::vector<std::string>{c.printed});
    }
    // For an errno error, failure_reason gives the system's text; for a failed error, it gives the
    // message unchanged.
    EXPECT_EQ(failure_reason(Error::from_errno(EADDRINUSE)), "Address already in use");
    EXPECT_EQ(failure_reason(Error::failed("/h/.perivo isn't a folder")), "/h/.perivo isn't a folder");
}

// Fills the pipe or socket `fd` writes to, as standard error is when nobody
// reads it; `fd` is left blocking, as standard error is.
void fill(int fd) {
    // Saved so the descriptor goes back to blocking once it is full.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'z');
    // Ends when a write returns -1, which on a full non-blocking descriptor is EAGAIN.
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // Single bytes top up what a chunk could not.
    while (::write(fd, "z", 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Reads without blocking until nothing is left, since the writer stays open and a blocking read
// would never see end of file.
std::string drain(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    ::fcntl(fd, F_SETFL, flags);
    return all;
}

TEST(WriteLineWithoutWaiting, AFullPipeOrSocketLosesTheLineAndItsFlagsStayAsTheyWere) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int pair[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) : ::pipe2(pair, O_CLOEXEC), 0);
        const UniqueFd reader(pair[0]);
        const UniqueFd writer(pair[1]);
        fill(writer.get());
        // Taken after fill has restored blocking mode; the write under test must hand these flags
        // back unchanged, not leave O_NONBLOCK set.
        const int flags = ::fcntl(writer.get(), F_GETFL);

        // Would hang here, not fail, if it waited for room.
        EXPECT_FALSE(write_line_without_waiting(writer.get(), "perivo: lost\n"));
        EXPECT_EQ(::fcntl(writer.get(), F_GETFL), flags);

        // Only filler bytes arrive, so no part of the lost line reached the reader.
        const std::string filler = drain(reader.get());
        EXPECT_EQ(filler.find_first_not_of('z'), std::string::npos);
        // Draining made room, so this line must go through whole.
        EXPECT_TRUE(write_line_without_waiting(writer.get(), "perivo: kept\n"));
        EXPECT_EQ(drain(reader.get()), "perivo: kept\n");
        EXPECT_EQ(::fcntl(writer.get(), F_GETFL), flags);
    }
}

// With the read end closed, a write fails with EPIPE; the test expects false and must reach the
// file part afterwards.
TEST(WriteLineWithoutWaiting, APipeWithoutReaderOrAFileNeverHurts) {
    int pair[2];
    ASSERT_EQ(::pipe2(pair, O_CLOEXEC), 0);
    ::close(pair[0]);
    const UniqueFd writer(pair[1]);
    EXPECT_FALSE(write_line_without_waiting(writer.get(), "perivo: nobody\n"));

    testing::TempDir dir;
    testing::write_text(dir / "err.log", "before\n");
    // An O_APPEND regular file has room, so the line lands after the existing text.
    const UniqueFd file(::open((dir / "err.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    EXPECT_TRUE(write_line_without_waiting(file.get(), "perivo: kept\n"));
    EXPECT_EQ(testing::read_text(dir / "err.log"), "before\nperivo: kept\n");
}

// What standard error receives while `body` runs.
template <class Body>
std::string standard_error_of(Body body) {
    int pair[2];
    if (::pipe2(pair, O_CLOEXEC) != 0) return "no pipe";
    // A copy of the real standard error, restored once body has run.
    const int saved = ::dup(2);
    ::dup2(pair[1], 2);
    ::close(pair[1]);
    body();
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pair[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pair[0]);
    return out;
}

TEST(ReportFailure, ACaughtExceptionIsToldWithoutItsTextWhichTheDebugLogKeeps) {
    testing::TempDir dir;
    testing::ScopedEnv env;
    // Sends the debug log to a file the test can read afterwards.
    env.set("PV_DEBUG_LOG", (dir / "debug.jsonl").string());
    const std::string out = standard_error_of([] {
        try {
            // Exception text can carry user content, so it must reach the debug log but never
            // standard error.
            throw std::runtime_error("parse error; last read: '{\"prompt\":\"secret plan\"'");
        } catch (...) {
            log_caught("hook_listener");
        }
        try {
            throw std::bad_alloc();
        } catch (...) {
            log_caught("reconciler");
        }
    });
    // The runtime_error's text is left out, while bad_alloc is named as "out of memory".
    EXPECT_EQ(out,
              "perivo: unexpected failure in hook_listener (PV_DEBUG_LOG=<file> records the details)\n"
              "perivo: unexpected failure in reconciler: out of memory (PV_DEBUG_LOG=<file> records the details)\n");
    const std::string log = testing::read_text(dir / "debug.jsonl");
    // The debug log keeps the full exception text and records its kind as "caught" plus the name
    // passed in.
    EXPECT_NE(log.find("secret plan"), std::string::npos);
    EXPECT_NE(log.find("\"kind\":\"caught hook_listener\""), std::string::npos);
}

}  // namespace
}  // namespace perivo
