/*
 * Drives dispatch_command through AppFixture, which holds the application state, a temporary home
 * and a shell whose display and windows the test can set and read. It records each event sent to
 * the pages as a JSON line. Each call names a command with JSON arguments and gets back either the
 * answer's JSON or an error whose text the page sees. The tests cover the argument contract,
 * normalising and saving panel settings, placing the panel, the hook installers, the status record
 * and its key order, and listing and answering held permission requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string_view>

#include "engine/session_table.hpp"
#include "app/commands.hpp"
#include "base/ui_language.hpp"
#include "support/app_fixture.hpp"
#include "support/permission_helpers.hpp"

namespace perivo {
namespace {

using testing::AppFixture;

TEST(Commands, UnknownNamesAreNotHandled) {
    AppFixture f;
    // Names must match exactly: a case change, the empty name and a trailing space are each
    // unknown, and the error repeats the name as given.
    for (const char* name : {"GET_SESSIONS", "get_session", "", "set_vpos "}) {
        const auto r = f.call(name, Json::object(), dispatch_command);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "command " + std::string(name) + " not found");
    }
    // An unknown command sends no event to the pages.
    EXPECT_TRUE(f.lines().empty());
}

TEST(Commands, MissingOrMistypedArgumentsChangeNothing) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Errors name the failing argument as `key`, then give the reason. A null value counts as a
    // missing key, and an array in place of the object reports a required key as missing.
    const Case cases[] = {
        {"set_vpos",
         {{"vpos", "0.5"}, {"save", true}},
         "invalid args `vpos` for command `set_vpos`: invalid type: string, expected a number"},
        {"set_vpos", {{"vpos", 0.1}}, "invalid args `save` for command `set_vpos`: missing required key save"},
        {"set_width",
         {{"width", nullptr}, {"save", true}},
         "invalid args `width` for command `set_width`: missing required key width"},
        {"set_layout",
         {{"expanded", 1}, {"height", 300}},
         "invalid args `expanded` for command `set_layout`: invalid type: number, expected a boolean"},
        {"set_layout", Json::array(),
         "invalid args `expanded` for command `set_layout`: missing required key expanded"},
        // The page renamed the argument.
        {"set_pinned", {{"pin", true}}, "invalid args `pinned` for command `set_pinned`: missing required key pinned"},
        {"open_flow", {{"id", 5}}, "invalid args `id` for command `open_flow`: invalid type: number, expected a string or null"},
        {"answer_permission", {{"id", "p1"}},
         "invalid args `decision` for command `answer_permission`: missing required key decision"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fixture, so the checks below start from default settings.
        AppFixture f;
        const auto r = f.call(c.command, c.args, dispatch_command);
        ASSERT_FALSE(r.ok()) << c.command;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(f.lines().empty()) << "the panel was placed";
        EXPECT_FALSE(f.settings_file_exists());
        // 0.5 is the default vpos, so finding it unchanged shows that the refused call stored
        // nothing.
        EXPECT_EQ(f.state().settings.copy().vpos, 0.5);
    }
}

// The table is what the page's contract is held to: a command that reads an
// argument under another name or type than its entry declares is refused
// every time, which this finds for any command.
TEST(Commands, EveryCommandReadsTheArgumentsItsEntryDeclares) {
    // Holds one sample value for each type name a declared argument can have; the Decision sample
    // is an object with a kind.
    const std::map<std::string_view, Json> samples = {
        {"boolean", false}, {"number", 0.5}, {"string", "nobody"}, {"string | null", nullptr},
        {"Decision", {{"kind", "deny"}}},
    };
    for (const PageCommandShape& command : page_command_shapes()) {
        AppFixture f;
        Json args = Json::object();
        for (const auto& arg : command.arguments) {
            // A declared type with no sample stops the test and names the argument, so a new type
            // needs a sample here first.
            ASSERT_TRUE(samples.count(arg.type)) << command.name << " " << arg.key << ": " << arg.type;
            args[std::string(arg.key)] = samples.at(arg.type);
        }
        const auto r = f.call(std::string(command.name), args, dispatch_command);
        // A call may still fail for its own reasons, but never because its reading disagrees with
        // the declared keys and types.
        if (!r.ok()) {
            EXPECT_EQ(r.error().text().find("does not declare"), std::string::npos) << r.error().text();
            EXPECT_EQ(r.error().text().find("invalid args"), std::string::npos) << r.error().text();
        }
    }
}

TEST(Commands, VposAndWidthAreNormalisedAndSavedOnRequest) {
    struct Case {
        const char* command;
        double value;
        double stored;
    };
    // vpos is clamped to 0 through 1 and width to 320 through 760, and a non-finite value falls
    // back to the default, 0.5 or 372. For example, width 100 is stored as 320 and 2000 as 760,
    // while infinity becomes 372, not 760.
    const Case cases[] = {
        {"set_vpos", std::nan(""), 0.5}, {"set_vpos", -3, 0.0},     {"set_vpos", 7, 1.0},
        {"set_vpos", 0.25, 0.25},        {"set_width", 100, 320.0}, {"set_width", 2000, 760.0},
        {"set_width", INFINITY, 372.0},  {"set_width", 400, 400.0},
    };
    for (const auto& c : cases) {
        AppFixture f;
        const bool vpos = std::string(c.command) == "set_vpos";
        Json args = {{vpos ? "vpos" : "width", c.value}, {"save", false}};
        ASSERT_TRUE(f.call(c.command, args, dispatch_command).ok());
        const PanelState s = f.state().settings.copy();
        EXPECT_EQ(vpos ? s.vpos : s.width, c.stored) << c.command << " " << c.value;
        // With save false, the value is held in memory only and no settings file appears.
        EXPECT_FALSE(f.settings_file_exists());

        args["save"] = true;
        ASSERT_TRUE(f.call(c.command, args, dispatch_command).ok());
        // Calling again with save true writes the file, and reading it back gives the same
        // normalised value.
        const PanelState back = f.saved_settings();
        EXPECT_EQ(vpos ? back.vpos : back.width, c.stored);
    }
}

TEST(Commands, LayoutPlacesThePanelWithoutSaving) {
    AppFixture f;
    // A 1920 by 1080 display at scale 1, so the positions below are in plain pixels.
    f.shell().set_display({{0, 0}, {1920, 1080}, 1.0});
    ASSERT_TRUE(f.call("set_layout", {{"expanded", true}, {"height", -5}}, dispatch_command).ok());
    const PanelState s = f.state().settings.copy();
    EXPECT_TRUE(s.expanded);
    // The height is kept as given, even when negative; set_layout does not normalise it.
    EXPECT_EQ(s.height, -5);
    const auto panel = f.shell().window("panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size, (PhysicalSize{372, 80}));
    // The default side is right, so the panel's right edge meets the display's: x = 1920 - 372 =
    // 1548.
    EXPECT_EQ(panel->position, (PhysicalPosition{1920 - 372, 32 + 480}));
    EXPECT_FALSE(f.settings_file_exists());
}

TEST(Commands, FlowTargetAnswersTheStoredId) {
    AppFixture f;
    auto r = f.call("flow_target", Json::object(), dispatch_command);
    ASSERT_TRUE(r.ok());
    // The answer is null until a flow target has been stored.
    EXPECT_TRUE(r.value().is_null());
    *f.state().flow_target.lock() = "abc";
    // Asked twice, the id stays the same, so reading it does not clear it.
    for (int i = 0; i < 2; ++i) {
        r = f.call("flow_target", Json::object(), dispatch_command);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), "abc");
    }
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST(Commands, HookCommandsAnswerTheInstallersTextsAndTellThePages) {
    testing::AppFixture f;
    // Installing for codex answers the installer's text and writes the hooks file carrying the
    // perivo-desk marker.
    auto installed = f.call("set_agent_hooks", {{"agent", "codex"}, {"install", true}}, dispatch_command);
    ASSERT_TRUE(installed.ok()) << installed.error().text();
    EXPECT_TRUE(installed.value().is_string());
    EXPECT_NE(testing::read_text(f.home() / ".codex/hooks.json").find("perivo-desk"), std::string::npos);
    // A status-changed event with a null payload tells the pages the status changed; it carries no
    // data itself.
    EXPECT_EQ(f.lines().back(), "{\"event\":\"status-changed\",\"payload\":null}");

    // Cleared so the next check sees only what the refused call sends.
    f.clear_lines();
    // Agent names are matched as given, so Codex is refused, yet the event is sent all the same.
    const auto refused = f.call("set_agent_hooks", {{"agent", "Codex"}, {"install", true}}, dispatch_command);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().text().empty());
    EXPECT_EQ(f.lines().back(), "{\"event\":\"status-changed\",\"payload\":null}") << "sent after a failure too";
}

TEST(Commands, SetHooksStopsWhenTheScriptCannotBeWritten) {
    // Refused before the settings file is touched, and no event.
    testing::AppFixture f;
    std::filesystem::create_directories(f.home() / ".perivo");
    // A plain file sits where the hook script's directory belongs, so writing the script fails and
    // the error text names that path.
    testing::write_text(f.home() / ".perivo/desk", "");
    const auto blocked = f.call("set_hooks", {{"install", true}}, dispatch_command);
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().text().find("desk"), std::string::npos) << blocked.error().text();
    EXPECT_FALSE(std::filesystem::exists(f.home() / ".claude/settings.json"));
    EXPECT_TRUE(f.lines().empty());
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST(StatusReport, KeysInOrderAndHookFlagsFromTheClaudeFile) {
    testing::AppFixture f;
    // Every ask reads the files again.
    f.state().hook_files.set_fresh_for(std::chrono::milliseconds(0));
    // The answer's own text, which keeps the record's order.
    CommandCall call;
    call.name = "get_status";
    call.args = Json::object();
    std::string text;
    // The call is built by hand, not through f.call, so the raw answer text is kept with its key
    // order instead of being parsed.
    call.respond = [&](CommandResult answer) { text = answer.value().text; };
    // dispatch_command returns whether it handled the name; the answer itself comes through
    // respond.
    ASSERT_TRUE(dispatch_command(f.app(), call));
    // Runs the shell's posted work until respond has filled text, and fails if that never happens.
    ASSERT_TRUE(f.shell().run_posted_until([&] { return !text.empty(); }));
    // These are the defaults for a home with no agent files: nothing detected or installed, port
    // 47321, vpos 0.5, width 372, lang ko with the system language setting.
    EXPECT_TRUE(text.starts_with(
        "{\"agents\":[{\"agent\":\"codex\",\"detected\":false,\"installed\":false,\"needsTrust\":false},"
        "{\"agent\":\"agy\",\"detected\":false,\"installed\":false,\"needsTrust\":false}],"
        "\"hooksInstalled\":false,\"hooksCurrent\":false,\"permissionHookInstalled\":false,\"serverError\":null,"
        "\"side\":\"right\",\"port\":47321,\"vpos\":0.5,\"pinned\":false,\"approve\":false,\"width\":372.0,"
        "\"onboarded\":false,\"claudeDetected\":false,\"seenAgents\":[],\"demo\":false,\"lang\":\"ko\","
        "\"langSetting\":\"system\"}"))
        << text;

    struct Case {
        std::string claude_file;
        bool installed, current, permission;
    };
    // Only a command inside a hook entry that carries the marker counts. The first form is the
    // current event hook. The second differs in quoting and arguments, so it is installed but not
    // current. A PermissionRequest entry sets the permission flag without being current.
    const Case cases[] = {
        {R"({"hooks":{"Stop":[{"hooks":[{"command":"\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk"}]}]}})",
         true, true, false},
        {R"({"hooks":{"Stop":[{"hooks":[{"command":"$HOME/.perivo/desk/hook.sh event claude # perivo-desk"}]}]}})",
         true, false, false},
        {R"({"hooks":{"PermissionRequest":[{"hooks":[{"command":"\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" # perivo-desk"}]}]}})",
         true, false, true},
        // The words of our hooks outside a hook entry are the user's.
        {R"({"x":"permission.sock # perivo-desk"})", false, false, false},
        {R"({"x":"hook.sh\" event permission.sock"})", false, false, false},
    };
    // With the .claude folder present, every case also reports Claude as detected.
    std::filesystem::create_directories(f.home() / ".claude");
    for (const auto& c : cases) {
        testing::write_text(f.home() / ".claude/settings.json", c.claude_file);
        auto status = f.call("get_status", Json::object(), dispatch_command);
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(status.value()["hooksInstalled"], c.installed) << c.claude_file;
        EXPECT_EQ(status.value()["hooksCurrent"], c.current) << c.claude_file;
        EXPECT_EQ(status.value()["permissionHookInstalled"], c.permission) << c.claude_file;
        EXPECT_EQ(status.value()["claudeDetected"], true);
    }
}

TEST(StatusReport, SeenAgentsSortedAndRuntimeState) {
    testing::AppFixture f;
    {
        // The core lock is held only for this block and is released before get_status runs.
        auto core = f.engine().core->lock();
        for (const char* agent : {"codex", "claude", "agy"}) {
            TerminalContext term;
            term.agent = agent;
            (void)apply_hook_event(
                *core, Json{{"session_id", std::string("s-") + agent}, {"hook_event_name", "SessionStart"}}, term, 1);
        }
    }
    *f.state().server_error.lock() = "Can't open port 47321: Address already in use (os error 98)";
    f.state().settings.lock()->demo = true;
    f.state().settings.lock()->lang = "en";
    // The English flag is set only around the call and then restored, so later tests see the
    // default lang.
    set_ui_is_english(true);
    auto status = f.call("get_status", Json::object(), dispatch_command);
    set_ui_is_english(false);
    ASSERT_TRUE(status.ok());
    // The agents come back sorted by name, though their sessions were started in the order codex,
    // claude, agy.
    EXPECT_EQ(status.value()["seenAgents"], (Json{"agy", "claude", "codex"}));
    EXPECT_EQ(status.value()["serverError"], "Can't open port 47321: Address already in use (os error 98)");
    EXPECT_EQ(status.value()["demo"], true);
    EXPECT_EQ(status.value()["lang"], "en");
    EXPECT_EQ(status.value()["langSetting"], "en");
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST(Commands, PermissionCommandsWithNothingHeld) {
    testing::AppFixture f;
    auto list = f.call("get_permissions", Json::object(), dispatch_command);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value(), Json::array());
    // With nothing held, answering an unknown id is not an error; it answers false.
    auto answered = f.call("answer_permission", {{"id", "p1"}, {"decision", {{"kind", "allow"}}}}, dispatch_command);
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value(), false);
    // A decision must be an object, so the bare string is refused.
    auto mistyped = f.call("answer_permission", {{"id", "p1"}, {"decision", "allow"}}, dispatch_command);
    ASSERT_FALSE(mistyped.ok());
    EXPECT_EQ(mistyped.error().text(),
              "invalid args `decision` for command `answer_permission`: invalid type: string, expected an object");
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST(Commands, PermissionCommandsOnHeldRequests) {
    testing::AppFixture f;
    // English is on only while the requests are held, then restored.
    set_ui_is_english(true);
    auto first = testing::hold_request(*f.engine().permissions->lock(), "p2-2",
                                       R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"ls"}})", 2);
    auto second =
        testing::hold_request(*f.engine().permissions->lock(), "p1-1", R"({"session_id":"s","tool_name":"Read"})", 1);
    set_ui_is_english(false);

    auto list = f.call("get_permissions", Json::object(), dispatch_command);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 2u);
    // p1-1 comes first although it was held second.
    EXPECT_EQ(list.value()[0]["id"], "p1-1");
    // For a Bash request, the detail is the command taken from tool_input.
    EXPECT_EQ(list.value()[1]["detail"], "ls");

    // Demo mode hides the real held requests from the list.
    f.state().settings.lock()->demo = true;
    auto hidden = f.call("get_permissions", Json::object(), dispatch_command);
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(hidden.value(), Json::array()) << "demo mode shows only the sample requests";
    f.state().settings.lock()->demo = false;

    struct Case {
        Json args;
        std::string error;
    };
    // Each call is refused before any answer is recorded. allowAlways needs an index field as well
    // as its kind, and the id must be a string.
    const Case refused[] = {
        {{{"id", "p1-1"}}, "invalid args `decision` for command `answer_permission`: missing required key decision"},
        {{{"id", "p1-1"}, {"decision", nullptr}},
         "invalid args `decision` for command `answer_permission`: invalid type: null, expected an object"},
        {{{"id", "p1-1"}, {"decision", {{"kind", "allowAlways"}}}},
         "invalid args `decision` for command `answer_permission`: missing field `index`"},
        {{{"id", 7}, {"decision", {{"kind", "allow"}}}},
         "invalid args `id` for command `answer_permission`: invalid type: number, expected a string"},
    };
    for (const Case& c : refused) {
        auto r = f.call("answer_permission", c.args, dispatch_command);
        ASSERT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_TRUE(f.engine().permissions->lock()->answeredIds.empty()) << "a refused call changes nothing";

    // The first answer to a held id returns true and passes the decision to that request's
    // receiver: Deny, index 0, no other data.
    auto answered = f.call("answer_permission", {{"id", "p1-1"}, {"decision", {{"kind", "deny"}}}}, dispatch_command);
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value(), true);
    EXPECT_EQ(second.try_receive(), (Decision{Decision::Kind::Deny, 0, {}}));
    // A second answer to the same id finds nothing to answer and returns false.
    auto again = f.call("answer_permission", {{"id", "p1-1"}, {"decision", {{"kind", "allow"}}}}, dispatch_command);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), false);
    // Only the unanswered request remains in the list.
    auto left = f.call("get_permissions", Json::object(), dispatch_command);
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left.value().size(), 1u);
    EXPECT_EQ(left.value()[0]["id"], "p2-2");
    EXPECT_TRUE(f.lines().empty()) << "answering sends no event";
}

}  // namespace
}  // namespace perivo
