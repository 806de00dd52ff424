// Installing and removing our hooks in Claude Code's user settings file:
// nine event hooks that forward every session event to the hook listener,
// and the permission hook that routes permission requests to the panel.
// Everything of the user's in the file stays.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "integrations/settings_file.hpp"

namespace perivo {

inline constexpr int HOOK_EVENT_TIMEOUT_S = 5;
// Longer than the hook script's own 35 s limit, so the script always ends
// first and the agent never kills it mid-answer.
inline constexpr int PERMISSION_HOOK_TIMEOUT_S = 40;

inline constexpr std::array<std::string_view, 9> CLAUDE_HOOK_EVENTS = {
    "SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse", "PostToolUse", "SubagentStart",
    "SubagentStop", "Stop",       "Notification"};

// "$HOME/.claude/settings.json", or why there is no home folder.
Result<std::filesystem::path, Error> claude_settings_path();

// Removes our entries from the settings file at `path` and, when `install`,
// adds them afresh; `now` (ms since 1970) names the backup. A save of the
// file by someone else meanwhile is kept: the change is made again on it
// (`before_replace`, see rewrite_json_object). Gives the localised success
// text or the error text; on error the file is unchanged.
Result<std::string, Error> update_claude_hooks(const std::filesystem::path& path, bool install, std::uint64_t now,
                                               const BeforeReplace& before_replace = {});

// The status-bar form: an earlier step's error is passed on unchanged, and
// so is the missing home folder's; otherwise
// update_claude_hooks(claude_settings_path(), install, now_ms()).
Result<std::string, Error> apply_claude_hooks(const Status& earlier, bool install);

}  // namespace perivo
