// Start-up on the recording shell with the real listeners, sockets and files.
// These tests bind the real hook port, so ctest runs them one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "engine/http_server.hpp"
#include "integrations/hook_script.hpp"
#include "app/app.hpp"
#include "base/command_runner.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/harness_process.hpp"
#include "support/home_cases.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

std::filesystem::path socket_path(AppFixture& f) { return f.home() / ".perivo/desk/permission.sock"; }

// A Unix socket file nobody listens on, as a crashed run leaves behind.
void leave_stale_socket(const std::filesystem::path& path) {
    const int fd = testing::bind_socket_file(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

std::string curl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-s", "-m", "5"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_command("curl", all, {}, 10s);
    return r.ok() ? r->stdout_text : "curl failed";
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { set_ui_is_english(true); }
};

TEST_F(Startup, BringsUpTrayListenersScriptAndPanel) {
    AppFixture f;
    f.env().set("LANGUAGE", "en");
    ASSERT_TRUE(setup_app(f.app()).ok());

    EXPECT_FALSE(f.state().server_error.copy().has_value());
    EXPECT_TRUE(ui_is_english());
    EXPECT_EQ(f.shell().tray_menu().size(), 15u);
    const auto panel = f.shell().window("panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size, (PhysicalSize{58, 240}));
    EXPECT_EQ(panel->position, (PhysicalPosition{1920 - 58, 32 + 400}));
    EXPECT_TRUE(panel->all_workspaces);
    EXPECT_EQ(testing::read_text(f.home() / ".perivo/desk/hook.sh"), render_hook_script());

    EXPECT_EQ(curl({"http://127.0.0.1:47321/health"}), "ok");
    EXPECT_EQ(curl({"-H", "Content-Type: application/json", "--data-binary", "{}", "http://127.0.0.1:47321/hook"}),
              "{}");
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--unix-socket", socket_path(f).string(), "-H",
                    "Content-Type: application/json", "--data-binary", "{}", "http://localhost/permission"}),
              "200");
}

TEST_F(Startup, SecondInstanceLeavesTheFirstOneItsSocket) {
    AppFixture first;
    ASSERT_TRUE(setup_app(first.app()).ok());
    struct stat before {};
    ASSERT_EQ(::stat(socket_path(first).c_str(), &before), 0);

    AppFixture second;
    second.env().set("HOME", first.home().path().string());
    ASSERT_TRUE(setup_app(second.app()).ok());
    // The port fails first; the socket failure comes later and wins.
    EXPECT_EQ(second.state().server_error.copy(),
              "Panel approvals unavailable: Another Perivo is already taking approval requests");
    struct stat after {};
    ASSERT_EQ(::stat(socket_path(first).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(Startup, LeftoverAtTheSocketPathIsReplaced) {
    for (bool regular_file : {false, true}) {
        AppFixture f;
        if (regular_file) {
            std::filesystem::create_directories(socket_path(f).parent_path());
            testing::write_text(socket_path(f), "junk");
        } else {
            leave_stale_socket(socket_path(f));
        }
        open_permission_socket(f.app());
        EXPECT_FALSE(f.state().server_error.copy().has_value()) << *f.state().server_error.copy();
        auto connected = unix_socket_connect(socket_path(f));
        ASSERT_TRUE(connected.ok());
        ::close(*connected);
    }
}

TEST_F(Startup, BusyOwnerKeepsItsSocket) {
    AppFixture f;
    const auto path = socket_path(f);
    std::filesystem::create_directories(path.parent_path());
    // A live listener that is not accepting: its queue of one is full.
    const int owner = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(owner, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(owner, 0), 0);
    auto queued = unix_socket_connect(path);
    ASSERT_TRUE(queued.ok());
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    open_permission_socket(f.app());  // must not hang on the full queue either
    EXPECT_EQ(f.state().server_error.copy(),
              "Panel approvals unavailable: Another Perivo is already taking approval requests");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    ::close(*queued);
    ::close(owner);
}

TEST_F(Startup, TakenPortIsReportedAndApprovalsStillWork) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // earlier tests leave TIME_WAIT
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47321);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    AppFixture f;
    f.env().set("LANGUAGE", "en");
    ASSERT_TRUE(setup_app(f.app()).ok());
    EXPECT_EQ(f.state().server_error.copy(), "Can't open port 47321: Address already in use (os error 98)");
    auto connected = unix_socket_connect(socket_path(f));
    ASSERT_TRUE(connected.ok());
    ::close(*connected);
    ::close(blocker);
}

TEST_F(Startup, FailureTextsFollowTheResolvedLanguage) {
    AppFixture f;
    f.env().set("LANGUAGE", "ko_KR");
    // A file where the program directory belongs breaks the hook script and
    // then the socket; the socket's text is the one kept.
    std::filesystem::create_directories(f.home() / ".perivo");
    testing::write_text(f.home() / ".perivo/desk", "");
    ASSERT_TRUE(setup_app(f.app()).ok());
    EXPECT_FALSE(ui_is_english());
    EXPECT_EQ(f.state().server_error.copy(),
              "패널 승인을 쓸 수 없어요: " + (f.home() / ".perivo/desk").string() + " 가 폴더가 아니에요");
}

// Started where HOME names no home folder: the panel comes up all the same,
// with the listener error saying why, and nothing lands in the folder it was
// started from.
TEST_F(Startup, WithoutAHomeItStartsWithTheListenerError) {
    for (const auto& c : testing::unusable_homes()) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.env().set("LANGUAGE", "en");
        testing::ScopedWorkingDir cwd;
        testing::set_home(f.env(), c);
        ASSERT_TRUE(setup_app(f.app()).ok());
        EXPECT_EQ(f.state().server_error.copy(), "Panel approvals unavailable: " + c.english);
        EXPECT_TRUE(f.shell().window("panel").has_value());
        EXPECT_TRUE(std::filesystem::is_empty(cwd.dir().path()));
        EXPECT_TRUE(std::filesystem::is_empty(f.home().path()));
    }
}

TEST_F(Startup, PerivoFoldersAreOursAlone) {
    const ::mode_t old_mask = ::umask(022);
    AppFixture f;
    // An earlier version left the folder readable by everyone.
    std::filesystem::create_directory(f.home() / ".perivo");
    ::chmod((f.home() / ".perivo").c_str(), 0755);
    ASSERT_TRUE(setup_app(f.app()).ok());
    ::umask(old_mask);
    EXPECT_FALSE(f.state().server_error.copy().has_value());
    for (const char* folder : {".perivo", ".perivo/desk"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((f.home() / folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

// The real harness process, started by a shell from a project folder holding
// its own agent settings, under each HOME that names no home folder.
TEST(Harness, WithoutAHomeInstallsNothingAndSaysWhy) {
    for (const auto& c : testing::unusable_homes()) {
        SCOPED_TRACE(c.name);
        testing::TempDir project;
        std::filesystem::create_directories(project / ".claude");
        testing::write_text(project / ".claude/settings.json", "{\"model\":\"x\"}\n");
        const std::string input = R"({"id":1,"command":"set_hooks","args":{"install":true}})"
                                  "\n"
                                  R"({"id":2,"command":"set_agent_hooks","args":{"agent":"codex","install":true}})"
                                  "\n"
                                  R"({"id":3,"menu":"install"})"
                                  "\n"
                                  R"({"id":4,"command":"get_status"})"
                                  "\n";
        testing::TempDir scratch;
        testing::write_text(scratch / "input", input);
        // The non-UTF-8 value is made by the shell from an octal escape.
        const std::string home = !c.value                                     ? "unset HOME"
                                 : c.value->find('\xFF') != std::string::npos ? "HOME=\"$(printf '/home/d\\377')\""
                                                                              : "HOME='" + *c.value + "'";
        const std::string script = "cd '" + project.path().string() + "' && " + home + " && export LANGUAGE=en && '" +
                                   PERIVO_HARNESS_PATH + "' < '" + (scratch / "input").string() + "'; echo \"exit=$?\"";
        auto r = run_command("/bin/sh", {"-c", script}, {}, 20s);
        ASSERT_TRUE(r.ok());
        const std::string& out = r->stdout_text;
        const std::string why = to_compact(Json(c.english));
        for (const std::string& line : {"{\"id\":1,\"error\":" + why + "}", "{\"id\":2,\"error\":" + why + "}",
                                        "{\"notify\":{\"title\":\"Perivo\",\"body\":" + why + "}}"}) {
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
        }
        EXPECT_NE(out.find("\"serverError\":" + to_compact(Json("Panel approvals unavailable: " + c.english))),
                  std::string::npos)
            << out;
        EXPECT_TRUE(out.ends_with("exit=0\n")) << out;
        EXPECT_EQ(
            testing::tree_of(project.path()),
            (std::map<std::string, std::string>{{".claude", "/"}, {".claude/settings.json", "{\"model\":\"x\"}\n"}}));
    }
}

TEST(Harness, AnswersCommandsAndQuitsOnTheMenu) {
    testing::TempDir home;
    const std::string input = R"({"id":1,"command":"flow_target"})"
                              "\n"
                              R"({"id":2,"command":"Flow_Target","args":{}})"
                              "\n"
                              R"({"id":3,"menu":"quit"})"
                              "\n"
                              R"({"id":4,"command":"flow_target"})"
                              "\n";
    testing::write_text(home / "input", input);
    auto r = run_command("/bin/sh",
                         {"-c", "HOME='" + home.path().string() + "' LANGUAGE=en '" PERIVO_HARNESS_PATH "' < '" +
                                    (home / "input").string() + "'; echo \"exit=$?\""},
                         {}, 20s);
    ASSERT_TRUE(r.ok());
    const std::string& out = r->stdout_text;
    EXPECT_NE(out.find("{\"id\":1,\"ok\":null}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"id\":2,\"error\":\"command Flow_Target not found\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"id\":3,\"ok\":null}\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("{\"id\":4"), std::string::npos) << "ran a command after quit";
    EXPECT_NE(out.find("{\"window\":\"panel\",\"op\":\"place\",\"x\":1862,\"y\":432}"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("exit=0\n")) << out;
}

// ThreadSanitizer's runtime starts a thread of its own in every process it
// runs in, named like the program.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRuntimeThreads = 1;
#else
constexpr std::size_t kRuntimeThreads = 0;
#endif

// The threads of the running program, as /proc lists them: tid and name.
std::map<std::string, std::string> thread_names(pid_t pid) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = testing::read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names[task.path().filename().string()] = name;
    }
    return names;
}

// Every thread of ours is named for what it does, so a per-thread profile
// says where the time goes; only the main thread has the program's name. A
// thread started outside the worker set would be named like the program.
TEST(ThreadNames, EveryThreadOfOursSaysWhatItDoes) {
    testing::TempDir home;
    testing::HarnessProcess harness(PERIVO_HARNESS_PATH, home.path().string());
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.wait_setup_done());
    const std::set<std::string> expected = {"pv-hook-listen", "pv-http-tcp", "pv-perm-listen", "pv-http-unix",
                                            "pv-reconciler",  "pv-hover",    "pv-sessions",    "pv-harness-in"};
    const std::string main_tid = std::to_string(harness.pid());
    std::map<std::string, std::string> names;
    std::set<std::string> seen;
    std::vector<std::string> unnamed;
    // A thread just started may not have named itself yet: wait for all.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        names = thread_names(harness.pid());
        seen.clear();
        unnamed.clear();
        for (const auto& [tid, name] : names) {
            seen.insert(name);
            if (tid != main_tid && (name == "perivo-harness" || name == "perivo")) unnamed.push_back(tid);
        }
        if (unnamed.size() <= kRuntimeThreads && std::includes(seen.begin(), seen.end(), expected.begin(), expected.end())) break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);

    std::string listed;
    for (const auto& [tid, name] : names) listed += tid + "=" + name + " ";
    EXPECT_EQ(names[main_tid], "perivo-harness") << listed;
    EXPECT_LE(unnamed.size(), kRuntimeThreads) << listed;
    for (const std::string& name : expected) EXPECT_TRUE(seen.contains(name)) << name << " missing: " << listed;

    // At quit every one of them is stopped and joined before the process
    // ends; only the harness's own input reader may be left.
    harness.send(R"({"id":1,"command":"set_pinned","args":{"pinned":true}})");
    harness.close_input();
    const std::string left = harness.wait_for(
        [](const std::string& l) { return l.starts_with("{\"threads_left\":"); }, 60s);
    ASSERT_FALSE(left.empty()) << "no list of the threads left at quit";
    const auto listing = parse_json(left);
    ASSERT_TRUE(listing.ok()) << left;
    std::size_t runtime = 0;
    for (const Json& name : listing.value()["threads_left"]) {
        if (name == "perivo-harness") {
            ++runtime;
        } else {
            EXPECT_EQ(name, "pv-harness-in") << left;
        }
    }
    EXPECT_LE(runtime, kRuntimeThreads) << left;
    EXPECT_EQ(harness.wait_exit(60s), 0);
}

// A burst of saved changes right before the input ends (a drag released, a
// pin, a quit): the process ends only once the last of them is on disk.
TEST(Harness, QuitLeavesTheLastSettingsOnDisk) {
    testing::TempDir home;
    testing::HarnessProcess harness(PERIVO_HARNESS_PATH, home.path().string());
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.wait_setup_done());
    for (int i = 1; i <= 100; ++i) {
        harness.send(to_compact(Json{{"id", i},
                                     {"command", i % 2 ? "set_vpos" : "set_width"},
                                     {"args", {{i % 2 ? "vpos" : "width", i % 2 ? i / 100.0 : 320.0 + i}, {"save", true}}}}));
    }
    harness.send(R"({"id":101,"command":"set_pinned","args":{"pinned":true}})");
    harness.close_input();
    ASSERT_EQ(harness.wait_exit(60s), 0);
    PanelSettings saved;
    ASSERT_TRUE(parse_panel_settings(testing::read_text(home / ".perivo/desk-config.json"), saved));
    EXPECT_EQ(saved.vpos, 0.99);
    EXPECT_EQ(saved.width, 420.0);
    EXPECT_TRUE(saved.pinned);
}

}  // namespace
}  // namespace perivo
