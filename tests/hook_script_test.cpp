/*
 * Tests the private-folder helpers and the hook script writer against a temporary HOME. The
 * ensure_ functions create folders and tighten them to 0700; the existing_ functions only look.
 * Both kinds refuse a plain file, a symbolic link or another user's folder with the same wording
 * in English and Korean. write_hook_script builds both folder levels, then leaves an identical
 * 0700 script in place, fixes its mode, restores edited bytes and replaces a link with a file.
 * Checks that need another owner are run only as root and are otherwise skipped or dropped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "integrations/hook_script.hpp"
#include "base/ui_language.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::mode_bits;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

class ProgramDir : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        // Messages are compared as English text, so each test starts in English; TearDown sets the
        // flag back to false afterwards.
        set_ui_is_english(true);
    }
    void TearDown() override { set_ui_is_english(false); }
    std::filesystem::path dir() const { return home_ / ".perivo/desk"; }

    ScopedEnv env_;
    TempDir home_;
};

// The first call creates the folder with mode 0700. After it is opened to 0755, a second call on
// the existing folder narrows it back to 0700.
TEST_F(ProgramDir, EnsurePrivateDirCreatesAndTightens) {
    ASSERT_TRUE(ensure_private_dir(dir()).ok());
    EXPECT_EQ(mode_bits(dir()), 0700u);
    ::chmod(dir().c_str(), 0755);
    ASSERT_TRUE(ensure_private_dir(dir()).ok());
    EXPECT_EQ(mode_bits(dir()), 0700u);
}

TEST_F(ProgramDir, EnsurePrivateDirRefusesWhatIsNotAFolder) {
    std::filesystem::create_directories(home_ / ".perivo");
    std::filesystem::create_directories(home_ / "elsewhere");
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string english;
        std::string korean;
    } cases[] = {
        {"file", [&] { write_text(dir(), "x"); }, dir().string() + " isn't a folder",
         dir().string() + " 가 폴더가 아니에요"},
        {"link to a folder", [&] { std::filesystem::create_directory_symlink(home_ / "elsewhere", dir()); },
         dir().string() + " is a symbolic link, not a folder", dir().string() + " 는 폴더가 아니라 심볼릭 링크예요"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove() on a symbolic link deletes only the link, so "elsewhere" survives from one case
        // to the next.
        std::filesystem::remove(dir());
        c.plant();
        // The writers' check and the readers' say the same.
        for (const bool english : {true, false}) {
            // Both languages are checked, once against the creating call and once against the
            // read-only one, so the two give the same wording.
            set_ui_is_english(english);
            const auto made = ensure_private_dir(dir());
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(user_text(made.error()), english ? c.english : c.korean);
            const auto found = existing_private_dir(dir());
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(user_text(found.error()), english ? c.english : c.korean);
        }
        // The loop ends in Korean, so English is restored before the next case.
        set_ui_is_english(true);
    }
    // No call created anything through the link in its target.
    EXPECT_TRUE(std::filesystem::is_empty(home_ / "elsewhere"));
}

TEST_F(ProgramDir, ReadersFindOnlyTheFoldersAsTheyShouldBe) {
    // Nothing there yet: missing, and nothing is made.
    ASSERT_FALSE(existing_program_dir().ok());
    // A missing folder is reported with the Missing kind; the next line confirms that the readers
    // created nothing.
    EXPECT_EQ(existing_program_dir().error().kind, Error::Kind::Missing);
    EXPECT_FALSE(std::filesystem::exists(home_ / ".perivo"));
    ASSERT_TRUE(ensure_program_dir().ok());
    EXPECT_EQ(existing_perivo_dir().value(), home_ / ".perivo");
    EXPECT_EQ(existing_program_dir().value(), dir());
    // A link in place of the outer folder stops the inner one too.
    std::filesystem::rename(home_ / ".perivo", home_ / "moved");
    // The inner folder still resolves through the link to moved/desk, yet the lookup fails and
    // names the outer path.
    std::filesystem::create_directory_symlink(home_ / "moved", home_ / ".perivo");
    ASSERT_FALSE(existing_program_dir().ok());
    EXPECT_EQ(user_text(existing_program_dir().error()),
              (home_ / ".perivo").string() + " is a symbolic link, not a folder");
}

TEST_F(ProgramDir, EnsurePrivateDirRefusesAFolderOfAnotherOwner) {
    // Handing a folder to another uid needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    std::filesystem::create_directories(dir());
    ASSERT_EQ(::chown(dir().c_str(), 12345, 12345), 0) << "tests run as root";
    const auto r = ensure_private_dir(dir());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()), dir().string() + " belongs to another user");
}

TEST_F(ProgramDir, PerivoFoldersUnderTheHomeAreOursAlone) {
    // With umask 022 a plainly created folder would come out 0755, so any 0700 seen here comes
    // from the code and not from the mask.
    const ::mode_t old_mask = ::umask(022);
    const auto perivo = home_ / ".perivo";
    // Called without a path, write_hook_script creates .perivo and desk under HOME and then the
    // script.
    ASSERT_TRUE(write_hook_script().ok());
    EXPECT_EQ(mode_bits(perivo), 0700u);
    EXPECT_EQ(mode_bits(dir()), 0700u);
    EXPECT_EQ(mode_bits(dir() / "hook.sh"), 0700u);

    // Left open to others by an earlier version: tightened.
    ::chmod(perivo.c_str(), 0755);
    ::chmod(dir().c_str(), 0755);
    // ensure_program_dir returns the inner path and narrows both levels, the outer one as well.
    ASSERT_EQ(ensure_program_dir().value(), dir());
    EXPECT_EQ(mode_bits(perivo), 0700u);
    EXPECT_EQ(mode_bits(dir()), 0700u);
    ::umask(old_mask);
}

TEST_F(ProgramDir, PerivoFolderThatIsNotOursIsRefused) {
    const auto perivo = home_ / ".perivo";
    const auto elsewhere = home_ / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;
        bool needs_root = false;
    } cases[] = {
        {"file", [&] { write_text(perivo, "x"); }, perivo.string() + " isn't a folder"},
        {"link to a folder", [&] { std::filesystem::create_directory_symlink(elsewhere, perivo); },
         perivo.string() + " is a symbolic link, not a folder"},
        {"another user's",
         [&] {
             // The mode is set to 0755 before the change of owner, so the check after the loop can
             // show that it was left untouched.
             std::filesystem::create_directory(perivo);
             ::chmod(perivo.c_str(), 0755);
             ASSERT_EQ(::chown(perivo.c_str(), 12345, 12345), 0) << "tests run as root";
         },
         perivo.string() + " belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases marked needs_root are dropped rather than failed when the test is not run as root.
        if (c.needs_root && ::geteuid() != 0) continue;
        // remove_all deletes a link, not what it points to, and "elsewhere" is rebuilt empty so
        // that any write through a link would show.
        std::filesystem::remove_all(perivo);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directory(elsewhere);
        c.plant();
        const auto r = write_hook_script();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(user_text(r.error()), c.why);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
    // Nothing was changed in the folder of another user either.
    if (::geteuid() == 0) {
        // After the loop, perivo holds the last case, the other user's folder, which exists only
        // when the test ran as root.
        EXPECT_EQ(mode_bits(perivo), 0755u);
    }
    // No case got as far as creating the inner folder.
    EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(ProgramDir, HookScriptIsWrittenOnceAndRestored) {
    ASSERT_TRUE(write_hook_script(dir()).ok());
    const auto script = dir() / "hook.sh";
    EXPECT_EQ(read_text(script), render_hook_script());
    EXPECT_EQ(mode_bits(script), 0700u);

    // Unchanged: not rewritten.
    struct stat before {};
    ASSERT_EQ(::stat(script.c_str(), &before), 0);
    ASSERT_TRUE(write_hook_script(dir()).ok());
    struct stat after {};
    ASSERT_EQ(::stat(script.c_str(), &after), 0);
    // The same inode shows the unchanged file was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Right bytes, wrong mode: the agents could no longer run it.
    ::chmod(script.c_str(), 0644);
    ASSERT_TRUE(write_hook_script(dir()).ok());
    EXPECT_EQ(mode_bits(script), 0700u);

    write_text(script, "edited");
    ASSERT_TRUE(write_hook_script(dir()).ok());
    EXPECT_EQ(read_text(script), render_hook_script());
    EXPECT_EQ(mode_bits(script), 0700u);

    // A link in its place is replaced by a file; its target is left alone.
    write_text(home_ / "target", "keep");
    std::filesystem::remove(script);
    std::filesystem::create_symlink(home_ / "target", script);
    // Writing over a link in the script's place must not write into the file the link points to.
    ASSERT_TRUE(write_hook_script(dir()).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(script));
    EXPECT_EQ(read_text(home_ / "target"), "keep");
}

TEST(HookScriptText, HasTheFixedShape) {
    const std::string script = render_hook_script();
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n# Perivo (Desk) hook script. perivo-desk\n"));
    EXPECT_TRUE(script.ends_with("fi\nexit 0\n"));
    // The script must have exactly 18 newline characters, so adding or removing any line fails
    // this check.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 18);
    EXPECT_NE(
        script.find("# usage: hook.sh event <agent> <agent pid> [agy event]  |  hook.sh permission <agent pid>\n"),
        std::string::npos);
    // curl's -m 35 limits the permission call to 35 seconds, sent over the socket path under
    // $HOME.
    EXPECT_NE(script.find("-m 35 --unix-socket \"$HOME/.perivo/desk/permission.sock\""), std::string::npos);
    EXPECT_NE(script.find("http://127.0.0.1:47321/hook >/dev/null 2>&1\n"), std::string::npos);
}

}  // namespace
}  // namespace perivo
