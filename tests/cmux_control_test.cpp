// cmux control: the hook's workspace, surface and socket checked against real
// sockets and folders in a temporary HOME, and the cmux tool's four commands
// played by a recording stand-in in the HOME's Applications folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <vector>

#include "base/ui_language.hpp"
#include "integrations/cmux_control.hpp"
#include "support/recording_fakes.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kWorkspace = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
const std::string kSurface = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string kWindow = "99999999-8888-7777-6666-555555555555";

// A bound Unix socket file at `path`, as a running cmux leaves it.
void make_socket(const fs::path& path) {
    const int fd = testing::bind_socket_file(path);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

TerminalContext cmux_term(std::string workspace, std::string surface, std::string socket = "") {
    TerminalContext t;
    t.cmuxWorkspace = std::move(workspace);
    t.cmuxSurface = std::move(surface);
    t.cmuxSocket = std::move(socket);
    return t;
}

// is_uuid accepts the bare 8-4-4-4-12 hex form in either case. It refuses surrounding braces,
// groups of 9-3 instead of 8-4, a non-hex 'g', and a 35-character string with the first character
// cut off.
TEST(Cmux, UuidForm) {
    EXPECT_TRUE(is_uuid(kWorkspace));
    EXPECT_TRUE(is_uuid(kSurface));
    EXPECT_FALSE(is_uuid("{" + kSurface + "}"));
    EXPECT_FALSE(is_uuid("aaaaaaaab-bbb-cccc-dddd-eeeeeeeeeeee"));
    EXPECT_FALSE(is_uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeeg"));
    EXPECT_FALSE(is_uuid(kSurface.substr(1)));
}

class CmuxHome : public ::testing::Test {
protected:
    // HOME is set before state is read because cmux_state_dir is derived from HOME. The English UI
    // lets the error texts be compared with the English strings.
    void SetUp() override {
        set_ui_is_english(true);
        env.set("HOME", home.path().string());
        state = cmux_state_dir();
    }
    testing::ScopedEnv env;
    testing::TempDir home;
    fs::path state;
};

TEST_F(CmuxHome, SocketOnlyDirectlyInTheStateFolderAndOwnedByUs) {
    // The state folder is HOME/.local/state/cmux, so every socket below is made relative to the
    // temporary HOME.
    EXPECT_EQ(state, home / ".local/state/cmux");
    make_socket(state / "cmux.sock");
    make_socket(state / "sub/cmux.sock");
    make_socket(home / "elsewhere/cmux.sock");
    // Only root can give a socket to another user: without it that case is left out.
    make_socket(state / "theirs.sock");
    // chown to another uid succeeds only as root, and a gid of -1 leaves the group alone. theirs
    // records whether the foreign-owner row can be added to the table.
    const bool theirs = ::chown((state / "theirs.sock").c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) == 0;
    fs::create_symlink(state / "cmux.sock", state / "link.sock");
    testing::write_text(state / "plain.sock", "");

    const std::string good = (state / "cmux.sock").string();
    struct Case {
        std::string socket;
        std::optional<std::string> kept;
    };
    // Only the exact path of a socket file lying directly in the state folder and owned by this
    // user is kept. A nested or other folder, a symlink, a regular file, a double slash, "." or
    // "..", a trailing newline, a missing file and the empty string all drop the socket.
    std::vector<Case> cases = {
        {good, good},
        {(state / "sub/cmux.sock").string(), std::nullopt},
        {(home / "elsewhere/cmux.sock").string(), std::nullopt},
        {(state / "link.sock").string(), std::nullopt},
        {(state / "plain.sock").string(), std::nullopt},
        {state.string() + "//cmux.sock", std::nullopt},
        {state.string() + "/./cmux.sock", std::nullopt},
        {state.string() + "/sub/../cmux.sock", std::nullopt},
        {good + "\n", std::nullopt},
        {(state / "missing.sock").string(), std::nullopt},
        {"", std::nullopt},
    };
    if (theirs) cases.push_back({(state / "theirs.sock").string(), std::nullopt});
    for (const Case& c : cases) {
        const auto location = validate_cmux_location(cmux_term(kWorkspace, kSurface, c.socket), state);
        // A rejected socket never rejects the location. Only socket becomes nullopt, while
        // workspace and surface pass through unchanged.
        ASSERT_TRUE(location) << c.socket;
        EXPECT_EQ(location->socket, c.kept) << c.socket;
        EXPECT_EQ(location->workspace, kWorkspace);
        EXPECT_EQ(location->surface, kSurface);
    }
    // An empty surface, or a workspace whose first character is replaced by a brace, makes the
    // whole location invalid even with a good socket.
    EXPECT_FALSE(validate_cmux_location(cmux_term(kWorkspace, "", good), state));
    EXPECT_FALSE(validate_cmux_location(cmux_term("{" + kWorkspace.substr(1, 35), kSurface, good), state));

    // The state folder itself reached through a link is refused too.
    fs::create_symlink(state, home / "state-link");
    // Here the state folder passed in is itself the link, so a path spelled exactly under it is
    // still refused.
    EXPECT_EQ(validate_cmux_location(cmux_term(kWorkspace, kSurface, (home / "state-link/cmux.sock").string()),
                                     home / "state-link")
                  ->socket,
              std::nullopt);
}

TEST_F(CmuxHome, WithoutHomeNoSocketIsAccepted) {
    // An empty HOME and the relative "home" both give an empty state folder, and a relative socket
    // path then never matches it.
    for (const char* relative : {"", "home"}) {
        env.set("HOME", relative);
        EXPECT_EQ(cmux_state_dir(), fs::path());
        EXPECT_EQ(
            validate_cmux_location(cmux_term(kWorkspace, kSurface, "./.local/state/cmux/x.sock"), cmux_state_dir())
                ->socket,
            std::nullopt);
    }
}

// find_cmux_cli looks only at the bundle path under HOME's Applications folder. An existing file
// is not enough: it is found only after chmod 0700 sets its execute bit.
TEST_F(CmuxHome, ToolMustBeAnExecutableFile) {
    const fs::path tool = home / "Applications/cmux.app/Contents/Resources/bin/cmux";
    EXPECT_EQ(find_cmux_cli(), std::nullopt);
    fs::create_directories(tool.parent_path());
    testing::write_text(tool, "#!/bin/sh\n");
    EXPECT_EQ(find_cmux_cli(), std::nullopt);
    ::chmod(tool.c_str(), 0700);
    EXPECT_EQ(find_cmux_cli(), tool);
}

// Installs the recording fake at the bundle path and makes identify report kWindow, so by default
// all four steps run. Tests then override the answer of a single command.
class CmuxCommands : public CmuxHome {
protected:
    // Four runs of the stand-in take longer than cmux's 3 s under a sanitizer
    // on a loaded machine; only the test of the deadline keeps it.
    static constexpr std::chrono::milliseconds kLoaded = std::chrono::seconds(60);

    void SetUp() override {
        CmuxHome::SetUp();
        tool = home / "Applications/cmux.app/Contents/Resources/bin/cmux";
        fakes.install("cmux", tool);
        fakes.answer("cmux.identify", R"({"caller":{"window_id":")" + kWindow + R"("}})");
    }
    // The socket defaults to none; it is passed only where its forwarding into each child's
    // environment is checked.
    CmuxLocation location(std::optional<std::string> socket = std::nullopt) { return {kWorkspace, kSurface, socket}; }

    fs::path tool;
    testing::RecordingFakes fakes;
};

// focus_in_cmux does not look at the socket file here, so a path that was never created is enough
// to check that it is forwarded.
TEST_F(CmuxCommands, FourCommandsWithTheirEnvironment) {
    const std::string socket = (state / "cmux.sock").string();
    ASSERT_TRUE(focus_in_cmux(location(socket), tool, kLoaded).ok());
    const auto calls = fakes.calls();
    ASSERT_EQ(calls.size(), 4u);
    // identify comes first with ids formatted as uuids. The window id it reports is then passed to
    // focus-window, select-workspace and focus-panel, in that order.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--id-format", "uuids", "identify", "--workspace", kWorkspace,
                                                       "--surface", kSurface}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"focus-window", "--window", kWindow}));
    EXPECT_EQ(calls[2].args,
              (std::vector<std::string>{"select-workspace", "--workspace", kWorkspace, "--window", kWindow}));
    EXPECT_EQ(calls[3].args, (std::vector<std::string>{"focus-panel", "--panel", kSurface, "--workspace", kWorkspace,
                                                       "--window", kWindow}));
    for (const auto& c : calls) {
        EXPECT_EQ(c.cmux_quiet, "1");
        EXPECT_EQ(c.cmux_socket, socket);
    }
    // Without a socket, the environment holds CMUX_QUIET alone and no socket variable.
    EXPECT_EQ(cmux_environment(location()), (EnvPairs{{"CMUX_QUIET", "1"}}));
}

TEST_F(CmuxCommands, IdentifyWithoutAWindowEndsTheSequence) {
    // Each output below counts as the tab not being found: text that is not JSON, a missing
    // window_id, a numeric one, a non-UUID string, and window_id outside caller.
    for (const std::string& out :
         std::vector<std::string>{"not json", R"({"caller":{}})", R"({"caller":{"window_id":7}})",
                                  R"({"caller":{"window_id":"w-1"}})", R"({"window_id":")" + kWindow + R"("})"}) {
        fakes.answer("cmux.identify", out);
        const Status s = focus_in_cmux(location(), tool, kLoaded);
        ASSERT_FALSE(s.ok()) << out;
        EXPECT_EQ(user_text(s.error()), "cmux couldn't find this session's tab. It may have been closed.") << out;
    }
    // Five answers each made exactly one call, so the sequence stops right after identify.
    EXPECT_EQ(fakes.calls().size(), 5u);  // identify alone, each time
}

// The failing focus-window output is classified as follows. Access-denied wording, in any letter
// case, or the Korean line of the second row gives the socket-mode advice. Not-found or
// not-a-terminal wording gives the tab-gone text. Anything else quotes the first non-empty trimmed
// line, or "unknown error" when there is none, cut to 159 characters plus an ellipsis.
TEST_F(CmuxCommands, FailureTexts) {
    struct Case {
        const char* out;
        const char* err;
        std::string english;
        std::string korean;
    };
    const std::string blocked_en =
        "cmux blocks control from other apps. In cmux settings, set the socket control mode to automation or password "
        "mode (the default, cmux processes only, refuses Perivo).";
    const std::string gone_en = "cmux couldn't find this session's tab. It may have been closed.";
    const std::string gone_ko = "cmux 에서 이 세션의 탭을 찾지 못했어요. 탭이 닫혔을 수 있어요.";
    const std::string long_line(200, 'z');
    const Case cases[] = {
        {"", "ERROR: Access Denied", blocked_en, ""},
        {"액세스 거부", "", blocked_en, ""},
        {"", "Surface NOT FOUND", gone_en, gone_ko},
        {"error: not_found", "", gone_en, gone_ko},
        {"", "panel is not a terminal", gone_en, gone_ko},
        {"세션을 찾을 수 없음", "", gone_en, gone_ko},
        {"\n  second line  \nthird", "", "The cmux command failed: second line", "cmux 명령이 실패했어요: second line"},
        {"", "", "The cmux command failed: unknown error", "cmux 명령이 실패했어요: 알 수 없는 오류"},
        {long_line.c_str(), "", "The cmux command failed: " + long_line.substr(0, 159) + "\u2026", ""},
    };
    for (const Case& c : cases) {
        // Only focus-window fails, with these outputs; identify still answers from SetUp, so each
        // run fails at the second step.
        fakes.answer("cmux.focus-window", c.out, 1, c.err);
        set_ui_is_english(true);
        Status s = focus_in_cmux(location(), tool, kLoaded);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(user_text(s.error()), c.english) << c.out << c.err;
        // Rows with an empty Korean text are checked in English only.
        if (!c.korean.empty()) {
            set_ui_is_english(false);
            s = focus_in_cmux(location(), tool, kLoaded);
            EXPECT_EQ(user_text(s.error()), c.korean) << c.out << c.err;
        }
    }
    // A failing step ends the sequence: identify and focus-window only.
    const auto calls = fakes.calls();
    // Calls accumulate across all rows, so the last two belong to the final run. identify is
    // args[2] because "--id-format uuids" precede it.
    EXPECT_EQ(calls.back().args.front(), "focus-window");
    EXPECT_EQ(calls[calls.size() - 2].args[2], "identify");
}

TEST_F(CmuxCommands, OneDeadlineForAllCommands) {
    // identify outlives the whole deadline: it is killed and nothing follows.
    fakes.answer("cmux.identify", "", 0, "", "30");
    const auto started = std::chrono::steady_clock::now();
    const Status s = focus_in_cmux(location(), tool);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(user_text(s.error()), "cmux isn't responding");
    // The default deadline is about 3 s, so at least 2.9 s must pass. Staying under 20 s shows the
    // child was killed rather than waited for.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 20s);
    EXPECT_EQ(fakes.calls().size(), 1u);

    // A deadline already past starts nothing.
    const auto r = run_cmux_command(std::chrono::steady_clock::now() - 1ms, tool.string(), {}, {"focus-window"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_text(r.error()), "cmux isn't responding");
    EXPECT_EQ(fakes.calls().size(), 1u);

    set_ui_is_english(false);
    // A missing program reports the spawn error. In the Korean UI only the prefix is localized;
    // the OS message and its error number are kept as they are.
    const auto missing = run_cmux_command(std::chrono::steady_clock::now() + 3s, (home / "nope").string(), {}, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(user_text(missing.error()), "cmux 를 실행하지 못했어요: No such file or directory (os error 2)");
}

TEST(Cmux, FirstNonEmptyLineAndDebugForm) {
    // Spaces, tabs and carriage returns are trimmed from each line and blank lines are skipped;
    // all-blank input gives nullopt.
    EXPECT_EQ(first_nonempty_line("\r\n \t\r\n  two words \r\nthree"), "two words");
    EXPECT_EQ(first_nonempty_line(" \n\n"), std::nullopt);
    // Quotes and backslashes inside strings are escaped, and an absent socket prints as none.
    EXPECT_EQ(cmux_location_debug({"w", "s\"\\", std::nullopt}),
              "CmuxLocation { workspace: \"w\", surface: \"s\\\"\\\\\", socket: none }");
    EXPECT_EQ(cmux_location_debug({"w", "s", "/x.sock"}),
              "CmuxLocation { workspace: \"w\", surface: \"s\", socket: \"/x.sock\" }");
}

}  // namespace
}  // namespace perivo
