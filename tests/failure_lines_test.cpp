// The real harness process tells failures a user can act on with one line
// on its standard error, without PV_DEBUG_LOG. It binds the real hook port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/command_runner.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "integrations/hook_script.hpp"
#include "support/harness_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

struct HarnessRun {
    std::string out;
    std::vector<std::string> failure_lines;  // the "perivo: " lines of standard error
};

// Runs the harness in `home` on the input lines, with standard error kept.
// With `disk_full`, no file may grow by a byte (SIGXFSZ ignored, so writes
// fail as on a full disk); standard error then goes through a pipe.
HarnessRun run_harness(const testing::TempDir& home, const std::vector<std::string>& input, bool disk_full = false) {
    std::string text;
    for (const std::string& line : input) text += line + "\n";
    testing::TempDir scratch;
    testing::write_text(scratch / "input", text);
    const std::string script =
        "unset PV_DEBUG_LOG; " + std::string(disk_full ? "trap '' XFSZ; ulimit -f 0; " : "") + "HOME='" +
        home.path().string() + "' LANGUAGE=en '" + PERIVO_HARNESS_PATH + "' < '" + (scratch / "input").string() + "'" +
        (disk_full ? std::string() : " 2>'" + (scratch / "err").string() + "'") + "; echo \"exit=$?\"";
    auto r = run_command("/bin/sh", {"-c", script}, {}, 30s);
    HarnessRun run;
    if (!r.ok()) return run;
    run.out = r->stdout_text;
    std::istringstream err(disk_full ? r->stderr_text : testing::read_text(scratch / "err"));
    for (std::string line; std::getline(err, line);) {
        if (line.starts_with("perivo: ")) run.failure_lines.push_back(line);
    }
    return run;
}

std::string pinned(int id, bool on) {
    return to_compact(Json{{"id", id}, {"command", "set_pinned"}, {"args", {{"pinned", on}}}});
}

TEST(FailureLines, ASettingsFileThatCannotBeWrittenOrReadIsToldOnce) {
    struct Case {
        const char* what;
        // Root writes through any mode: a full disk, or a folder where the
        // file belongs, stands in.
        bool disk_full;
        const char* before;  // the line, before and after the file's path
        const char* after;
    };
    const std::vector<Case> cases = {
        {"disk full", true, "perivo: can't save the panel settings to ", ": File too large"},
        {"a folder at the file's name", false, "perivo: can't read the panel settings in ",
         ": Is a directory; changes won't be saved until it can be read and Perivo starts again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir home;
        if (c.disk_full) {
            // The hook script in place already, so start-up writes nothing.
            std::filesystem::create_directories(home / ".perivo/desk");
            ::chmod((home / ".perivo").c_str(), 0700);
            ::chmod((home / ".perivo/desk").c_str(), 0700);
            testing::write_text(home / ".perivo/desk/hook.sh", render_hook_script());
            ::chmod((home / ".perivo/desk/hook.sh").c_str(), 0700);
        } else {
            std::filesystem::create_directories(home / ".perivo/desk-config.json");
        }
        const HarnessRun run = run_harness(home, {pinned(1, true), pinned(2, false), pinned(3, true)}, c.disk_full);
        EXPECT_NE(run.out.find("{\"id\":3,\"ok\":null}\n"), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("exit=0\n")) << run.out;
        EXPECT_EQ(run.failure_lines,
                  std::vector<std::string>{c.before + (home / ".perivo/desk-config.json").string() + c.after});
    }
}

TEST(FailureLines, ATakenHookPortIsTold) {
    const UniqueFd blocker(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    ::setsockopt(blocker.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // earlier tests leave TIME_WAIT
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47321);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker.get(), 1), 0);

    testing::TempDir home;
    const HarnessRun run = run_harness(home, {R"({"id":1,"command":"flow_target"})"});
    EXPECT_TRUE(run.out.ends_with("exit=0\n")) << run.out;
    EXPECT_EQ(run.failure_lines,
              std::vector<std::string>{
                  "perivo: can't listen on 127.0.0.1:47321: Address already in use \u2014 is another Perivo running?"});
}

TEST(FailureLines, AFileWhereTheProgramFolderBelongsStopsTheScriptAndTheApprovals) {
    testing::TempDir home;
    std::filesystem::create_directories(home / ".perivo");
    testing::write_text(home / ".perivo/desk", "");
    const HarnessRun run = run_harness(home, {R"({"id":1,"command":"flow_target"})"});
    EXPECT_TRUE(run.out.ends_with("exit=0\n")) << run.out;
    const std::string folder = (home / ".perivo/desk").string();
    EXPECT_EQ(run.failure_lines,
              (std::vector<std::string>{"perivo: can't write the hook script " + folder + "/hook.sh: " + folder +
                                            " isn't a folder; the agents' hooks can't reach Perivo",
                                        "perivo: panel approvals are unavailable: " + folder + " isn't a folder"}));
}

// A second Perivo started beside the first: it says why it can do neither.
TEST(FailureLines, ASecondPerivoSaysTheFirstHasThePortAndTheApprovals) {
    testing::TempDir home;
    testing::HarnessProcess first(PERIVO_HARNESS_PATH, home.path().string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_setup_done());
    const HarnessRun second = run_harness(home, {R"({"id":1,"command":"flow_target"})"});
    EXPECT_TRUE(second.out.ends_with("exit=0\n")) << second.out;
    EXPECT_EQ(second.failure_lines,
              (std::vector<std::string>{
                  "perivo: can't listen on 127.0.0.1:47321: Address already in use \u2014 is another Perivo running?",
                  "perivo: panel approvals are unavailable: another Perivo is already taking approval requests at " +
                      (home / ".perivo/desk/permission.sock").string()}));
}

// An agent's settings file that does not parse: the line, the notification
// and the page's answer name the file and the place, never quote it, though
// the parser's own words would.
TEST(FailureLines, AHookFileThatDoesNotParseIsNamedNotQuoted) {
    testing::TempDir home;
    std::filesystem::create_directories(home / ".claude");
    // Cut in the middle of a string: the parser's error quotes what it read.
    testing::write_text(home / ".claude/settings.json", "{\"env\":{\"TOKEN\":\"secret-value");
    const HarnessRun run = run_harness(
        home, {R"({"id":1,"menu":"install"})", R"({"id":2,"command":"set_hooks","args":{"install":true}})"});
    EXPECT_EQ(run.out.find("secret-value"), std::string::npos) << run.out;
    const std::string why = "Can't read " + (home / ".claude/settings.json").string() +
                            " (JSON error: the text ends before the value does, at line 1, column 30)";
    EXPECT_NE(run.out.find(to_compact(OrderedJson{{"notify", {{"title", "Perivo"}, {"body", why}}}})),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(to_compact(OrderedJson{{"id", 2}, {"error", why}})), std::string::npos) << run.out;
    EXPECT_EQ(run.failure_lines, std::vector<std::string>{"perivo: can't install the Claude Code hooks (" +
                                                          (home / ".claude/settings.json").string() +
                                                          "): it isn't valid JSON; it was left as it is"});
}

}  // namespace
}  // namespace perivo
