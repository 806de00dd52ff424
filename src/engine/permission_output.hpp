// What Claude Code reads as the output of its PermissionRequest hook
// (`HookOutput`), built from the panel's Decision, and the allow-always
// choices offered for the agent's permission suggestions.
//
// The output is either empty (the agent then asks in its terminal) or the
// compact JSON {"hookSpecificOutput":{"decision":{...},"hookEventName":
// "PermissionRequest"}}, every object with its keys sorted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/permission_store.hpp"

namespace perivo {

// Requests of these tools get no allow-always choices, and an allow for them
// carries the tool input back as "updatedInput".
inline constexpr std::array<std::string_view, 2> INTERACTIVE_TOOLS = {"AskUserQuestion", "ExitPlanMode"};
bool is_interactive_tool(std::string_view tool);

// The longest answer to one AskUserQuestion question, in characters.
inline constexpr std::size_t ANSWER_MAX_CHARS = 2000;

// The HookOutput for `decision` on the request taken out of the store, or ""
// when the decision cannot be applied (allow on a cut detail, an unknown
// option, skip or answer on another tool, answers that do not fit the
// questions). Messages are in the current UI language.
std::string decision_to_hook_output(const Decision& decision, const PendingPermission& request);

// The HookOutput of an allow, with "updatedPermissions" when given.
std::string allow_output(std::string_view tool, const PendingPermission& request,
                         const std::optional<Json>& updatedPermissions);

// Wraps a decision object into the HookOutput text.
std::string wrap_hook_output(Json decision);

// The choice for one suggestion, or none when it cannot be read. `counter`
// is the suggestion's index and always advances by one.
std::optional<PermissionOption> suggestion_to_option(std::uint64_t& counter, const Json& suggestion);

// The string items of a "directories" array; anything else is skipped.
std::vector<std::string> suggestion_directories(const Json& items);

// The non-empty rule texts of a "rules" array: "Tool(content)", or "Tool"
// alone when the content is empty.
std::vector<std::string> suggestion_rule_texts(const Json& items);

// A copy of a JSON string's text; none for any other value.
std::optional<std::string> json_string_item(const Json& value);

}  // namespace perivo
