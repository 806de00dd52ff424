/*
 * Turns the panel's decision on a held permission request into the compact JSON hook output, or
 * into an empty string when the decision cannot be applied, and turns the agent's permission
 * suggestions into labelled allow-always options. decision_to_hook_output switches on the
 * decision's kind. Allow and allow-always go through allow_output, deny and skip build a deny
 * object with a message in the UI language, and answers go through answered_input, which adds
 * "answers" to the tool input. Every non-empty output is wrapped by wrap_hook_output.
 * suggestion_to_option builds each option from option_scope and option_label, and takes its index
 * from a counter the caller keeps across the whole suggestions array.
 */
#include "engine/permission_output.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "engine/text_helpers.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

// The separator goes before every item but the first, so {"a", "b"} with ", " gives "a, b", one
// item gives itself, and an empty list gives "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// "{label} · {items}", the dot being U+00B7.
std::string labelled_list(std::string_view label, const std::vector<std::string>& items) {
    return std::string(label) + " \u00B7 " + join(items, ", ");
}

// An unknown or missing destination gives none, and suggestion_to_option then drops the whole
// suggestion.
std::optional<std::string> option_scope(std::string_view destination) {
    if (destination == "session") return std::string(localized("This session", "이 세션"));
    if (destination == "userSettings") return std::string(localized("All projects", "모든 프로젝트"));
    if (destination == "localSettings") return std::string(localized("This project (just me)", "이 프로젝트(나만)"));
    if (destination == "projectSettings") return std::string(localized("This project (shared)", "이 프로젝트(공유)"));
    return std::nullopt;
}

// Gives none for an unknown type, an empty mode, no string directories, a non-allow rule set or no
// rule texts. For example, in English a setMode with mode "plan" gives "Switch permission mode to
// plan".
std::optional<std::string> option_label(const Json& s) {
    const std::string type = json_str(s, "type");
    if (type == "setMode") {
        const std::string mode = json_str(s, "mode");
        if (mode.empty()) return std::nullopt;
        if (mode == "acceptEdits") return std::string(localized("Allow all file edits", "파일 편집은 모두 허용"));
        return ui_is_english() ? "Switch permission mode to " + mode : "권한 모드를 " + mode + "로";
    }
    if (type == "addDirectories") {
        const std::vector<std::string> dirs = suggestion_directories(json_member_or_null(s, "directories"));
        if (dirs.empty()) return std::nullopt;
        return labelled_list(localized("Allow folder access", "폴더 접근 허용"), dirs);
    }
    if (type == "addRules") {
        // Only allow rules become a "Don't ask again" choice; any other behavior gives no option.
        if (json_str(s, "behavior") != "allow") return std::nullopt;
        const std::vector<std::string> rules = suggestion_rule_texts(json_member_or_null(s, "rules"));
        if (rules.empty()) return std::nullopt;
        return labelled_list(localized("Don't ask again", "다시 묻지 않기"), rules);
    }
    return std::nullopt;
}

// The tool input with its "answers" set from the panel's answers, or none
// when they do not answer every question exactly once within the limits.
std::optional<Json> answered_input(const std::map<std::string, std::string>& answers,
                                   const PendingPermission& request) {
    if (request.view.tool != "AskUserQuestion") return std::nullopt;
    const Json& questions = request.view.questions;
    if (!questions.is_array() || questions.empty()) return std::nullopt;
    // The counts must match, and each question's text must be a key whose answer is not blank and
    // is at most ANSWER_MAX_CHARS characters long; the first failing check gives none.
    if (answers.size() != questions.size()) return std::nullopt;
    for (const Json& item : questions) {
        const auto it = answers.find(json_str(item, "question"));
        if (it == answers.end()) return std::nullopt;
        if (trim_unicode_white_space(it->second).empty()) return std::nullopt;
        if (utf8_longer_than(it->second, ANSWER_MAX_CHARS)) return std::nullopt;
    }
    // The answers are set on this local value, keyed by question text, and the stored request's
    // toolInput is not changed here.
    Json input = request.toolInput;
    if (!input.is_object()) return std::nullopt;  // "questions" came from it, so it is one
    Json given = Json::object();
    for (const auto& [question, answer] : answers) given[question] = answer;
    input["answers"] = std::move(given);
    return input;
}

Json behavior(std::string_view which) {
    Json d = Json::object();
    d["behavior"] = std::string(which);
    return d;
}

Json deny_with(std::string_view message) {
    Json d = behavior("deny");
    d["message"] = std::string(message);
    return d;
}

}  // namespace

bool is_interactive_tool(std::string_view tool) {
    return std::find(INTERACTIVE_TOOLS.begin(), INTERACTIVE_TOOLS.end(), tool) != INTERACTIVE_TOOLS.end();
}

std::string wrap_hook_output(Json decision) {
    Json specific = Json::object();
    specific["hookEventName"] = "PermissionRequest";
    specific["decision"] = std::move(decision);
    Json output = Json::object();
    output["hookSpecificOutput"] = std::move(specific);
    return to_compact(output);
}

std::string allow_output(std::string_view tool, const PendingPermission& request,
                         const std::optional<Json>& updatedPermissions) {
    Json d = behavior("allow");
    if (is_interactive_tool(tool)) d["updatedInput"] = request.toolInput;
    if (updatedPermissions) d["updatedPermissions"] = *updatedPermissions;
    return wrap_hook_output(std::move(d));
}

std::string decision_to_hook_output(const Decision& decision, const PendingPermission& request) {
    const std::string& tool = request.view.tool;
    switch (decision.kind) {
        case Decision::Kind::Allow:
            // When the detail text was cut, an allow is not applied: the output is empty and the
            // agent asks in its terminal.
            if (request.view.truncated) return {};
            return allow_output(tool, request, std::nullopt);
        case Decision::Kind::AllowAlways: {
            if (request.view.truncated) return {};
            const auto& options = request.view.options;
            // The index must match an offered option, not just a position in the array. Unreadable
            // suggestions still use up an index, so if suggestion 0 was dropped and 1 kept, index
            // 0 is refused even though suggestions[0] exists.
            const bool offered = std::any_of(options.begin(), options.end(),
                                             [&](const PermissionOption& o) { return o.index == decision.index; });
            if (!offered || !request.suggestions.is_array() || decision.index >= request.suggestions.size()) return {};
            Json chosen = Json::array();
            // Only the chosen suggestion is sent back, as a one-element "updatedPermissions"
            // array.
            chosen.push_back(request.suggestions[static_cast<std::size_t>(decision.index)]);
            return allow_output(tool, request, chosen);
        }
        case Decision::Kind::Deny:
            return wrap_hook_output(deny_with(localized("Denied from the Perivo panel", "Perivo 패널에서 거부했어요")));
        case Decision::Kind::Terminal:
            return {};
        case Decision::Kind::Skip:
            // A skip is applied only to AskUserQuestion. There it becomes a deny whose message
            // tells the agent to go on with its most reasonable choice.
            if (tool != "AskUserQuestion") return {};
            return wrap_hook_output(deny_with(localized(
                "The user skipped this question. Carry on without an answer, with the most reasonable choice.",
                "사용자가 이 질문을 건너뛰었어요. 답 없이, 가장 합리적인 선택으로 계속 진행하세요.")));
        case Decision::Kind::Answer: {
            std::optional<Json> input = answered_input(decision.answers, request);
            // Answers that do not fit the questions give "", which the listener treats as
            // unapplied.
            if (!input) return {};
            Json d = behavior("allow");
            d["updatedInput"] = std::move(*input);
            return wrap_hook_output(std::move(d));
        }
    }
    return {};
}

std::optional<PermissionOption> suggestion_to_option(std::uint64_t& counter, const Json& suggestion) {
    // The index is taken before any check, so the counter also advances for suggestions that are
    // dropped, and options keep their position in the suggestions array.
    const std::uint64_t index = counter++;
    std::optional<std::string> scope = option_scope(json_str(suggestion, "destination"));
    if (!scope) return std::nullopt;
    std::optional<std::string> label = option_label(suggestion);
    if (!label) return std::nullopt;
    return PermissionOption{index, std::move(*label), std::move(*scope)};
}

std::vector<std::string> suggestion_directories(const Json& items) {
    std::vector<std::string> dirs;
    if (!items.is_array()) return dirs;
    for (const Json& item : items) {
        if (std::optional<std::string> dir = json_string_item(item)) dirs.push_back(std::move(*dir));
    }
    return dirs;
}

std::vector<std::string> suggestion_rule_texts(const Json& items) {
    std::vector<std::string> texts;
    if (!items.is_array()) return texts;
    for (const Json& item : items) {
        const std::string name = json_str(item, "toolName");
        const std::string content = json_str(item, "ruleContent");
        // For example, toolName "Bash" with ruleContent "npm test" gives "Bash(npm test)", and
        // "Bash" alone gives "Bash". An item with neither gives "" and is skipped.
        std::string text = content.empty() ? name : name + "(" + content + ")";
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

std::optional<std::string> json_string_item(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace perivo
