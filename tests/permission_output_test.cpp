// The hook output Claude Code reads for each panel answer, and the
// allow-always choices made from its permission suggestions. Requests are
// built from payloads exactly as the listener builds them.
#include <gtest/gtest.h>

#include <optional>

#include "engine/permission_listener.hpp"
#include "engine/permission_output.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::LanguageScope;
using testing::payload;

// Every expected output is compared as a whole string, so it must match exactly. This includes key
// order: "decision" comes before "hookEventName", and keys inside the decision are alphabetical
// too.
std::string wrap(const std::string& decision) {
    return R"({"hookSpecificOutput":{"decision":)" + decision + R"(,"hookEventName":"PermissionRequest"}})";
}

// The index matters only for AllowAlways, where it picks an entry of permission_suggestions by its
// position. Answers matter only for Answer.
Decision kind(Decision::Kind k, std::uint64_t index = 0, std::map<std::string, std::string> answers = {}) {
    return Decision{k, index, std::move(answers)};
}

// The three suggestions are a setMode at index 0, a local addRules at index 1, and an addRules to
// "cloud" at index 2. Index 2 yields no option, so AllowAlways with 2 gives an empty string.
const std::string kBash =
    R"({"tool_name":"Bash","tool_input":{"command":"npm test"},"permission_suggestions":[)"
    R"({"type":"setMode","mode":"acceptEdits","destination":"session"},)"
    R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"},)"
    R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash"}],"destination":"cloud"}]})";
// There are no suggestions here. Allow echoes tool_input back as updatedInput, and Skip gives an
// empty string.
const std::string kPlan = R"({"tool_name":"ExitPlanMode","tool_input":{"plan":"Ship it"}})";
// Two questions, only the first with options. An Answer must key each answer by the exact question
// text.
const std::string kAsk =
    R"({"tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which DB?","options":[{"label":"pg"}]},)"
    R"({"question":"Why?"}]}})";
// The input already holds an answers object. The Answer case shows the panel's answers replace it
// outright rather than merging with it.
const std::string kAskOldAnswers =
    R"({"tool_name":"AskUserQuestion","tool_input":{"answers":{"stale":"x"},"questions":[{"question":"Go?"}]}})";
// Both questions share one text, so answers keyed by text cannot tell them apart. Any Answer here
// is expected to produce an empty string.
const std::string kAskSameText =
    R"({"tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Go?"},{"question":"Go?"}]}})";
// The tests treat this as a cut detail. Allow and AllowAlways give an empty string, while Deny
// still returns kDeny, which carries no input.
const std::string kCut =
    R"({"tool_name":"Write","tool_input":{"file_path":"/a","content":")" + std::string(5000, 'x') +
    R"("},"permission_suggestions":[{"type":"setMode","mode":"acceptEdits","destination":"session"}]})";

// Allow on a plain tool such as Bash sends no updatedInput, only the behavior.
const std::string kAllow = wrap(R"({"behavior":"allow"})");
// The deny message depends on the LanguageScope, so this constant holds only for English.
const std::string kDeny = wrap(R"({"behavior":"deny","message":"Denied from the Perivo panel"})");

// An empty expected string means decision_to_hook_output returned nothing for that combination of
// decision and request.
TEST(DecisionToHookOutput, EveryKindOnEveryShapeOfRequest) {
    // true selects English texts for the deny and skip messages.
    LanguageScope english(true);
    using K = Decision::Kind;
    struct Case {
        const char* name;
        // A reference is enough because every request is a file-level constant that outlives the
        // array.
        const std::string& request;
        Decision decision;
        std::string output;
    };
    // two_k sits exactly at the accepted length, and two_k plus one character is rejected.
    // two_k_accents repeats a two-byte sequence 2000 times, so it is 4000 bytes, yet it is
    // accepted.
    const std::string two_k(2000, 'a');
    const std::string two_k_accents = testing::repeat("\xC3\xA9", 2000);
    // Taken together, the Answer cases require non-blank answers, one per question, and no answers
    // to unknown questions. Spaces around a non-blank answer are kept as typed.
    const Case cases[] = {
        {"allow", kBash, kind(K::Allow), kAllow},
        {"allow on a plan carries the input", kPlan, kind(K::Allow),
         wrap(R"({"behavior":"allow","updatedInput":{"plan":"Ship it"}})")},
        {"allow on a question carries the input without answers", kAsk, kind(K::Allow),
         wrap(
             R"({"behavior":"allow","updatedInput":{"questions":[{"options":[{"label":"pg"}],"question":"Which DB?"},{"question":"Why?"}]}})")},
        {"allow-always sends its suggestion back, keys sorted", kBash, kind(K::AllowAlways, 1),
         wrap(
             R"({"behavior":"allow","updatedPermissions":[{"behavior":"allow","destination":"localSettings","rules":[{"ruleContent":"npm test","toolName":"Bash"}],"type":"addRules"}]})")},
        {"allow-always on the first suggestion", kBash, kind(K::AllowAlways, 0),
         wrap(
             R"({"behavior":"allow","updatedPermissions":[{"destination":"session","mode":"acceptEdits","type":"setMode"}]})")},
        {"allow-always on a suggestion that gave no choice", kBash, kind(K::AllowAlways, 2), ""},
        {"allow-always past the suggestions", kBash, kind(K::AllowAlways, 9), ""},
        {"allow on a cut detail", kCut, kind(K::Allow), ""},
        {"allow-always on a cut detail", kCut, kind(K::AllowAlways, 0), ""},
        {"deny on a cut detail", kCut, kind(K::Deny), kDeny},
        {"deny", kBash, kind(K::Deny), kDeny},
        {"terminal", kBash, kind(K::Terminal), ""},
        {"skip a question", kAsk, kind(K::Skip),
         wrap(
             R"({"behavior":"deny","message":"The user skipped this question. Carry on without an answer, with the most reasonable choice."})")},
        {"skip a plan", kPlan, kind(K::Skip), ""},
        {"answers, spaces kept", kAsk, kind(K::Answer, 0, {{"Which DB?", "  pg"}, {"Why?", "speed "}}),
         wrap(
             R"({"behavior":"allow","updatedInput":{"answers":{"Which DB?":"  pg","Why?":"speed "},"questions":[{"options":[{"label":"pg"}],"question":"Which DB?"},{"question":"Why?"}]}})")},
        {"answers replace the input's own", kAskOldAnswers, kind(K::Answer, 0, {{"Go?", "yes"}}),
         wrap(R"({"behavior":"allow","updatedInput":{"answers":{"Go?":"yes"},"questions":[{"question":"Go?"}]}})")},
        {"an answer of 2000 characters", kAskOldAnswers, kind(K::Answer, 0, {{"Go?", two_k}}),
         wrap(R"({"behavior":"allow","updatedInput":{"answers":{"Go?":")" + two_k +
              R"("},"questions":[{"question":"Go?"}]}})")},
        {"an answer of 2001 characters", kAskOldAnswers, kind(K::Answer, 0, {{"Go?", two_k + "a"}}), ""},
        {"an answer of 2000 two-byte characters", kAskOldAnswers, kind(K::Answer, 0, {{"Go?", two_k_accents}}),
         wrap(R"({"behavior":"allow","updatedInput":{"answers":{"Go?":")" + two_k_accents +
              R"("},"questions":[{"question":"Go?"}]}})")},
        {"an answer of spaces only", kAsk, kind(K::Answer, 0, {{"Which DB?", " \t "}, {"Why?", "x"}}), ""},
        {"a question left unanswered", kAsk, kind(K::Answer, 0, {{"Which DB?", "pg"}, {"Other?", "x"}}), ""},
        {"one answer too many", kAskOldAnswers, kind(K::Answer, 0, {{"Go?", "yes"}, {"More?", "no"}}), ""},
        {"two questions of the same text", kAskSameText, kind(K::Answer, 0, {{"Go?", "yes"}}), ""},
        {"answers to a tool that asks nothing", kBash, kind(K::Answer, 0, {{"Go?", "yes"}}), ""},
    };
    for (const Case& c : cases) {
        // pending_permission_from is the same path the listener takes, so options and cut handling
        // match the running program.
        const PendingPermission request = pending_permission_from(payload(c.request), 1000);
        // The case name is streamed so a failure shows which row of the table broke.
        EXPECT_EQ(decision_to_hook_output(c.decision, request), c.output) << c.name;
    }
}

// Korean mode changes only the message text, and the JSON around it is byte-for-byte the same
// shape.
TEST(DecisionToHookOutput, KoreanMessagesInTheSameShape) {
    LanguageScope korean(false);
    const PendingPermission bash = pending_permission_from(payload(kBash), 1000);
    EXPECT_EQ(decision_to_hook_output(kind(Decision::Kind::Deny), bash),
              wrap(R"({"behavior":"deny","message":"Perivo 패널에서 거부했어요"})"));
    const PendingPermission ask = pending_permission_from(payload(kAsk), 1000);
    EXPECT_EQ(
        decision_to_hook_output(kind(Decision::Kind::Skip), ask),
        wrap(
            R"({"behavior":"deny","message":"사용자가 이 질문을 건너뛰었어요. 답 없이, 가장 합리적인 선택으로 계속 진행하세요."})"));
}

TEST(SuggestionToOption, ReadsEachKindOfSuggestion) {
    struct Case {
        const char* suggestion;
        std::optional<PermissionOption> english;
        std::optional<PermissionOption> korean;
    };
    // Index 0 is a placeholder. The loop overwrites it with the counter value before comparing.
    const auto opt = [](const char* label, const char* scope) { return PermissionOption{0, label, scope}; };
    // Every case yielding nullopt shows a rejection rule: an empty mode, a directories field with
    // no strings or not an array, a behavior other than allow, a cliArg destination, an unknown
    // type, or a suggestion that is not an object. Non-string directories and non-object rules are
    // skipped. A rule with an empty toolName but some ruleContent prints as "(x)".
    const Case cases[] = {
        {R"({"type":"setMode","mode":"acceptEdits","destination":"session"})",
         opt("Allow all file edits", "This session"), opt("파일 편집은 모두 허용", "이 세션")},
        {R"({"type":"setMode","mode":"bypassPermissions","destination":"userSettings"})",
         opt("Switch permission mode to bypassPermissions", "All projects"),
         opt("권한 모드를 bypassPermissions로", "모든 프로젝트")},
        {R"({"type":"setMode","mode":"","destination":"session"})", std::nullopt, std::nullopt},
        {R"({"type":"addDirectories","directories":[1,"/a",null,"/b"],"destination":"projectSettings"})",
         opt("Allow folder access \u00B7 /a, /b", "This project (shared)"),
         opt("폴더 접근 허용 \u00B7 /a, /b", "이 프로젝트(공유)")},
        {R"({"type":"addDirectories","directories":[1,null],"destination":"session"})", std::nullopt, std::nullopt},
        {R"({"type":"addDirectories","directories":"/a","destination":"session"})", std::nullopt, std::nullopt},
        {R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"},{"toolName":"Read"}],"destination":"localSettings"})",
         opt("Don't ask again \u00B7 Bash(npm test), Read", "This project (just me)"),
         opt("다시 묻지 않기 \u00B7 Bash(npm test), Read", "이 프로젝트(나만)")},
        {R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"","ruleContent":"x"},{"toolName":"","ruleContent":""},7],"destination":"session"})",
         opt("Don't ask again \u00B7 (x)", "This session"), opt("다시 묻지 않기 \u00B7 (x)", "이 세션")},
        {R"({"type":"addRules","behavior":"allow","rules":[{"toolName":""}],"destination":"session"})", std::nullopt,
         std::nullopt},
        {R"({"type":"addRules","behavior":"deny","rules":[{"toolName":"Bash"}],"destination":"session"})", std::nullopt,
         std::nullopt},
        {R"({"type":"addRules","behavior":"ask","rules":[{"toolName":"Bash"}],"destination":"session"})", std::nullopt,
         std::nullopt},
        {R"({"type":"setMode","mode":"acceptEdits","destination":"cliArg"})", std::nullopt, std::nullopt},
        {R"({"type":"removeRules","destination":"session"})", std::nullopt, std::nullopt},
        {R"("setMode")", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each suggestion runs in both languages with a fresh LanguageScope, which must be created
        // before the call that reads labels.
        for (const bool english : {true, false}) {
            LanguageScope language(english);
            // Starting at 5 rather than 0 proves the option takes the counter's current value
            // instead of a fixed number.
            std::uint64_t counter = 5;
            const auto option = suggestion_to_option(counter, payload(c.suggestion));
            // The counter advances by one even when the result is nullopt. This keeps option
            // indexes equal to suggestion positions.
            EXPECT_EQ(counter, 6u) << c.suggestion;
            auto expected = english ? c.english : c.korean;
            // The expected index is the counter value before the call, that is 5.
            if (expected) expected->index = 5;
            EXPECT_EQ(option, expected) << c.suggestion << (english ? " (English)" : " (Korean)");
        }
    }
}

// An unrecognised first suggestion makes no option but still uses up index 0. The addRules option
// therefore reports index 1, which is its real position and the index AllowAlways picks by.
TEST(SuggestionToOption, IndexCountsEverySuggestion) {
    LanguageScope english(true);
    const PendingPermission request = pending_permission_from(
        payload(
            R"({"tool_name":"Bash","tool_input":{"command":"npm test"},"permission_suggestions":[)"
            R"({"type":"other"},)"
            R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}]})"),
        1000);
    ASSERT_EQ(request.view.options.size(), 1u);
    EXPECT_EQ(request.view.options[0],
              (PermissionOption{1, "Don't ask again \u00B7 Bash(npm test)", "This project (just me)"}));
    // For the plan and question tools, suggestions yield no options, even a setMode that Bash
    // would accept.
    for (const std::string& interactive : {kPlan, kAsk}) {
        Json p = payload(interactive);
        // Assigning into the parsed payload adds suggestions that the constant lacks, reusing the
        // same setMode the first test shows is valid.
        p["permission_suggestions"] = payload(R"([{"type":"setMode","mode":"acceptEdits","destination":"session"}])");
        EXPECT_TRUE(pending_permission_from(p, 1000).view.options.empty()) << interactive;
    }
}

}  // namespace
}  // namespace perivo
