/*
 * Exercises run_command, which runs a program with an argument list, extra environment pairs and a
 * timeout. It returns either the captured stdout and stderr text with a success flag, or an Error.
 * Most cases run a small /bin/sh script that shapes the child's output, exit, signals and
 * descriptors. The tests check both pipes, the timeout kill and reap, running without a shell,
 * environment merging, a closed stdin, descriptor and SIGPIPE handling, and giving up on output a
 * background process holds open.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "base/command_runner.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// Runs the script as /bin/sh -c SCRIPT, with a five-second limit and no extra environment unless
// the caller gives them.
Result<CommandOutput, Error> sh(const std::string& script, std::chrono::nanoseconds timeout = 5s,
                                const EnvPairs& env = {}) {
    return run_command("/bin/sh", {"-c", script}, env, timeout);
}

TEST(RunCommand, CapturesBothOutputsAndExitStatus) {
    struct Case {
        std::string script;
        bool success;
        std::string out;
        std::string err;
    };
    // A nonzero exit or a death by signal is still an ok result, with only success false. The byte
    // \377 cannot appear in UTF-8, so it comes back replaced. The well-formed three-byte sequence
    // in the last case is kept as it is.
    const Case cases[] = {
        {"exit 3", false, "", ""},
        {"echo hello; echo oops >&2", true, "hello\n", "oops\n"},
        {"printf 'a\\377b'", true,
         "a\xEF\xBF\xBD"
         "b",
         ""},
        {"kill -TERM $$", false, "", ""},
        {"printf '\\355\\225\\234'", true, "\xED\x95\x9C", ""},
    };
    for (const auto& c : cases) {
        const auto r = sh(c.script);
        ASSERT_TRUE(r.ok()) << c.script;
        EXPECT_EQ(r->success, c.success) << c.script;
        EXPECT_EQ(r->stdout_text, c.out) << c.script;
        EXPECT_EQ(r->stderr_text, c.err) << c.script;
    }
}

TEST(RunCommand, LargeOutputOnBothPipesDoesNotBlock) {
    // Each stream gets 300000 bytes, far more than a pipe buffer holds. Reading one pipe to its
    // end before the other would leave the child stuck writing.
    const auto r = sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text.size(), 300000u);
    EXPECT_EQ(r->stderr_text.size(), 300000u);
}

TEST(RunCommand, KillsAndReapsAChildThatOutlivesItsTimeout) {
    TempDir dir;
    const auto pid_file = dir / "pid";
    const auto started = std::chrono::steady_clock::now();
    // exec makes sleep take over the shell's pid, so the id written to the file is the process the
    // runner must kill and reap.
    const auto r = sh("echo $$ > " + pid_file.string() + "; exec sleep 10", 1s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::TimedOut);
    // Returned on the deadline, not when the child would have finished.
    EXPECT_LT(elapsed, 5s);
    const pid_t pid = std::stoi(read_text(pid_file));
    // Reaped: not even a zombie is left under that id.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunCommand, ZeroTimeoutKillsAChildStillRunningAtTheFirstPoll) {
    // Even with no time allowed, a child still running is reported as TimedOut rather than treated
    // as finished.
    const auto r = sh("sleep 10", 0s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::TimedOut);
}

TEST(RunCommand, MissingProgramFailsWithTheSystemText) {
    const auto r = run_command("perivo-no-such-program", {}, {}, 2s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::Failed);
    // The number is kept; the words are the system's, made from it.
    EXPECT_EQ(r.error().errnum, ENOENT);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(RunCommand, ArgumentsNeverPassThroughAShell) {
    // printf is started directly, so its format repeats for each argument, and spaces, $( ) and ;
    // arrive as plain text.
    const auto r = run_command("printf", {"%s|", "a b", "$(echo x)", "; rm -rf /"}, {}, 2s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "a b|$(echo x)|; rm -rf /|");
}

TEST(RunCommand, EnvironmentPairsReplaceInheritedValues) {
    ::setenv("PERIVO_TEST_VAR", "inherited", 1);
    ::setenv("PERIVO_TEST_KEEP", "kept", 1);
    // PERIVO_TEST_VAR is overridden, PERIVO_TEST_KEEP is inherited untouched and PERIVO_TEST_NEW
    // is added, giving "given kept added".
    const auto r = sh("echo $PERIVO_TEST_VAR $PERIVO_TEST_KEEP $PERIVO_TEST_NEW", 2s,
                      {{"PERIVO_TEST_VAR", "given"}, {"PERIVO_TEST_NEW", "added"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "given kept added\n");
}

TEST(RunCommand, StandardInputIsClosed) {
    // If stdin were left open, cat would wait for input until the timeout. With it closed, cat
    // ends at once and writes nothing to stdout.
    const auto r = sh("cat; echo done", 5s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "done\n");
}

TEST(RunCommand, ChildInheritsOnlyTheStandardDescriptors) {
    // A descriptor left inheritable by mistake still must not reach the child.
    const int fd = ::open("/dev/null", O_RDONLY);
    // The descriptor is opened without O_CLOEXEC, so only the runner's own handling can keep it
    // out of the child.
    ASSERT_GE(fd, 3);
    const auto r = sh("ls /proc/$$/fd", 2s);
    ::close(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "0\n1\n2\n");
}

TEST(RunCommand, ChildGetsTheDefaultBrokenPipeAction) {
    // The test process ignores SIGPIPE, and an ignored disposition survives exec unless the runner
    // resets it in the child.
    std::signal(SIGPIPE, SIG_IGN);
    const auto r = sh("sed -n 's/^SigIgn:\\t//p' /proc/self/status", 2s);
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(r.ok());
    // SigIgn is a hex mask in which signal n is bit n-1. For SIGPIPE, which is 13 on Linux, that
    // is bit 12, value 0x1000.
    const unsigned long long ignored = std::stoull(r->stdout_text, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(RunCommand, OutputHeldOpenByABackgroundProcessIsGivenUp) {
    TempDir dir;
    const auto pid_file = dir / "pid";
    // The background sleep keeps the stdout pipe open after the shell exits with 0. The result
    // still comes back inside the timeout as a success, and the "early" line is not kept.
    const auto r = sh("sleep 5 & echo $! > " + pid_file.string() + "; echo early; exit 0", 5s);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->stdout_text, "");
    ::kill(std::stoi(read_text(pid_file)), SIGKILL);
}

}  // namespace
}  // namespace perivo
