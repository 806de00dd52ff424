// The home folder: only an absolute HOME in UTF-8 text is one. Without it
// nothing of ours, and none of the agents' settings, may be read from or
// written to the folder the program was started from, and every installer
// says why it did nothing.
#include <gtest/gtest.h>

#include "engine/reconciler.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/cmux_control.hpp"
#include "integrations/codex_trust.hpp"
#include "integrations/desktop_app_sessions.hpp"
#include "integrations/hook_script.hpp"
#include "app/commands.hpp"
#include "app/settings.hpp"
#include "app/tray_menu.hpp"
#include "base/file_io.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/home_cases.hpp"

namespace perivo {
namespace {

namespace fs = std::filesystem;
using testing::unusable_homes;

class HomeFolder : public ::testing::Test {
protected:
    void SetUp() override { set_ui_is_english(true); }
    void TearDown() override { set_ui_is_english(false); }
};

TEST_F(HomeFolder, OnlyAnAbsoluteUtf8HomeIsOne) {
    testing::ScopedEnv env;
    env.set("HOME", "/home/dev");
    ASSERT_TRUE(home_dir().ok());
    EXPECT_EQ(home_dir().value(), "/home/dev");
    EXPECT_EQ(panel_settings_path().value(), "/home/dev/.perivo/desk-config.json");
    EXPECT_EQ(cmux_state_dir(), "/home/dev/.local/state/cmux");

    for (const auto& c : unusable_homes()) {
        SCOPED_TRACE(c.name);
        testing::set_home(env, c);
        for (const bool english : {true, false}) {
            set_ui_is_english(english);
            const std::string& why = english ? c.english : c.korean;
            ASSERT_FALSE(home_dir().ok());
            EXPECT_EQ(user_text(home_dir().error()), why);
            // Every path of ours and of the agents' files has the same answer:
            // none, never one relative to the working folder.
            for (const auto& path :
                 {perivo_dir(), program_dir(), panel_settings_path(), claude_settings_path(), agent_hook_file("codex"),
                  agent_hook_file("agy"), stale_trust_path(), desktop_sessions_dir()}) {
                ASSERT_FALSE(path.ok()) << path.value();
                EXPECT_EQ(user_text(path.error()), why);
            }
            EXPECT_EQ(cmux_state_dir(), fs::path());
        }
    }
}

// Files where the old fallback looked for them: the working folder, or the
// relative HOME inside it. None of them may be read, none changed.
void plant_decoys(const fs::path& home) {
    const std::string ours = R"({"hooks":{"Stop":[{"hooks":[{"command":"\"$HOME/.perivo/desk/hook.sh\" event )"
                             R"(claude \"$PPID\" 2>/dev/null || true # perivo-desk"}]}]}})";
    for (const char* folder : {".perivo", ".claude", ".codex", ".gemini/config",
                               "Library/Application Support/Claude/claude-code-sessions/a/b"}) {
        fs::create_directories(home / folder);
    }
    testing::write_text(home / ".perivo/desk-config.json", R"({"pinned":true,"side":"left"})");
    testing::write_text(home / ".claude/settings.json", ours);
    testing::write_text(home / ".codex/hooks.json", ours);
    testing::write_text(home / ".codex/config.toml", "");
    testing::write_text(home / ".gemini/config/hooks.json", R"({"perivo-desk":{}})");
    testing::write_text(home / "Library/Application Support/Claude/claude-code-sessions/a/b/local_x.json",
                        R"({"cliSessionId":"agent-1","sessionId":"local_x"})");
}

TEST_F(HomeFolder, WithoutOneNothingIsReadOrWrittenAndTheInstallersSayWhy) {
    for (const auto& c : unusable_homes()) {
        SCOPED_TRACE(c.name);
        testing::AppFixture f;
        testing::ScopedWorkingDir cwd;
        const bool text = c.value && c.value->find('\xFF') == std::string::npos;
        plant_decoys(cwd.dir() / (text ? *c.value : ""));
        testing::write_text(cwd.dir() / "t.jsonl", "{}\n");
        const auto before = testing::tree_of(cwd.dir().path());
        testing::set_home(f.env(), c);

        const PanelState settings = load_panel_settings();
        EXPECT_FALSE(settings.pinned);
        EXPECT_TRUE(settings.side_right);
        PanelState changed = settings;
        changed.onboarded = true;
        save_panel_settings(changed);

        // The page's installers, both ways, and the menu's.
        for (const bool install : {true, false}) {
            const auto claude = f.call("set_hooks", {{"install", install}}, dispatch_command);
            ASSERT_FALSE(claude.ok());
            EXPECT_EQ(user_text(claude.error()), c.english);
            for (const char* agent : {"codex", "agy"}) {
                const auto other =
                    f.call("set_agent_hooks", {{"agent", agent}, {"install", install}}, dispatch_command);
                ASSERT_FALSE(other.ok());
                EXPECT_EQ(user_text(other.error()), c.english);
            }
        }
        f.clear_lines();
        const char* items[] = {"install",         "uninstall",   "codex-install",
                               "codex-uninstall", "agy-install", "agy-uninstall"};
        for (const char* item : items) handle_menu_event(f.app(), item);
        ASSERT_TRUE(f.settle_hook_files());
        std::size_t told = 0;
        for (const std::string& line : f.lines()) {
            if (!line.starts_with("{\"notify\"")) continue;
            ++told;
            EXPECT_EQ(parse_json(line).value(), (Json{{"notify", {{"title", "Perivo"}, {"body", c.english}}}}));
        }
        EXPECT_EQ(told, std::size(items));

        // The readers find nothing.
        const auto status = f.call("get_status", Json::object(), dispatch_command);
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(status.value()["hooksInstalled"], false);
        EXPECT_EQ(status.value()["claudeDetected"], false);
        for (const Json& agent : status.value()["agents"]) {
            EXPECT_EQ(agent["detected"], false) << agent;
            EXPECT_EQ(agent["installed"], false) << agent;
            EXPECT_EQ(agent["needsTrust"], false) << agent;
        }
        EXPECT_FALSE(find_desktop_session("agent-1").has_value());
        // A transcript path in a hook's payload is never taken relative to
        // the working folder either.
        EXPECT_FALSE(read_transcript_tail("t.jsonl", 1024).has_value());
        EXPECT_TRUE(read_transcript_tail(cwd.dir() / "t.jsonl", 1024).has_value());

        EXPECT_EQ(testing::tree_of(cwd.dir().path()), before);
        EXPECT_TRUE(fs::is_empty(f.home().path()));
    }
}

}  // namespace
}  // namespace perivo
