// The one file module: what it refuses to read, and that no write ever goes
// through a link planted at a name the program writes.
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "integrations/codex_trust.hpp"
#include "integrations/hook_script.hpp"
#include "app/settings.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Reads with a 1 MiB cap and turns any failure into the text <unreadable>, so a bad read shows up
// as a mismatch instead of an exception.
std::string contents(const std::filesystem::path& path) {
    auto text = read_file(path, 1u << 20);
    return text ? *text : "<unreadable>";
}

// Uses lstat, so for a link it reports the link's own mode; returns 0 when the path is missing,
// and keeps only the permission and special bits.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithinItsCap) {
    TempDir dir;
    write_text(dir / "small", "12345");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "small", dir / "link");

    struct Case {
        std::string name;
        std::size_t cap;
        bool follow;
        std::optional<Error::Kind> error;  // none: reads "12345"
    } cases[] = {
        {"small", 5, true, std::nullopt},
        {"small", 4, true, Error::Kind::TooLarge},
        {"missing", 100, true, Error::Kind::Missing},
        {"folder", 100, true, Error::Kind::NotRegular},
        // A FIFO with no writer would block a plain open for ever.
        {"fifo", 100, true, Error::Kind::NotRegular},
        {"link", 100, true, std::nullopt},
        {"link", 100, false, Error::Kind::NotRegular},
    };
    // Trace: the 5 bytes read with a cap of 5 but fail with a cap of 4, so the cap is inclusive;
    // the link reads the file when followed and counts as not regular when not followed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.follow ? "" : " (links not followed)"));
        const auto text = read_file(dir / c.name, c.cap, c.follow);
        if (!c.error) {
            ASSERT_TRUE(text.ok()) << text.error().text();
            EXPECT_EQ(*text, "12345");
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error().kind, *c.error);
            EXPECT_FALSE(text.error().text().empty());
        }
    }
}

// Names in `dir` that start with `prefix`, sorted.
std::vector<std::string> names_starting(const std::filesystem::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // directory_iterator order is unspecified, so the names are sorted before they are compared or
    // counted.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, NeverWritesThroughALinkAtTheTemporaryName) {
    TempDir dir;
    const auto victim = dir / "victim";
    write_text(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    // Planted at the bare prefix and at the names this process would draw
    // first if the random part were left out.
    const std::string pid = std::to_string(::getpid());
    // The longest planted name has the prefix.pid.suffix shape that create_temp_file names take,
    // as the test below checks.
    for (const std::string& name : {std::string("out.tmp"), "out.tmp." + pid, "out.tmp." + pid + ".0000000000000000"}) {
        std::filesystem::create_symlink(victim, dir / name);
    }

    // The last argument is the prefix of the temporary name made in the target's folder.
    const auto replaced = replace_file(dir / "out", "new text", 0700, "out.tmp");
    ASSERT_TRUE(replaced.ok()) << replaced.error().text();

    // The victim's unchanged text and 0644 mode show that no write, truncation or chmod went
    // through any of the three links.
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_EQ(contents(dir / "out"), "new text");
    EXPECT_EQ(mode_of(dir / "out"), 0700u);
    // Names it did not make are left alone; its own is gone.
    EXPECT_EQ(names_starting(dir.path(), "out.tmp").size(), 3u);
    for (const auto& name : names_starting(dir.path(), "out.tmp")) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
    }
}

// Two Perivos on one home, or two threads of one, replace the same file at
// once: each draws a temporary name of its own, so none fails and the file
// always ends up whole, one writer's text.
TEST(ReplaceFile, WritersAtOnceNeverCollide) {
    TempDir dir;
    const auto target = dir / "shared.json";
    // Four writers each replace the file 200 times with 1000 copies of their own letter, a to d.
    constexpr int kWriters = 4;
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex first_failure_lock;
    {
        // The jthreads join when this block ends, so every check below runs after all writers are
        // done.
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                const std::string text(1000, static_cast<char>('a' + w));
                for (int round = 0; round < kRounds; ++round) {
                    const auto replaced = replace_file(target, text, 0600, "shared.json.tmp");
                    if (replaced) continue;
                    // Only the first failure's text is kept; the counter decides which thread
                    // stores it, and the mutex guards the string.
                    if (failures++ == 0) {
                        std::lock_guard lock(first_failure_lock);
                        first_failure = replaced.error().text();
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0) << first_failure;
    const std::string text = contents(target);
    ASSERT_EQ(text.size(), 1000u);
    // All 1000 bytes being the same letter means the file holds one writer's text whole, never a
    // mix.
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    // No writer leaves a temporary name behind.
    EXPECT_TRUE(names_starting(dir.path(), "shared.json.tmp").empty());
}

TEST(CreateTempFile, GivesEachCallANameOfItsOwnWithThePrefix) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const auto made = create_temp_file(dir.path(), "x.json.tmp", "t", 0640);
        ASSERT_TRUE(made.ok()) << made.error().text();
        EXPECT_EQ(made->parent_path(), dir.path());
        // Names take the form prefix.pid.suffix, and 50 distinct names from one process show that
        // the suffix differs on each call.
        EXPECT_TRUE(made->filename().string().starts_with("x.json.tmp." + std::to_string(::getpid()) + "."));
        EXPECT_EQ(contents(*made), "t");
        // The file gets exactly the mode passed in, 0640.
        EXPECT_EQ(mode_of(*made), 0640u);
        names.insert(made->filename().string());
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    const auto victim = dir / "victim";
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, dir / "out");

    // The link at the target's name is swapped for a regular file holding the new text, while the
    // link's target keeps its old content.
    ASSERT_TRUE(replace_file(dir / "out", "{}", 0600, "out.tmp").ok());
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
    EXPECT_EQ(contents(dir / "out"), "{}");
}

TEST(ReplaceFile, AFailureLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    write_text(dir / "out", "old");
    // A folder at the target's name cannot be renamed over.
    std::filesystem::create_directory(dir / "busy");
    std::filesystem::create_directory(dir / "busy" / "inside");

    const auto replaced = replace_file(dir / "busy", "new", 0600, "busy.tmp");
    ASSERT_FALSE(replaced.ok());
    // The failure is a System error with a nonzero system number; no busy.tmp name is left, and
    // the unrelated file out still reads old.
    EXPECT_EQ(replaced.error().kind, Error::Kind::System);
    EXPECT_NE(replaced.error().errnum, 0);
    EXPECT_TRUE(names_starting(dir.path(), "busy.tmp").empty());
    EXPECT_EQ(contents(dir / "out"), "old");
}

TEST(CreateFileExclusive, FailsOnAnythingAlreadyThereALinkIncluded) {
    TempDir dir;
    write_text(dir / "victim", "precious");
    std::filesystem::create_symlink(dir / "victim", dir / "backup");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

    // A link to an existing file, a dangling link and a plain file all count as already there and
    // fail with EEXIST.
    for (const char* name : {"backup", "dangling", "victim"}) {
        SCOPED_TRACE(name);
        const auto created = create_file_exclusive(dir / name, "copy", 0600);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().errnum, EEXIST);
    }
    EXPECT_EQ(contents(dir / "victim"), "precious");
    // Nothing may be created at the dangling link's target through the link.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// Each file the program writes, with a link planted at the name it writes
// through: the link's target must come out untouched.
TEST(ProgramWriters, NoneWritesThroughAPlantedLink) {
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    // value() gives the program folder under the temp HOME, and the hook script case writes into
    // it.
    const auto dir = ensure_program_dir().value();
    const auto victim = home / "victim";

    // Each case names the path where a link is planted and the call that writes that file; for
    // settings and the hook script the link sits at the temporary name, and for codex trust it
    // sits at the target itself.
    struct Case {
        std::string name;
        std::filesystem::path planted;
        std::function<void()> write;
    } cases[] = {
        {"settings", home / ".perivo" / "desk-config.json.tmp", [] { save_panel_settings(load_panel_settings()); }},
        {"hook script", dir / "hook.sh.tmp", [&] { (void)write_hook_script(dir); }},
        {"codex trust", stale_trust_path().value(),
         [] { (void)write_stale_trust(stale_trust_path().value(), "{\"k\":\"v\"}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim is rewritten and reset to 0644 each round, so damage from one case cannot
        // hide or carry into the next.
        write_text(victim, "precious");
        ::chmod(victim.c_str(), 0644);
        // create_symlink throws if something is already at the name, so whatever is there is
        // removed first.
        std::filesystem::remove(c.planted);
        std::filesystem::create_symlink(victim, c.planted);
        c.write();
        EXPECT_EQ(contents(victim), "precious");
        EXPECT_EQ(mode_of(victim), 0644u);
    }
}

}  // namespace
}  // namespace perivo
