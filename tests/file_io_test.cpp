// The one file module: what it refuses to read, and that no write ever goes
// through a link planted at a name the program writes.
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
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

std::string contents(const std::filesystem::path& path) {
    auto text = read_file(path, 1u << 20);
    return text ? *text : "<unreadable>";
}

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

TEST(ReplaceFile, NeverWritesThroughALinkAtTheTemporaryName) {
    TempDir dir;
    const auto victim = dir / "victim";
    write_text(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    std::filesystem::create_symlink(victim, dir / "out.tmp");

    const auto replaced = replace_file(dir / "out", "new text", 0700, "out.tmp");
    ASSERT_TRUE(replaced.ok()) << replaced.error().text();

    EXPECT_EQ(contents(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_EQ(contents(dir / "out"), "new text");
    EXPECT_EQ(mode_of(dir / "out"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "out.tmp")));
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    const auto victim = dir / "victim";
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, dir / "out");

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
    EXPECT_EQ(replaced.error().kind, Error::Kind::System);
    EXPECT_NE(replaced.error().errnum, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "busy.tmp"));
    EXPECT_EQ(contents(dir / "out"), "old");
}

TEST(CreateFileExclusive, FailsOnAnythingAlreadyThereALinkIncluded) {
    TempDir dir;
    write_text(dir / "victim", "precious");
    std::filesystem::create_symlink(dir / "victim", dir / "backup");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* name : {"backup", "dangling", "victim"}) {
        SCOPED_TRACE(name);
        const auto created = create_file_exclusive(dir / name, "copy", 0600);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().errnum, EEXIST);
    }
    EXPECT_EQ(contents(dir / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// Each file the program writes, with a link planted at the name it writes
// through: the link's target must come out untouched.
TEST(ProgramWriters, NoneWritesThroughAPlantedLink) {
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    const auto dir = ensure_program_dir().value();
    const auto victim = home / "victim";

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
        write_text(victim, "precious");
        ::chmod(victim.c_str(), 0644);
        std::filesystem::remove(c.planted);
        std::filesystem::create_symlink(victim, c.planted);
        c.write();
        EXPECT_EQ(contents(victim), "precious");
        EXPECT_EQ(mode_of(victim), 0644u);
    }
}

}  // namespace
}  // namespace perivo
