/*
 * Installs and removes our Claude Code hooks in the user's settings file through
 * rewrite_json_object. The change lambda takes the "hooks" object, removes our earlier entries
 * and, when installing, adds one group per event in CLAUDE_HOOK_EVENTS. It then adds a
 * PermissionRequest group that runs the permission command under the longer timeout.
 * apply_claude_hooks passes an earlier step's error through before doing this.
 */
#include "integrations/claude_hooks.hpp"

#include "base/json.hpp"
#include "integrations/hook_script.hpp"
#include "integrations/settings_file.hpp"
#include "base/clock.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

Json command_group(std::string command, int timeout, bool with_matcher) {
    Json group = Json::object();
    group["hooks"] = Json::array({Json{{"type", "command"}, {"command", std::move(command)}, {"timeout", timeout}}});
    // The matcher "*" is added only for the tool events and the permission group.
    if (with_matcher) group["matcher"] = "*";
    return group;
}

}  // namespace

Result<std::filesystem::path, Error> claude_settings_path() { return home_join(".claude/settings.json"); }

Result<std::string, Error> update_claude_hooks(const std::filesystem::path& path, bool install, std::uint64_t now,
                                               const BeforeReplace& before_replace) {
    const auto change = [install](Json& object) {
        Json hooks = take_hooks(object);
        remove_own_hooks(hooks);
        if (install) {
            // All nine event groups share one command, built with an empty event name.
            const std::string command = hook_command("claude", "");
            for (const std::string_view event : CLAUDE_HOOK_EVENTS) {
                const bool tool_event = event == "PreToolUse" || event == "PostToolUse";
                add_group(hooks, std::string(event), command_group(command, HOOK_EVENT_TIMEOUT_S, tool_event));
            }
            add_group(hooks, "PermissionRequest",
                      command_group(permission_hook_command(), PERMISSION_HOOK_TIMEOUT_S, true));
        }
        put_hooks(object, std::move(hooks));
    };
    // A top level that is not an object fails with this error instead of being overwritten.
    auto rewritten = rewrite_json_object(
        path, Error::failed("settings.json: the top level isn't an object", "settings.json 최상위가 객체가 아니에요"),
        change, now, "settings.json", before_replace);
    if (!rewritten) return fail(rewritten.error());
    return std::string(install ? localized("Claude Code hooks installed", "Claude Code hook 설치 완료")
                               : localized("Claude Code hooks removed", "Claude Code hook 제거 완료"));
}

Result<std::string, Error> apply_claude_hooks(const Status& earlier, bool install) {
    // An earlier step's failure is returned as it is, and the settings file is not touched.
    if (!earlier) return fail(earlier.error());
    const auto path = claude_settings_path();
    if (!path) return fail(path.error());
    return update_claude_hooks(*path, install, now_ms());
}

}  // namespace perivo
