// Installing and removing our event hooks in Codex's and agy's hook files,
// under the same rewrite rules as Claude Code's settings file, and listing
// our entries of a hooks file under the keys Codex records its approvals by.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace perivo {

inline constexpr std::array<std::string_view, 5> CODEX_HOOK_EVENTS = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                                                      "PostToolUse", "Stop"};
inline constexpr std::array<std::string_view, 3> AGY_HOOK_EVENTS = {"PreInvocation", "PostToolUse", "PostInvocation"};

// The agent's hook file; the agent normalised by agent_kind, so anything
// but "agy" and "codex" gives Claude Code's settings file. Without a home
// folder, why there is none.
Result<std::filesystem::path, Error> agent_hook_file(std::string_view agent);

// "SessionStart" -> "session_start": lower case, with "_" before every
// upper-case character but the first (non-ASCII letters included).
std::string snake_event_name(std::string_view event);

struct OwnHookEntry {
    std::string key;  // "<path>:<snake event>:<group index>:<hook index>"
    std::string command;
};

// Our hooks under "hooks" of `file_text`, in file order (events in key
// order). Indexes count every element, the user's included, because Codex
// keys its approvals by position.
std::vector<OwnHookEntry> list_own_hook_entries(std::string_view path_text, std::string_view file_text);

// The status report's flags: the agent's hook file holds a hook of ours (see
// find_own_hooks); the folder that would hold it is a directory.
bool agent_hooks_installed(std::string_view agent);
bool agent_detected(std::string_view agent);

// Installs (or only removes, when `install` is off) our hooks for "codex" or
// "agy" (compared exactly). Installing first brings hook.sh up to date.
Result<std::string, Error> update_agent_hooks(std::string_view agent, bool install);
// The same with the backup's time given.
Result<std::string, Error> update_agent_hooks(std::string_view agent, bool install, std::uint64_t now);

// Tells on standard error that installing or removing the hooks of `agent`
// ("claude", "codex" or "agy") failed: the file's path and the reason, never
// the file's content.
void report_hook_change_failure(std::string_view agent, bool install, const Error& error);

}  // namespace perivo
