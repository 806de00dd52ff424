/*
 * Tests the hook installers that write agent settings files under a temporary HOME. Each test
 * seeds a file, runs update_claude_hooks, update_agent_hooks or save_with_backup, then checks the
 * resulting text, mode bits, backup and temporary side files. The HookFiles fixture points HOME at
 * a fresh TempDir and switches the interface to English, so paths from agent_hook_file and
 * claude_settings_path land inside that directory and messages compare against English text. Some
 * tests fork children to impose a file size limit or to run two installers at once. Several pass a
 * callback that runs between the read and the write, to simulate another program saving the file
 * meanwhile.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/hook_script.hpp"
#include "integrations/sanitize.hpp"
#include "integrations/settings_file.hpp"
#include "base/ui_language.hpp"
#include "support/child_process.hpp"
#include "support/hook_file_texts.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Fixed time value handed to the updaters here; it becomes the backup suffix, so a backup's name
// is known in advance, e.g. "settings.json.bak-1700000000123".
constexpr std::uint64_t kNow = 1700000000123;

// Names in `dir` that hold ".bak-" or ".tmp", sorted.
std::vector<std::string> side_files(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable folder yields an empty list instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Matching ".tmp" anywhere catches both a bare "x.tmp" name and per-process names such as
        // "hooks.json.tmp.<pid>.<random>".
        if (name.find(".bak-") != std::string::npos || name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    // Sorting makes comparisons against expected vectors independent of directory order, so
    // ".bak-…123" comes before ".bak-…123-1" and "-2".
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own empty home; tests that need a fresh home per case build their own TempDir
// and reset HOME through env_.
class HookFiles : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        // English is switched on so results compare against English texts; TearDown switches it
        // back off.
        set_ui_is_english(true);
    }
    void TearDown() override { set_ui_is_english(false); }

    ScopedEnv env_;
    TempDir home_;
};

// Every command runs the shared hook.sh under $HOME, passes the parent PID, hides stderr, ends
// with "|| true" so the exit status is zero, and carries the "# perivo-desk" marker.
TEST(HookCommands, AreTheLinesTheAgentsRun) {
    EXPECT_EQ(hook_command("claude", "ignored"),
              R"("$HOME/.perivo/desk/hook.sh" event claude "$PPID" 2>/dev/null || true # perivo-desk)");
    // An empty or unknown agent name falls back to the claude command. The name is case-sensitive,
    // so "Codex" is unknown too.
    EXPECT_EQ(hook_command("", ""), hook_command("claude", ""));
    EXPECT_EQ(hook_command("Codex", "x"), hook_command("claude", ""));
    EXPECT_EQ(hook_command("codex", "x"),
              R"("$HOME/.perivo/desk/hook.sh" event codex "$PPID" 2>/dev/null || true # perivo-desk)");
    // Only the agy command uses the second argument. It is reduced to inert characters, e.g. "Post
    // Tool!Use;rm -rf $(x)" becomes "PostToolUserm-rfx", and the command starts with printf '{}'.
    EXPECT_EQ(
        hook_command("agy", "Post Tool!Use;rm -rf $(x)"),
        R"(printf '{}'; "$HOME/.perivo/desk/hook.sh" event agy "$PPID" PostToolUserm-rfx 2>/dev/null || true # perivo-desk)");
    // The permission command takes no agent name.
    EXPECT_EQ(permission_hook_command(),
              R"("$HOME/.perivo/desk/hook.sh" permission "$PPID" 2>/dev/null || true # perivo-desk)");
}

// Letters, digits and '.', '/', ':', '-', '_' survive; spaces, quotes, backticks, '$', ';', '|',
// '&', newlines and non-ASCII bytes are dropped.
TEST(SanitizeToken, KeepsOnlyInertCharacters) {
    EXPECT_EQ(sanitize_token("com.apple.Terminal"), "com.apple.Terminal");
    // The space is dropped, so "ttys001" and "w0t0p0" run together.
    EXPECT_EQ(sanitize_token("/dev/ttys001 w0t0p0:AB-12_x"), "/dev/ttys001w0t0p0:AB-12_x");
    EXPECT_EQ(sanitize_token("a'\"`$;|&\n\xc3\xa9"
                             "b"),
              "ab");
}

// --- Claude Code: seed -> expected text, installing and removing ---

struct ClaudeCase {
    const char* name;
    std::optional<std::string> seed;  // nullopt: no file
    // True runs an install, false a removal.
    bool install;
    // The whole file text expected afterwards: pretty-printed with two-space indents, sorted keys
    // and a trailing newline.
    std::string expected;
};

TEST_F(HookFiles, ClaudeSeedsGiveTheExpectedFile) {
    // One group holds both a user's command and an older form of ours with a timeout. Removal
    // drops only ours and keeps the user's entry with its keys sorted.
    const std::string user_and_ours_in_one_group = R"({"hooks":{"Stop":[{"hooks":[
        {"type":"command","command":"notify-send done"},
        {"type":"command","command":"old/hook.sh # perivo-desk","timeout":9}]}]}})";
    // A missing or blank file acts as an empty object: removing writes "{}\n" and installing
    // writes the fresh text. Events or groups left empty are dropped, but entries that are not
    // hook groups, and events that are objects, are kept as they are.
    const std::vector<ClaudeCase> cases = {
        {"missing, install", std::nullopt, true, kClaudeFresh},
        {"missing, remove", std::nullopt, false, "{}\n"},
        {"blank, remove", " \n\t\n", false, "{}\n"},
        {"blank, install", "\n", true, kClaudeFresh},
        {"installed, install again", kClaudeFresh, true, kClaudeFresh},
        {"installed, remove", kClaudeFresh, false, "{}\n"},
        {"user hook beside ours, remove", user_and_ours_in_one_group, false,
         "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
         "            \"command\": \"notify-send done\",\n            \"type\": \"command\"\n          }\n"
         "        ]\n      }\n    ]\n  }\n}\n"},
        {"user hook beside ours, install", user_and_ours_in_one_group, true, kClaudeWithUserStop},
        {"empty events and groups dropped, others stay", R"({"hooks":{"A":[],"B":[{"hooks":[]}],
            "C":[{"matcher":"x"},7,{"hooks":"text"}],"D":{"k":1}}})",
         false,
         "{\n  \"hooks\": {\n    \"C\": [\n      {\n        \"matcher\": \"x\"\n      },\n      7,\n"
         "      {\n        \"hooks\": \"text\"\n      }\n    ],\n    \"D\": {\n      \"k\": 1\n    }\n  }\n}\n"},
        {"hooks an array, install", R"({"hooks":[1,2]})", true, kClaudeFresh},
        {"hooks a text, remove", R"({"hooks":"x"})", false, "{}\n"},
        {"event that is an object stays, gets no group", R"({"hooks":{"Stop":{"mine":true}}})", true,
         kClaudeStopObject},
        {"a number command is never ours", R"({"hooks":{"Stop":[{"hooks":[{"command":5}]}]}})", false,
         "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
         "            \"command\": 5\n          }\n        ]\n      }\n    ]\n  }\n}\n"},
        {"other keys kept and sorted", R"({"zeta":{"b":1,"a":[]},"model":"opus"})", true, kClaudeWithKeys},
    };
    for (const ClaudeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so one case's backup never shows up in the next case's
        // side-file check. The path is passed directly, not found through HOME.
        TempDir home;
        const fs::path path = home / ".claude/settings.json";
        if (c.seed) {
            fs::create_directories(path.parent_path());
            // The seed is given mode 0640 so the check below can tell a kept mode from the 0600
            // given to new files.
            write_text(path, *c.seed);
            ::chmod(path.c_str(), 0640);
        }
        const auto result = update_claude_hooks(path, c.install, kNow);
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(*result, c.install ? "Claude Code hooks installed" : "Claude Code hooks removed");
        EXPECT_EQ(read_text(path), c.expected);
        // An existing file keeps its mode through the rewrite; a file created from nothing is
        // 0600.
        EXPECT_EQ(mode_bits(path), c.seed ? 0640u : 0600u);
        // Only a seed with non-blank text is backed up. Its backup holds the exact seed bytes
        // under the kNow suffix, and no temporary file is left beside it.
        const bool backed_up = c.seed && !is_blank(*c.seed);
        if (backed_up) {
            EXPECT_EQ(side_files(path.parent_path()), std::vector<std::string>{"settings.json.bak-1700000000123"});
            EXPECT_EQ(read_text(path.parent_path() / "settings.json.bak-1700000000123"), *c.seed);
        } else {
            EXPECT_TRUE(side_files(path.parent_path()).empty());
        }
    }
}

TEST_F(HookFiles, ClaudeTextsFollowTheLanguage) {
    // With English off, the same calls return the Korean result texts. The file does not need to
    // exist before the install.
    set_ui_is_english(false);
    const auto r = update_claude_hooks(home_ / "s.json", true, kNow);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "Claude Code hook 설치 완료");
    EXPECT_EQ(*update_claude_hooks(home_ / "s.json", false, kNow), "Claude Code hook 제거 완료");
}

TEST_F(HookFiles, ApplyPassesAnEarlierErrorOnAndUsesTheHomeFile) {
    // An error from an earlier step comes back unchanged, and nothing under .claude is created.
    const auto earlier = apply_claude_hooks(fail(Error::failed("script failed")), true);
    ASSERT_FALSE(earlier.ok());
    EXPECT_EQ(user_text(earlier.error()), "script failed");
    EXPECT_FALSE(fs::exists(home_ / ".claude"));

    // With an ok status, it writes to claude_settings_path, which under this fixture is
    // HOME/.claude/settings.json.
    ASSERT_TRUE(apply_claude_hooks(ok_status(), true).ok());
    EXPECT_EQ(claude_settings_path().value(), home_ / ".claude/settings.json");
    EXPECT_EQ(read_text(home_ / ".claude/settings.json"), kClaudeFresh);
}

// --- Files that must be left byte for byte as they are ---

struct Updater {
    const char* agent;
    // Only claude uses the given path. Codex and agy find their file through HOME, so callers pass
    // the path agent_hook_file returns for the same agent.
    std::function<Result<std::string, Error>(const fs::path&)> run;
    std::string not_object;  // "{}" stands for the path
};

// The claude message names only "settings.json"; the other two have their "{}" replaced by the
// full path.
std::vector<Updater> updaters() {
    return {
        {"claude", [](const fs::path& p) { return update_claude_hooks(p, true, kNow); },
         "settings.json: the top level isn't an object"},
        {"codex", [](const fs::path&) { return update_agent_hooks("codex", true, kNow); },
         "{}: the top level isn't an object"},
        {"agy", [](const fs::path&) { return update_agent_hooks("agy", true, kNow); },
         "{}: the top level isn't an object"},
    };
}

TEST_F(HookFiles, RefusedFilesAreLeftUntouched) {
    struct Seed {
        const char* name;
        std::string text;
        // Builds the expected start of the error text for this seed, file and updater.
        std::function<std::string(const fs::path&, const Updater&)> error;
    };
    const std::vector<Seed> seeds = {
        {"invalid JSON", "{\"hooks\": {\"Stop\": [\n",
         [](const fs::path& p, const Updater&) { return "Can't read " + p.string() + " (JSON error: "; }},
        {"top-level array", "[{\"hooks\": {}}]\n",
         [](const fs::path& p, const Updater& u) {
             std::string m = u.not_object;
             // Replaces the "{}" placeholder with the real path; the claude message has no
             // placeholder and stays as it is.
             if (auto at = m.find("{}"); at != std::string::npos) m.replace(at, 2, p.string());
             return m;
         }},
        {"top-level text", "\"x\"",
         [](const fs::path& p, const Updater& u) {
             std::string m = u.not_object;
             if (auto at = m.find("{}"); at != std::string::npos) m.replace(at, 2, p.string());
             return m;
         }},
        {"not UTF-8", "{\"a\": \"\xff\"}",
         [](const fs::path& p, const Updater&) {
             // Column 8 is the 1-based byte position of 0xff: '{' is 1, the quote before 'a' is 2,
             // and the opening quote of the value is 7.
             return "Can't read " + p.string() + " (it isn't UTF-8 text: line 1, column 8)";
         }},
    };
    for (const Updater& u : updaters()) {
        // For claude, agent_hook_file gives HOME/.claude/settings.json, the same file the other
        // tests use.
        const fs::path path = agent_hook_file(u.agent).value();
        fs::create_directories(path.parent_path());
        for (const Seed& s : seeds) {
            SCOPED_TRACE(std::string(u.agent) + ": " + s.name);
            write_text(path, s.text);
            ::chmod(path.c_str(), 0640);
            const auto r = u.run(path);
            ASSERT_FALSE(r.ok());
            // rfind(prefix, 0) == 0 is a starts-with test, so details after the prefix, such as
            // the JSON parser's wording, are not pinned down.
            EXPECT_EQ(r.error().text().rfind(s.error(path, u), 0), 0u) << r.error().text();
            // A refused file keeps its bytes and its 0640 mode, and neither a backup nor a
            // temporary file appears.
            EXPECT_EQ(read_text(path), s.text);
            EXPECT_EQ(mode_bits(path), 0640u);
            EXPECT_TRUE(side_files(path.parent_path()).empty());
        }
        SCOPED_TRACE(std::string(u.agent) + ": a folder in its place");
        fs::remove(path);
        // A directory at the settings path is reported with the system's text for EISDIR and is
        // left in place.
        fs::create_directory(path);
        const auto r = u.run(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(user_text(r.error()), os_error_text(EISDIR));
        EXPECT_TRUE(fs::is_directory(path));
        // Removes the directory so the folder is clear for the next updater.
        fs::remove(path);
    }
}

TEST_F(HookFiles, ADanglingLinkIsReportedAndNothingWritten) {
    for (const Updater& u : updaters()) {
        SCOPED_TRACE(u.agent);
        const fs::path path = agent_hook_file(u.agent).value();
        fs::create_directories(path.parent_path());
        // The link's target is inside a folder that does not exist.
        fs::create_symlink(home_ / "nowhere/target.json", path);
        const auto r = u.run(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(user_text(r.error()),
                  path.string() + " is a link to a file that can't be found (" + os_error_text(ENOENT) + ")");
        EXPECT_TRUE(fs::is_symlink(path));
        // The target folder is still absent, so nothing was created through the link.
        EXPECT_FALSE(fs::exists(home_ / "nowhere"));
        EXPECT_TRUE(side_files(path.parent_path()).empty());
    }
}

// --- Links, modes and the side files ---

TEST_F(HookFiles, ALinkKeepsItsPlaceAndItsTargetItsMode) {
    const fs::path real = home_ / "dotfiles/claude.json";
    fs::create_directories(real.parent_path());
    write_text(real, "{\"model\": \"opus\"}");
    ::chmod(real.c_str(), 0640);
    const fs::path path = home_ / ".claude/settings.json";
    fs::create_directories(path.parent_path());
    fs::create_symlink(real, path);

    // A removal on a file with no hooks still rewrites it pretty-printed. It writes through the
    // link: the link stays, and the target gets the new text.
    ASSERT_TRUE(update_claude_hooks(path, false, kNow).ok());
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), real);
    EXPECT_EQ(read_text(real), "{\n  \"model\": \"opus\"\n}\n");
    EXPECT_EQ(mode_bits(real), 0640u);
    // The backup stands beside the link, with the target's mode.
    const fs::path backup = path.parent_path() / "settings.json.bak-1700000000123";
    // The backup holds the target's original text.
    EXPECT_EQ(read_text(backup), "{\"model\": \"opus\"}");
    EXPECT_EQ(mode_bits(backup), 0640u);
    // No backup or temporary file is placed in the target's folder; side files go beside the link.
    EXPECT_TRUE(side_files(real.parent_path()).empty());
}

TEST_F(HookFiles, ModesAreKeptAndNewFilesArePrivate) {
    // 0604 is included so the kept mode cannot come from a default mask.
    for (const unsigned mode : {0640u, 0644u, 0600u, 0604u}) {
        SCOPED_TRACE(mode);
        TempDir home;
        const fs::path path = home / "settings.json";
        write_text(path, "{}");
        ::chmod(path.c_str(), mode);
        ASSERT_TRUE(update_claude_hooks(path, true, kNow).ok());
        EXPECT_EQ(mode_bits(path), mode);
        // The backup copies the original file's mode as well.
        EXPECT_EQ(mode_bits(home / "settings.json.bak-1700000000123"), mode);
    }
    // With a zero umask, a 0600 result cannot come from the process mask; new files are made
    // private on their own.
    const ::mode_t old_mask = ::umask(0);
    // A removal with no codex file still creates the file.
    ASSERT_TRUE(update_agent_hooks("codex", false, kNow).ok());
    ::umask(old_mask);
    EXPECT_EQ(mode_bits(agent_hook_file("codex").value()), 0600u);
}

// A full disk, or the process killed in the middle of the backup, stood in
// for by a file size limit in a child process: with SIGXFSZ ignored the
// write fails, with its default action the child dies mid-write. Either way
// no ".bak-" file may be left that is not the whole old text, and the
// settings file is untouched.
TEST_F(HookFiles, ABackupCutShortLeavesNoBackupAndNoChange) {
    const fs::path path = home_ / "settings.json";
    // Padding pushes the text past 64 KiB, well over the 4096-byte limit, so copying it into the
    // backup is cut short.
    std::string old_text = "{\"padding\": \"";
    old_text.append(64 * 1024, 'x');
    old_text += "\"}";
    struct Case {
        const char* what;
        rlim_t limit;
        bool ignore_signal;
        bool saved;
    };
    const Case cases[] = {
        {"disk full", 4096, true, false},
        {"killed while writing", 4096, false, false},
        {"room enough", RLIM_INFINITY, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears backups from the previous case so the count below only sees this run.
        for (const auto& name : side_files(home_.path())) fs::remove(home_ / name);
        write_text(path, old_text);
        // Forking keeps the size limit and the SIGXFSZ setting in the child alone.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, c.ignore_signal ? SIG_IGN : SIG_DFL);
            // Soft and hard limits are set equal.
            const rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const bool ok = save_with_backup(path, old_text, Json{{"a", 1}}, kNow).ok();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by SIGXFSZ is not WIFEXITED, so it counts as not saved, the same as a
        // write failure.
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.saved);
        std::vector<std::string> backups;
        for (const auto& name : side_files(home_.path())) {
            if (name.find(".bak-") == std::string::npos) continue;
            backups.push_back(name);
            // A backup left behind must hold the whole old text; a partial copy fails here.
            EXPECT_EQ(read_text(home_ / name), old_text) << name;
        }
        EXPECT_EQ(backups.size(), c.saved ? 1u : 0u);
        // The saved text is {"a":1} pretty-printed; otherwise the old text stays.
        EXPECT_EQ(read_text(path), c.saved ? "{\n  \"a\": 1\n}\n" : old_text);
    }
}

TEST_F(HookFiles, ChangesInOneMillisecondKeepEveryBackup) {
    const fs::path path = home_ / "settings.json";
    write_text(path, "{\"a\": 1}");
    // Three changes share one kNow. The first backup takes the plain suffix, and later ones add
    // "-1" and "-2" rather than overwriting it.
    ASSERT_TRUE(update_claude_hooks(path, true, kNow).ok());
    ASSERT_TRUE(update_claude_hooks(path, false, kNow).ok());
    ASSERT_TRUE(update_claude_hooks(path, true, kNow).ok());
    EXPECT_EQ(side_files(home_.path()),
              (std::vector<std::string>{"settings.json.bak-1700000000123", "settings.json.bak-1700000000123-1",
                                        "settings.json.bak-1700000000123-2"}));
    // The first backup holds the original compact text.
    EXPECT_EQ(read_text(home_ / "settings.json.bak-1700000000123"), "{\"a\": 1}");
    // The third backup holds what the second call wrote, the pretty-printed file without hooks.
    EXPECT_EQ(read_text(home_ / "settings.json.bak-1700000000123-2"), "{\n  \"a\": 1\n}\n");
}

TEST_F(HookFiles, LinksPlantedAtTheSideFileNamesAreNeverFollowed) {
    const fs::path victim = home_ / "victim";
    write_text(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    const fs::path path = home_ / "settings.json";
    write_text(path, "{\"a\": 1}");
    // Links at the fixed temporary name and at the first backup name both point at another file
    // that must not be written through.
    fs::create_symlink(victim, home_ / "settings.json.tmp");
    fs::create_symlink(victim, home_ / "settings.json.bak-1700000000123");

    ASSERT_TRUE(update_claude_hooks(path, false, kNow).ok());
    EXPECT_EQ(read_text(victim), "precious");
    // The linked file keeps both its text and its mode.
    EXPECT_EQ(mode_bits(victim), 0644u);
    EXPECT_EQ(read_text(path), "{\n  \"a\": 1\n}\n");
    // Its temporary name is its own; a name it did not make is left alone.
    EXPECT_TRUE(fs::is_symlink(home_ / "settings.json.tmp"));
    EXPECT_TRUE(fs::is_symlink(home_ / "settings.json.bak-1700000000123"));
    // The backup takes the next free suffix, "-1", because the plain name is taken by the link.
    EXPECT_EQ(read_text(home_ / "settings.json.bak-1700000000123-1"), "{\"a\": 1}");
}

TEST_F(HookFiles, AFailingWriteLeavesTheFileAsItWasAndNoBackup) {
    // The backup (the 8-byte old text) fits under the limit, the new text
    // with our hooks does not.
    const fs::path path = home_ / "settings.json";
    write_text(path, "{\"a\": 1}");
    // The install is expected to report failure under the 1024-byte limit.
    EXPECT_FALSE(run_with_file_size_limit(1024, [&] { return update_claude_hooks(path, true, kNow).ok(); }));
    EXPECT_EQ(read_text(path), "{\"a\": 1}");
    // Even the backup that fit under the limit is gone afterwards.
    EXPECT_TRUE(side_files(home_.path()).empty());
}

// --- Codex and agy ---

struct AgentCase {
    const char* name;
    const char* agent;
    std::optional<std::string> seed;
    bool install;
    std::string expected;
    // The expected result message, or nullptr to skip checking it.
    const char* text;
};

TEST_F(HookFiles, AgentSeedsGiveTheExpectedFile) {
    // A fresh codex install returns a message asking the user to approve the new hooks. A
    // top-level "perivo-desk" key in an agy file is removed even when it holds text.
    const std::vector<AgentCase> cases = {
        {"codex missing, install", "codex", std::nullopt, true, kCodexFresh,
         "Codex hooks installed. Open codex once in a terminal and approve the new hooks (Codex skips them until "
         "then)"},
        {"codex installed, install again", "codex", kCodexFresh, true, kCodexFresh, nullptr},
        {"codex user group first", "codex",
         R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"echo hi"}]}]}})", true,
         kCodexWithUserGroup, nullptr},
        {"codex remove keeps the user's group", "codex", kCodexWithUserGroup, false,
         "{\n  \"hooks\": {\n    \"SessionStart\": [\n      {\n        \"hooks\": [\n          {\n"
         "            \"command\": \"echo hi\",\n            \"type\": \"command\"\n          }\n        ]\n"
         "      }\n    ]\n  }\n}\n",
         "Codex hooks removed"},
        {"codex remove drops empty groups and hooks", "codex", R"({"hooks":{"Stop":[{"hooks":[]}]},"x":1})", false,
         "{\n  \"x\": 1\n}\n", nullptr},
        {"codex blank, remove", "codex", "  ", false, "{}\n", nullptr},
        {"agy missing, install", "agy", std::nullopt, true, kAgyFresh, "agy hooks installed"},
        {"agy user key stays", "agy", R"({"hooks":{"PreInvocation":[{"type":"command","command":"mine"}]}})", true,
         kAgyWithUserKey, nullptr},
        {"agy installed, install again", "agy", kAgyWithUserKey, true, kAgyWithUserKey, nullptr},
        {"agy marker holding a text is removed", "agy", R"({"perivo-desk":"x","y":[]})", false, "{\n  \"y\": []\n}\n",
         "agy hooks removed"},
    };
    for (const AgentCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // agent_hook_file and update_agent_hooks read HOME, so it is moved to each case's own
        // folder.
        env_.set("HOME", home.path().string());
        const fs::path path = agent_hook_file(c.agent).value();
        if (c.seed) {
            fs::create_directories(path.parent_path());
            write_text(path, *c.seed);
        }
        const auto result = update_agent_hooks(c.agent, c.install, kNow);
        ASSERT_TRUE(result.ok()) << result.error().text();
        if (c.text) {
            EXPECT_EQ(*result, c.text);
        }
        EXPECT_EQ(read_text(path), c.expected);
        if (c.seed && !is_blank(*c.seed)) {
            // Agent backups are named after the agents' hooks.json.
            EXPECT_EQ(read_text(path.parent_path() / "hooks.json.bak-1700000000123"), *c.seed);
        } else {
            EXPECT_TRUE(side_files(path.parent_path()).empty());
        }
        // hook.sh exists only after an install; a removal in an empty home does not write it.
        EXPECT_EQ(fs::exists(home / ".perivo/desk/hook.sh"), c.install);
    }
}

TEST_F(HookFiles, AgentFilesAndNames) {
    EXPECT_EQ(agent_hook_file("codex").value(), home_ / ".codex/hooks.json");
    EXPECT_EQ(agent_hook_file("agy").value(), home_ / ".gemini/config/hooks.json");
    // An unknown agent name, including "Codex" with a capital, maps to claude's settings path.
    EXPECT_EQ(agent_hook_file("Codex").value(), home_ / ".claude/settings.json");
}

TEST_F(HookFiles, AnUnknownAgentIsRefusedAfterTheScriptIsWritten) {
    // "claude" counts as unknown to update_agent_hooks, and so does the empty name.
    for (const char* agent : {"Codex", "claude", ""}) {
        SCOPED_TRACE(agent);
        const auto r = update_agent_hooks(agent, true, kNow);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(user_text(r.error()), "Unknown agent");
    }
    // The hook script is written before the agent name is checked, but no claude settings are
    // touched.
    EXPECT_TRUE(fs::exists(home_ / ".perivo/desk/hook.sh"));
    EXPECT_FALSE(fs::exists(home_ / ".claude"));
    set_ui_is_english(false);
    EXPECT_EQ(user_text(update_agent_hooks("x", false, kNow).error()), "알 수 없는 에이전트예요");
}

TEST(SnakeEventName, PutsAnUnderscoreBeforeEveryLaterCapital) {
    EXPECT_EQ(snake_event_name("SessionStart"), "session_start");
    EXPECT_EQ(snake_event_name("UserPromptSubmit"), "user_prompt_submit");
    EXPECT_EQ(snake_event_name("Stop"), "stop");
    // The first letter is lowercased without an underscore. Each later capital gets an underscore
    // and is lowercased, so "ABC" becomes "a_b_c".
    EXPECT_EQ(snake_event_name("preToolUse"), "pre_tool_use");
    EXPECT_EQ(snake_event_name("ABC"), "a_b_c");
    // The two-byte "É" counts as a capital: it gets an underscore and becomes the two-byte "é".
    EXPECT_EQ(snake_event_name("Stop\xc3\x89t\xc3\xa9"), "stop_\xc3\xa9t\xc3\xa9");  // "É" in the middle
}

TEST(OwnHookEntries, AreKeyedByPositionCountingEveryElement) {
    const std::string ours = "x # perivo-desk";
    // Only entries with our marker count, but every array element counts toward the indexes. In
    // "Late", the string and the group with non-array hooks still take positions 0 and 1.
    const std::string text = R"({"hooks":{
        "Stop":[{"hooks":[{"command":"mine"}]},{"hooks":[{"command":5},{"command":"x # perivo-desk"}]}],
        "PreToolUse":[{"hooks":[{"command":"x # perivo-desk"}]}],
        "Odd":{"hooks":[{"command":"x # perivo-desk"}]},
        "Late":["text",{"hooks":"no"},{"hooks":[{"command":"x # perivo-desk"}]}]}})";
    const auto entries = list_own_hook_entries("/h/hooks.json", text);
    ASSERT_EQ(entries.size(), 3u);
    // Keys are path:snake event:group index:hook index, returned in key order. "Odd", whose value
    // is an object, gives no entry.
    EXPECT_EQ(entries[0].key, "/h/hooks.json:late:2:0");
    EXPECT_EQ(entries[1].key, "/h/hooks.json:pre_tool_use:0:0");
    // Group 1 of Stop, hook 1, because the numeric command holds position 0.
    EXPECT_EQ(entries[2].key, "/h/hooks.json:stop:1:1");
    EXPECT_EQ(entries[2].command, ours);
    // Text that is not JSON gives no entries.
    EXPECT_TRUE(list_own_hook_entries("p", "not json").empty());
    // A "hooks" value that is an array gives no entries.
    EXPECT_TRUE(list_own_hook_entries("p", R"({"hooks":[{"hooks":[{"command":"# perivo-desk"}]}]})").empty());
}

TEST_F(HookFiles, ACodexInstallAfterAUserGroupMovesOurKey) {
    const fs::path path = agent_hook_file("codex").value();
    fs::create_directories(path.parent_path());
    write_text(path, R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"echo hi"}]}]}})");
    // Installing appends our group after the user's, so only SessionStart gives ours index 1.
    ASSERT_TRUE(update_agent_hooks("codex", true, kNow).ok());
    const auto entries = list_own_hook_entries(path.string(), read_text(path));
    std::vector<std::string> keys;
    // Strips the path prefix so only the event and index parts are compared.
    for (const auto& e : entries) keys.push_back(e.key.substr(path.string().size()));
    EXPECT_EQ(keys, (std::vector<std::string>{":post_tool_use:0:0", ":pre_tool_use:0:0", ":session_start:1:0",
                                              ":stop:0:0", ":user_prompt_submit:0:0"}));
}

// Only a hook entry's command counts: the same words elsewhere in the file
// (a permission rule, an environment value, a note) are the user's.
TEST(OwnHooks, AreFoundInHookCommandsOnly) {
    struct Case {
        const char* name;
        std::string text;
        bool any, events, permission;
    };
    // The commands are written JSON-escaped so they can be spliced into the test texts.
    const std::string event_command = R"(\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" # perivo-desk)";
    const std::string permission_command = R"(\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" # perivo-desk)";
    const auto in_stop = [](const std::string& hook) { return R"({"hooks":{"Stop":[{"hooks":[)" + hook + "]}]}}"; };
    // Cutting 5 characters removes exactly the "]}]}}" that in_stop adds. The text is left invalid
    // but still holds our whole hook object.
    const auto cut_short = [](const std::string& text) { return text.substr(0, text.size() - 5); };
    // In valid JSON only hook commands count. In invalid JSON the bare marker sets "any", and a
    // full event command sets "events" too. The older unquoted form sets only "any", and the
    // permission.sock command counts as a permission hook.
    const Case cases[] = {
        {"Claude Code's, installed", kClaudeFresh, true, true, true},
        {"Codex's, installed", kCodexFresh, true, true, false},
        {"agy's, installed", kAgyFresh, true, true, false},
        {"agy's with the user's keys", kAgyWithUserKey, true, true, false},
        {"a permission rule", R"J({"permissions":{"allow":["Bash()J" + permission_command + R"J()"]}})J", false, false,
         false},
        {"an environment value", R"({"env":{"HOOK":")" + event_command + R"("}})", false, false, false},
        {"the marker as a text under its own key", R"({"perivo-desk":")" + event_command + R"("})", false, false,
         false},
        {"the socket in a note", R"({"x":"permission.sock # perivo-desk"})", false, false, false},
        {"the user's hook naming hook.sh", in_stop(R"({"type":"command","command":"\"hook.sh\" event"})"), false, false,
         false},
        {"a command that is not a text", in_stop(R"({"command":["perivo-desk"]})"), false, false, false},
        {"our event hook", in_stop(R"({"type":"command","command":")" + event_command + R"("})"), true, true, false},
        {"our permission hook",
         R"({"hooks":{"PermissionRequest":[{"hooks":[{"command":")" + permission_command + R"("}]}]}})", true, false,
         true},
        {"an old form of ours", in_stop(R"({"command":"$HOME/.perivo/desk/hook.sh event claude # perivo-desk"})"), true,
         false, false},
        {"the socket-era permission hook",
         in_stop(R"({"command":"nc -U ~/.perivo/desk/permission.sock # perivo-desk"})"), true, false, true},
        {"blank", "", false, false, false},
        {"not JSON, with the marker", "perivo-desk {", true, false, false},
        {"not JSON, cut after our hook", cut_short(in_stop(R"({"command":")" + event_command + R"("})")), true, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnHooksFound found = find_own_hooks(c.text);
        EXPECT_EQ(found.any, c.any);
        EXPECT_EQ(found.events, c.events);
        EXPECT_EQ(found.permission, c.permission);
    }
}

TEST_F(HookFiles, StatusFlagsFollowTheFiles) {
    struct Case {
        const char* name;
        const char* agent;
        std::optional<std::string> seed;  // nullopt: no folder either
        bool installed, detected;
    };
    const std::vector<Case> cases = {
        {"nothing", "codex", std::nullopt, false, false},
        {"folder only", "codex", "", false, true},
        {"user's hooks", "agy", R"({"hooks":{}})", false, true},
        {"marker in text that is not JSON", "agy", "perivo-desk {", true, true},
        {"marker in a user's value", "codex", R"({"note":"hook.sh event # perivo-desk"})", false, true},
        {"ours", "codex", kCodexFresh, true, true},
        {"not UTF-8", "codex", "perivo-desk \xff", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        env_.set("HOME", home.path().string());
        const fs::path path = agent_hook_file(c.agent).value();
        if (c.seed) {
            fs::create_directories(path.parent_path());
            // An empty seed creates only the folder, with no file in it.
            if (!c.seed->empty()) write_text(path, *c.seed);
        }
        // "detected" follows the agent's folder. "installed" follows our hooks: found in a file
        // that is not JSON but has the marker, and not in a user's value or in text that is not
        // UTF-8.
        EXPECT_EQ(agent_hooks_installed(c.agent), c.installed);
        EXPECT_EQ(agent_detected(c.agent), c.detected);
    }
}

TEST_F(HookFiles, MessagesInKorean) {
    set_ui_is_english(false);
    const fs::path path = home_ / "settings.json";
    struct Case {
        const char* name;
        std::string seed;
        std::function<Result<std::string, Error>()> run;
        std::string error_prefix;
    };
    const fs::path codex = agent_hook_file("codex").value();
    const std::vector<Case> cases = {
        {"JSON", "{", [&] { return update_claude_hooks(path, true, kNow); },
         path.string() + " 를 읽을 수 없어요 (JSON 오류: "},
        {"claude top level", "[]", [&] { return update_claude_hooks(path, true, kNow); },
         "settings.json 최상위가 객체가 아니에요"},
        {"codex top level", "1", [&] { return update_agent_hooks("codex", false, kNow); },
         codex.string() + " 의 최상위가 객체가 아니에요"},
    };
    // Both files get the same seed, so each updater reads text that it refuses.
    fs::create_directories(codex.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.seed);
        write_text(codex, c.seed);
        const auto r = c.run();
        ASSERT_FALSE(r.ok());
        // Only the start is compared; the JSON error detail after it is not pinned.
        EXPECT_EQ(user_text(r.error()).rfind(c.error_prefix, 0), 0u) << user_text(r.error());
    }
    fs::remove(path);
    // A dangling link gets the Korean form of the dangling-link message.
    fs::create_symlink(home_ / "gone", path);
    EXPECT_EQ(user_text(update_claude_hooks(path, false, kNow).error()),
              path.string() + " 는 링크인데 가리키는 파일을 찾을 수 없어요 (" + os_error_text(ENOENT) + ")");
}

TEST_F(HookFiles, ATemporaryNameForAFileWithoutExtension) {
    // "hooks" is written through "hooks.json.tmp.<pid>.<random>"; a link
    // planted at the bare name must not be followed.
    const fs::path victim = home_ / "victim";
    write_text(victim, "precious");
    fs::create_symlink(victim, home_ / "hooks.json.tmp");
    std::vector<std::string> seen;
    // The old text is empty and the new value is an empty object. The callback runs while the
    // temporary file exists and records the side files present at that moment.
    const auto saved = save_with_backup(home_ / "hooks", "", Json::object(), kNow, {}, [&] {
        for (const auto& name : side_files(home_.path())) seen.push_back(name);
    });
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    // The result value is true for this save.
    EXPECT_TRUE(*saved);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "hooks.json.tmp");
    // The real temporary name adds the process id and a random part after ".tmp.", so it cannot
    // clash with the planted link.
    EXPECT_TRUE(seen[1].starts_with("hooks.json.tmp." + std::to_string(::getpid()) + ".")) << seen[1];
    EXPECT_EQ(read_text(home_ / "hooks"), "{}\n");
    EXPECT_EQ(read_text(victim), "precious");
    // Only the planted link remains; the per-process temporary file is gone and no backup is made
    // from empty old text.
    EXPECT_EQ(side_files(home_.path()), std::vector<std::string>{"hooks.json.tmp"});
}

// --- Someone else saving the file while we change it ---

// An editor's save (a new file renamed over the old one) or an agent's
// (written in place) lands between our read and our rename: it is kept,
// our change is made again on it, and the backup holds what we replaced.
TEST_F(HookFiles, ASaveMadeMeanwhileIsKeptAndChangedAgain) {
    const fs::path path = home_ / ".claude/settings.json";
    const std::string first = "{\"model\": \"opus\"}\n";
    const std::string edited = "{\"model\": \"opus\", \"theme\": \"dark\"}\n";
    struct Case {
        const char* how;
        bool install;
        std::function<void()> save;
    };
    const std::vector<Case> cases = {
        {"editor, installing", true,
         [&] {
             write_text(path.string() + ".editor-swap", edited);
             fs::rename(path.string() + ".editor-swap", path);
         }},
        {"agent in place, installing", true, [&] { write_text(path, edited); }},
        {"editor, removing", false,
         [&] {
             write_text(path.string() + ".editor-swap", edited);
             fs::rename(path.string() + ".editor-swap", path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        write_text(path, first);
        int calls = 0;
        // The callback runs on each attempt. Only the first call saves, so a second attempt that
        // finds no new change succeeds, and calls ends at 2.
        const auto r = update_claude_hooks(path, c.install, kNow, [&] {
            if (calls++ == 0) c.save();
        });
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(calls, 2);
        const Json now = parse_json(read_text(path)).value();
        // Both the edited key and the original key survive, with our hooks installed or removed on
        // top of them.
        EXPECT_EQ(now.value("theme", ""), "dark");
        EXPECT_EQ(now.value("model", ""), "opus");
        EXPECT_EQ(find_own_hooks(read_text(path)).events, c.install);
        // One backup, of the text replaced: the edited one.
        EXPECT_EQ(side_files(path.parent_path()), std::vector<std::string>{"settings.json.bak-1700000000123"});
        EXPECT_EQ(read_text(path.parent_path() / "settings.json.bak-1700000000123"), edited);
    }
}

TEST_F(HookFiles, AFileThatKeepsChangingIsLeftAsItsLastSaveMadeIt) {
    const fs::path path = home_ / "settings.json";
    write_text(path, "{}");
    int saves = 0;
    // Every attempt is followed by a new save, so the updater gives up with an error.
    const auto r =
        update_claude_hooks(path, true, kNow, [&] { write_text(path, "{\"n\": " + std::to_string(++saves) + "}"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()),
              path.string() + " kept changing while Perivo was changing it; it was left as it is, try again");
    // The file holds the last save's text and no backup or temporary file is left.
    EXPECT_EQ(read_text(path), "{\"n\": " + std::to_string(saves) + "}");
    EXPECT_TRUE(side_files(home_.path()).empty());
    set_ui_is_english(false);
    const auto again = [&] { write_text(path, "{\"n\": " + std::to_string(++saves) + "}"); };
    // The same case with English off returns the Korean form of the message.
    EXPECT_EQ(user_text(update_claude_hooks(path, true, kNow, again).error()),
              "Perivo 가 고치는 동안 " + path.string() + " 가 계속 바뀌어서 그대로 두었어요. 다시 시도해 주세요");
}

// Two Perivos on one home install every agent's hooks at once, again and
// again: none fails, and the files hold the user's content and our hooks
// once.
TEST_F(HookFiles, TwoPerivosInstallingAtOnceBothSucceed) {
    const fs::path claude = agent_hook_file("claude").value();
    fs::create_directories(claude.parent_path());
    write_text(claude, "{\"model\": \"opus\"}");
    // Each child repeats all three installs 25 times and prints every failure to stderr.
    const auto install_many = [] {
        int failures = 0;
        for (int round = 0; round < 25; ++round) {
            // The three installs run in order for each round; a failed one is counted and
            // reported.
            for (const Result<std::string, Error>& r :
                 {apply_claude_hooks(write_hook_script(), true), update_agent_hooks("codex", true),
                  update_agent_hooks("agy", true)}) {
                if (r.ok()) continue;
                ++failures;
                std::fprintf(stderr, "install failed: %s\n", r.error().text().c_str());
            }
        }
        return failures == 0;
    };
    std::vector<pid_t> writers;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child exits with 0 only when none of its installs failed.
        if (child == 0) ::_exit(install_many() ? 0 : 1);
        writers.push_back(child);
    }
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed, see its lines above";
    }
    const Json settings = parse_json(read_text(claude)).value();
    EXPECT_EQ(settings.value("model", ""), "opus");
    // The entry counts equal a single install's, so racing installs left no duplicates, and the
    // user's "model" key survived.
    EXPECT_EQ(list_own_hook_entries("", read_text(claude)).size(), 10u);
    EXPECT_EQ(list_own_hook_entries("", read_text(agent_hook_file("codex").value())).size(), 5u);
    EXPECT_EQ(read_text(program_dir().value() / "hook.sh"), render_hook_script());
    for (const fs::path& folder : {claude.parent_path(), agent_hook_file("codex")->parent_path(),
                                   agent_hook_file("agy")->parent_path(), program_dir().value()}) {
        for (const auto& name : side_files(folder)) {
            // No temporary file may be left behind, and any backup must be complete JSON.
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder / name;
            if (name.find(".bak-") != std::string::npos) {
                EXPECT_TRUE(parse_json(read_text(folder / name)).ok()) << name;
            }
        }
    }
}

// A settings file cut off in the middle of a secret: the installer's error,
// which the page's toast and the notification show, names the file and the
// place, never the text.
TEST_F(HookFiles, AHalfWrittenSecretIsNeverQuoted) {
    // The text stops inside a string value before its closing quote.
    const std::string cut = R"({"env":{"API_KEY":"sk-live-4f9a)";
    for (const Updater& u : updaters()) {
        SCOPED_TRACE(u.agent);
        const fs::path path = agent_hook_file(u.agent).value();
        fs::create_directories(path.parent_path());
        write_text(path, cut);
        for (const bool english : {true, false}) {
            set_ui_is_english(english);
            const auto r = u.run(path);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(
                user_text(r.error()),
                english
                    ? "Can't read " + path.string() +
                          " (JSON error: the text ends before the value does, at line 1, column 32)"
                    : path.string() +
                          " 를 읽을 수 없어요 (JSON 오류: 1번째 줄 32번째 칸에서 값이 끝나기 전에 텍스트가 끝나요)");
            // Both language texts are searched, so neither quotes any of the value.
            EXPECT_EQ(r.error().text().find("sk-"), std::string::npos);
            EXPECT_EQ(r.error().korean_text().find("sk-"), std::string::npos);
        }
        // The refused file is left exactly as it was.
        EXPECT_EQ(read_text(path), cut);
    }
}

}  // namespace
}  // namespace perivo
