/*
 * Installs and removes our hooks in Codex's and agy's hook files, and lists our entries found in a
 * hooks file. Both agents go through rewrite_json_object with a change lambda. For agy, our whole
 * hook block lives under the HOOK_MARKER key and is replaced. For Codex, the file's "hooks" object
 * is taken, our entries are removed, the new ones are added, and the trust bookkeeping is then
 * recorded against the replaced text. snake_event_name, used for the entry keys, follows C.UTF-8
 * case rules beyond ASCII.
 */
#include "integrations/agent_hooks.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "base/protocol.hpp"
#include "base/report_failure.hpp"
#include "integrations/claude_hooks.hpp"
#include "integrations/codex_trust.hpp"
#include "integrations/hook_script.hpp"
#include "integrations/settings_file.hpp"
#include "base/clock.hpp"
#include "base/ui_language.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace perivo {

namespace {

// Unicode letter cases from the C.UTF-8 locale, asked for by name so that
// neither the process's locale nor any other thread's changes them.
locale_t unicode_ctype() {
    // The static is initialised once, in a thread-safe way. When newlocale fails it holds
    // (locale_t)0, and the callers then treat every non-ASCII character as not upper case and
    // leave it unchanged.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool is_upper(char32_t c) {
    // ASCII is decided without the locale, so "A" to "Z" work even when C.UTF-8 is unavailable.
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    const locale_t loc = unicode_ctype();
    return loc != static_cast<locale_t>(0) && ::iswupper_l(static_cast<wint_t>(c), loc) != 0;
}

char32_t to_lower(char32_t c) {
    // The distance from "A" to "a" is 32.
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const locale_t loc = unicode_ctype();
    return loc == static_cast<locale_t>(0) ? c : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
}

// Each agy event gets its own command entry carrying its event name.
Json agy_hook(std::string_view event) { return Json{{"type", "command"}, {"command", hook_command("agy", event)}}; }

Json agy_container() {
    Json container = Json::object();
    container["PreInvocation"] = Json::array({agy_hook("PreInvocation")});
    // PostToolUse is wrapped in a group with an empty matcher, while the other two events hold
    // their command entries directly.
    container["PostToolUse"] = Json::array({Json{{"matcher", ""}, {"hooks", Json::array({agy_hook("PostToolUse")})}}});
    container["PostInvocation"] = Json::array({agy_hook("PostInvocation")});
    return container;
}

Json codex_group() {
    // One group is used for all Codex events; its command gets an empty event name, and the
    // timeout is HOOK_EVENT_TIMEOUT_S, 5 s.
    return Json{{"hooks", Json::array({Json{{"type", "command"},
                                            {"command", hook_command("codex", "")},
                                            {"timeout", HOOK_EVENT_TIMEOUT_S}}})}};
}

}  // namespace

Result<std::filesystem::path, Error> agent_hook_file(std::string_view agent) {
    // Claude breaks out of the switch so that the fall-through after it also serves Claude.
    switch (agent_kind(agent)) {
        case AgentKind::Agy:
            return home_join(".gemini/config/hooks.json");
        case AgentKind::Codex:
            return home_join(".codex/hooks.json");
        case AgentKind::Claude:
            break;
    }
    return claude_settings_path();
}

bool agent_hooks_installed(std::string_view agent) {
    return find_own_hooks(read_text_or_empty(agent_hook_file(agent))).any;
}

bool agent_detected(std::string_view agent) {
    const auto file = agent_hook_file(agent);
    std::error_code ec;
    // The agent counts as detected when the folder for its hook file exists. A lookup error is
    // caught in ec and gives false instead of throwing.
    return file && std::filesystem::is_directory(file->parent_path(), ec);
}

std::string snake_event_name(std::string_view event) {
    std::string out;
    bool first = true;
    // The text is walked by code point. "PreToolUse" gives "pre_tool_use", and a run of capitals
    // such as "ABC" gives "a_b_c".
    for (std::size_t at = 0; at < event.size();) {
        const DecodedChar c = decode_utf8_at(event, at);
        at += c.length;
        const bool upper = is_upper(c.code);
        if (upper && !first) out.push_back('_');
        append_utf8(out, upper ? to_lower(c.code) : c.code);
        first = false;
    }
    return out;
}

std::vector<OwnHookEntry> list_own_hook_entries(std::string_view path_text, std::string_view file_text) {
    std::vector<OwnHookEntry> entries;
    auto parsed = parse_json(file_text);
    if (!parsed || !parsed->is_object()) return entries;
    const auto hooks = parsed->find("hooks");
    if (hooks == parsed->end() || !hooks->is_object()) return entries;
    for (const auto& [event, groups] : hooks->items()) {
        if (!groups.is_array()) continue;
        const std::string snake = snake_event_name(event);
        // g and h count every group and hook, ours or not, so a key such as
        // "path:pre_tool_use:0:1" matches the position Codex sees.
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Json* inner = hooks_object(groups[g]);
            if (inner == nullptr || !inner->is_array()) continue;
            for (std::size_t h = 0; h < inner->size(); ++h) {
                const Json& hook = (*inner)[h];
                if (!is_own_hook(hook)) continue;
                entries.push_back(
                    {std::string(path_text) + ":" + snake + ":" + std::to_string(g) + ":" + std::to_string(h),
                     hook["command"].get<std::string>()});
            }
        }
    }
    return entries;
}

Result<std::string, Error> update_agent_hooks(std::string_view agent, bool install) {
    return update_agent_hooks(agent, install, now_ms());
}

Result<std::string, Error> update_agent_hooks(std::string_view agent, bool install, std::uint64_t now) {
    if (install) {
        // hook.sh is written before the agent name is checked, so an install call naming an
        // unknown agent still rewrites the script.
        if (Status s = write_hook_script(); !s) return fail(s.error());
    }
    // This comparison is exact, unlike agent_kind, so only these two spellings reach the file
    // code.
    if (agent != "codex" && agent != "agy") {
        return fail(Error::failed("Unknown agent", "알 수 없는 에이전트예요"));
    }
    const auto found = agent_hook_file(agent);
    if (!found) return fail(found.error());
    const std::filesystem::path& path = *found;

    if (agent == "agy") {
        const auto change = [install](Json& object) {
            // Our key is erased first, so removing deletes the block and installing replaces it
            // whole.
            object.erase(std::string(HOOK_MARKER));
            if (install) object[std::string(HOOK_MARKER)] = agy_container();
        };
        auto rewritten = rewrite_json_object(path, top_level_not_object(path), change, now);
        if (!rewritten) return fail(rewritten.error());
        return std::string(install ? localized("agy hooks installed", "agy hook 설치 완료")
                                   : localized("agy hooks removed", "agy hook 제거 완료"));
    }

    const auto change = [install](Json& object) {
        Json hooks = take_hooks(object);
        remove_own_hooks(hooks);
        if (install) {
            // Our entries were removed just above, so a repeated install adds one group per event,
            // never a duplicate.
            for (const std::string_view event : CODEX_HOOK_EVENTS) add_group(hooks, std::string(event), codex_group());
        }
        put_hooks(object, std::move(hooks));
    };
    auto replaced = rewrite_json_object(path, top_level_not_object(path), change, now);
    if (!replaced) return fail(replaced.error());
    // The bookkeeping compares with the text this change replaced, which
    // is not the first one read when someone else saved the file meanwhile.
    record_codex_trust(path, *replaced);
    return std::string(install
                           ? localized("Codex hooks installed. Open codex once in a terminal and approve the new hooks "
                                       "(Codex skips them until then)",
                                       "Codex hook 설치 완료. 터미널에서 codex 를 한 번 열어 새 hook 을 승인해 주세요 "
                                       "(승인 전에는 Codex 가 hook 을 건너뛰어요)")
                           : localized("Codex hooks removed", "Codex hook 제거 완료"));
}

void report_hook_change_failure(std::string_view agent, bool install, const Error& error) {
    const AgentKind kind = agent_kind(agent);
    // The name shown in the report for this agent.
    const char* name = kind == AgentKind::Codex ? "Codex" : kind == AgentKind::Agy ? "agy" : "Claude Code";
    const auto file = agent_hook_file(agent);
    // A file that does not parse: the line already names it, so the reason
    // says only that, and never anything of its content.
    const std::string reason = error.kind == Error::Kind::Invalid && error.errnum == 0 && file
                                   ? "it isn't valid JSON; it was left as it is"
                                   : failure_reason(error);
    report_failure("hooks", std::string("can't ") + (install ? "install" : "remove") + " the " + name + " hooks" +
                                (file ? " (" + file->string() + ")" : "") + ": " + reason);
}

}  // namespace perivo
