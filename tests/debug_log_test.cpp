/*
 * Checks that now_ms reads the system clock in milliseconds, and that debug_log and log_dropped
 * append to the file named by PV_DEBUG_LOG. Each test points that variable into a TempDir through
 * ScopedEnv, logs, then reads the file back as lines. The cases cover the exact compact line,
 * which failures get recorded, the mode of new and existing files, paths that must produce no
 * file, and lines written from several threads at once.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/debug_log.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// std::getline drops each line's newline and yields no empty entry after a final one, so a file of
// two newline-terminated lines gives exactly two entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(NowMs, FollowsTheWallClock) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Bracketed by two reads of std::chrono::system_clock in milliseconds, so a different epoch or
    // unit would fall outside [before, after].
    const std::uint64_t now = now_ms();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(DebugLog, WritesOneCompactSortedLinePerCall) {
    TempDir dir;
    ScopedEnv env;
    env.set("PV_DEBUG_LOG", (dir / "log.jsonl").string());
    ::umask(022);

    Json event = Json::object();
    event["session_id"] = "s1";
    event["hook_event_name"] = "Stop";
    // The lone 0xFF byte is not valid UTF-8; the expected line shows it written as the three bytes
    // of the replacement character.
    event["tty"] = std::string("bad\xFF");
    const std::uint64_t before = now_ms();
    debug_log("hook", event);
    debug_log("focus", Json("plain"));

    // The new file must come out 0600 although the umask set above would let 0644 through, so its
    // mode is narrower than the umask alone gives.
    EXPECT_EQ(testing::mode_bits(dir / "log.jsonl"), 0600u);
    const auto lines = lines_of(read_text(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    // Each line starts with the six characters {"at":, so the digits run from index 6 to the first
    // comma: for {"at":1234, find returns 10 and substr(6, 4) gives 1234.
    const std::string at = lines[0].substr(6, lines[0].find(',') - 6);
    EXPECT_GE(std::stoull(at), before);
    // Keys are sorted at both levels (at, endpoint, event; hook_event_name, session_id, tty) and
    // no spaces are written.
    EXPECT_EQ(lines[0], "{\"at\":" + at +
                            ",\"endpoint\":\"hook\",\"event\":{\"hook_event_name\":\"Stop\",\"session_id\":\"s1\","
                            "\"tty\":\"bad\xEF\xBF\xBD\"}}");
    EXPECT_NE(lines[1].find(",\"endpoint\":\"focus\",\"event\":\"plain\"}"), std::string::npos);
}

TEST(DebugLog, ADroppedFailureLeavesOneLineWithItsReasonAndErrno) {
    TempDir dir;
    ScopedEnv env;
    env.set("PV_DEBUG_LOG", (dir / "log.jsonl").string());

    log_dropped("window_show", ok_status());
    log_dropped("window_show", Status(fail(Error::from_errno(EACCES))));
    log_dropped("tray_set_title", Status(fail(Error::failed("no status-bar host"))));

    const std::vector<std::string> lines = lines_of(read_text(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    const Json first = Json::parse(lines[0])["event"];
    EXPECT_EQ(first["dropped"], "window_show");
    EXPECT_EQ(first["errno"], EACCES);
    EXPECT_NE(first["error"].get<std::string>().find("os error 13"), std::string::npos);
    const Json second = Json::parse(lines[1])["event"];
    EXPECT_EQ(second["error"], "no status-bar host");
    // An error made from words alone carries no system number, and then the errno key is absent.
    EXPECT_FALSE(second.contains("errno"));
}

TEST(DebugLog, ExistingFileKeepsItsModeAndContent) {
    TempDir dir;
    ScopedEnv env;
    const auto path = dir / "log.jsonl";
    testing::write_text(path, "earlier\n");
    ::chmod(path.c_str(), 0644);
    env.set("PV_DEBUG_LOG", path.string());
    // The file already holds a line and has mode 0644; the logger must append after that line and
    // leave the mode as it was.
    debug_log("answer", Json::object());
    EXPECT_EQ(testing::mode_bits(path), 0644u);
    const auto lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
}

TEST(DebugLog, DoesNothingWithoutAUsablePath) {
    TempDir dir;
    ScopedEnv env;
    // Working inside the temp folder means a relative or empty path would create its file there,
    // which the is_empty check catches; the last path's parent folders don't exist and must not be
    // made.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    env.unset("PV_DEBUG_LOG");
    debug_log("hook", Json::object());
    env.set("PV_DEBUG_LOG", "");
    debug_log("hook", Json::object());
    env.set("PV_DEBUG_LOG", (dir / "missing/folder/log.jsonl").string());
    debug_log("hook", Json::object());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DebugLog, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    ScopedEnv env;
    env.set("PV_DEBUG_LOG", (dir / "log.jsonl").string());
    // The 3000-byte pad makes every line long, so split or interleaved writes would leave lines
    // that fail to parse or a count other than 4 × 100 = 400.
    const std::string big(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) debug_log("permission", Json{{"thread", t}, {"i", i}, {"pad", big}});
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = lines_of(read_text(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) EXPECT_TRUE(parse_json(line).ok());
}

}  // namespace
}  // namespace perivo
