// The desktop app's session files, real ones in a temporary HOME: which file
// names the agent's session, which one wins, and what is never read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <future>

#include "integrations/desktop_app_sessions.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// HOME points at a fresh temp folder for each test, so desktop_sessions_dir resolves inside it,
// and root is the sessions folder each test fills.
class DesktopSessions : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        root = desktop_sessions_dir().value();
        EXPECT_EQ(root, home / "Library/Application Support/Claude/claude-code-sessions");
    }

    // A session file two levels down, modified at `mtime` seconds.
    fs::path session_file(const std::string& where, const std::string& body, long mtime = 1000) {
        const fs::path path = root / where;
        fs::create_directories(path.parent_path());
        testing::write_text(path, body);
        // Access and modification times are both set to mtime, so the search's time order follows
        // this argument, not the order the files are written in.
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(path.c_str(), times);
        return path;
    }
    // Joined without escaping, so the arguments must hold no quote or backslash.
    static std::string body(const std::string& cli, const std::string& last, const std::string& session) {
        return R"({"cliSessionId":")" + cli + R"(","lastAssistantCliSessionId":")" + last + R"(","sessionId":")" +
               session + R"("})";
    }
    std::optional<std::string> found(const std::string& id = "agent-1") {
        const auto m = find_desktop_session(id);
        return m ? std::optional<std::string>(m->sessionId) : std::nullopt;
    }

    testing::ScopedEnv env;
    testing::TempDir home;
    fs::path root;
};

// Trace: local_old and local_new match on cliSessionId and rank 2, while local_last matches only
// through lastAssistantCliSessionId and ranks 1, so its later time of 9000 loses; between the
// rank-2 files, 2000 beats 1000.
TEST_F(DesktopSessions, RankThenTimeThenFirstMet) {
    session_file("a/b/local_old.json", body("agent-1", "", "local_old"), 1000);
    session_file("a/b/local_new.json", body("agent-1", "", "local_new"), 2000);
    session_file("a/c/local_last.json", body("other", "agent-1", "local_last"), 9000);
    EXPECT_EQ(found(), "local_new");
    const auto m = find_desktop_session("agent-1");
    EXPECT_EQ(m->rank, 2);
    EXPECT_EQ(m->mtime_sec, 2000);

    // Rewriting both rank-2 files to another id leaves only the rank-1 match.
    session_file("a/b/local_new.json", body("other", "", "local_new"), 2000);
    session_file("a/b/local_old.json", body("other", "", "local_old"), 1000);
    EXPECT_EQ(found(), "local_last");
    EXPECT_EQ(find_desktop_session("agent-1")->rank, 1);
}

TEST_F(DesktopSessions, EqualRankAndTimeKeepsTheFirstListed) {
    session_file("a/b/local_1.json", body("agent-1", "", "local_one"), 5000);
    session_file("a/b/local_2.json", body("agent-1", "", "local_two"), 5000);
    std::size_t budget = 100;
    // Equal rank and time are settled by listing order, which the file system decides, so the
    // expected winner is taken from list_dir_limited rather than assumed to be alphabetical.
    const auto listed = list_dir_limited(root / "a/b", budget);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(found(), listed[0].name == "local_1.json" ? "local_one" : "local_two");
}

TEST_F(DesktopSessions, SizeLimitOnTheFile) {
    std::string text = body("agent-1", "", "local_big");
    // Trailing spaces keep the JSON valid while padding the file to exactly DESKTOP_FILE_MAX
    // bytes, which is accepted; with one byte more the file is not used at all.
    const fs::path path = session_file("a/b/local_big.json", text + std::string(DESKTOP_FILE_MAX - text.size(), ' '));
    EXPECT_EQ(fs::file_size(path), DESKTOP_FILE_MAX);
    EXPECT_EQ(found(), "local_big");
    session_file("a/b/local_big.json", text + std::string(DESKTOP_FILE_MAX + 1 - text.size(), ' '));
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(DesktopSessions, LinksFifosAndOtherLevelsAreNeverRead) {
    // The target is named without the local_ prefix, so only the link to it could make local_real
    // found.
    const fs::path real = session_file("elsewhere/x/real.json", body("agent-1", "", "local_real"));
    fs::create_directories(root / "a/b");
    fs::create_symlink(real, root / "a/b/local_link.json");
    fs::create_directories(home / "outside/b");
    testing::write_text(home / "outside/b/local_o.json", body("agent-1", "", "local_outside"));
    fs::create_directory_symlink(home / "outside", root / "linked");
    fs::create_directories(root / "c");
    fs::create_directory_symlink(home / "outside/b", root / "c/linked");
    session_file("local_top.json", body("agent-1", "", "local_top"));
    session_file("a/local_one_down.json", body("agent-1", "", "local_one"));
    session_file("a/b/c/local_three_down.json", body("agent-1", "", "local_three"));
    ASSERT_EQ(::mkfifo((root / "a/b/local_fifo.json").c_str(), 0600), 0);

    // A FIFO named like a session file must not stall the search.
    auto search = std::async(std::launch::async, [&] { return found(); });
    ASSERT_EQ(search.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(search.get(), std::nullopt);
}

TEST_F(DesktopSessions, FilesThatDoNotQualify) {
    // Each file misses one rule: an underscore after the prefix, an empty or 65-character id, a
    // stray 0xFF byte before the closing brace, an id that only begins with agent-1, a remote_
    // name, a .txt name, or an array instead of a string.
    session_file("a/b/local_1.json", body("agent-1", "", "local_bad_id"));
    session_file("a/b/local_2.json", body("agent-1", "", "local_"));
    session_file("a/b/local_3.json", body("agent-1", "", "local_" + std::string(65, 'a')));
    session_file("a/b/local_4.json", "{\"cliSessionId\":\"agent-1\",\"sessionId\":\"local_x\"\xFF}");
    session_file("a/b/local_5.json", R"({"cliSessionId":"agent-10","sessionId":"local_x"})");
    session_file("a/b/remote_6.json", body("agent-1", "", "local_ok"));
    session_file("a/b/local_7.txt", body("agent-1", "", "local_ok"));
    session_file("a/b/local_8.json", R"({"cliSessionId":["agent-1"],"sessionId":"local_x"})");
    EXPECT_EQ(found(), std::nullopt);

    // A 64-character id after local_ is the longest accepted.
    session_file("a/b/local_9.json", body("agent-1", "", "local_" + std::string(64, 'a')));
    EXPECT_EQ(found(), "local_" + std::string(64, 'a'));
}

TEST_F(DesktopSessions, EmptyIdListsNothing) {
    session_file("a/b/local_1.json", R"({"cliSessionId":"","sessionId":"local_x"})");
    // Were it read, this file would match the empty id.
    EXPECT_EQ(found(""), std::nullopt);
}

TEST_F(DesktopSessions, BudgetIsSharedByTheWholeSearch) {
    // The sessions folder holds "a" (1 entry); "a" holds "b" and fillers, all
    // listed before "b" is entered. With 4997 fillers "b" has one entry of
    // budget left; with 4998 it has none.
    session_file("a/b/local_1.json", body("agent-1", "", "local_late"));
    // Entries counted: 1 in the sessions folder, 4998 in a (the fillers plus b) and 1 in b make
    // 5000; one more filler leaves b nothing, so local_late is lost.
    for (int i = 0; i < 4997; ++i) testing::write_text(root / "a" / ("f" + std::to_string(i)), "");
    EXPECT_EQ(found(), "local_late");
    testing::write_text(root / "a/f-last", "");
    EXPECT_EQ(found(), std::nullopt);

    std::size_t budget = 1;
    // With one unit of budget a listing stops after a single entry instead of failing and drops
    // the budget to zero; a further listing with none left returns empty.
    EXPECT_EQ(list_dir_limited(root / "a", budget).size(), 1u);
    EXPECT_EQ(budget, 0u);
    EXPECT_TRUE(list_dir_limited(root, budget).empty());
}

// Ids are local_ followed by 1 to 64 characters; letters, digits and '-' pass, while '_' does not.
TEST(DesktopSessionId, Form) {
    EXPECT_TRUE(is_desktop_session_id("local_a"));
    EXPECT_TRUE(is_desktop_session_id("local_0-Z"));
    EXPECT_FALSE(is_desktop_session_id("local_"));
    EXPECT_FALSE(is_desktop_session_id("local_a_b"));
    EXPECT_FALSE(is_desktop_session_id("remote_a"));
    EXPECT_TRUE(is_desktop_session_id("local_" + std::string(64, 'x')));
    EXPECT_FALSE(is_desktop_session_id("local_" + std::string(65, 'x')));
}

}  // namespace
}  // namespace perivo
