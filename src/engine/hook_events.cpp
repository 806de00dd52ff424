// Applying one hook event to the session table.
#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "engine/session_table.hpp"
#include "engine/terminal_classification.hpp"
#include "engine/text_helpers.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

// Leading blocks between these two tags are skipped by strip_system_reminders; a prompt that
// starts with the task-notification tag once they are gone is logged as a background result, not
// as a prompt.
constexpr std::string_view kReminderOpen = "<system-reminder>";
constexpr std::string_view kReminderClose = "</system-reminder>";
constexpr std::string_view kTaskNotification = "<task-notification>";

// Steps over whole UTF-8 characters, so multi-byte white space is skipped as one unit; the result
// views the rest of `text` and is empty when all of it is white space.
std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedChar c = decode_utf8_at(text, begin);
        if (!is_unicode_white_space(c.code)) break;
        begin += c.length;
    }
    return text.substr(begin);
}

// A clock that reads earlier than `since` gives 0 rather than wrapping the unsigned difference to
// a huge duration.
std::uint64_t elapsed_ms(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

// Saturates: a count that wrapped to 0 would show the busiest session as idle.
void count_up(std::uint32_t& counter) {
    if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// agy names its events on the hook's command line, not in the payload, and
// reports a tool call only once it ran; that report stands for the call.
std::string agy_event_name(std::string_view header) {
    // Any other header gives an empty name, which matches no branch of apply_hook_event, so such
    // an event still creates the session and runs the common updates but nothing more.
    if (header == "SessionEnd") return "SessionEnd";
    if (header == "PostToolUse") return "PreToolUse";
    if (header == "SessionStart") return "SessionStart";
    if (header == "PreInvocation") return "UserPromptSubmit";
    if (header == "PostInvocation") return "Stop";
    return {};
}

// The named string fields win in the listed order; only then the first workspace path, and only
// when it is a string; an empty result leaves the session's cwd as it was.
std::string agy_cwd(const Json& payload) {
    if (auto cwd = first_string_field(payload,
                                      {"cwd", "workingDirectory", "working_directory", "projectDir", "project_dir"})) {
        return std::move(*cwd);
    }
    const Json* paths = json_member(payload, "workspacePaths");
    if (paths && paths->is_array() && !paths->empty() && paths->front().is_string()) {
        return paths->front().get_ref<const std::string&>();
    }
    return {};
}

// Because first_string_field treats an empty string as absent, a "tool_name" of "" still falls
// through to toolCall.
std::string agy_tool_name(const Json& payload) {
    if (auto name = first_string_field(payload, {"tool_name", "toolName"})) return std::move(*name);
    // A toolCall member decides even when it has no usable name.
    if (const Json* call = json_member(payload, "toolCall")) return json_str(*call, "name");
    if (const Json* tool = json_member(payload, "tool")) return json_str(*tool, "name");
    return {};
}

// Inputs are taken as they stand, of any JSON type; with none of them the normalized event carries
// null.
Json agy_tool_input(const Json& payload) {
    if (const Json* input = json_member(payload, "tool_input")) return *input;
    if (const Json* input = json_member(payload, "toolInput")) return *input;
    if (const Json* call = json_member(payload, "toolCall")) {
        if (const Json* args = json_member(*call, "args")) return *args;
    }
    return nullptr;
}

// The text of a tool call as the session and its log show it.
std::string tool_text(const std::string& tool_name, const Json& tool_input) {
    // The trim drops the space left behind when the summary is empty: "Bash " becomes "Bash".
    const std::string text = tool_name + " " + tool_summary(tool_name, tool_input);
    return std::string(trim_unicode_white_space(text));
}

std::string format_done(std::uint32_t tools, std::uint64_t ms) {
    const std::string count = std::to_string(tools);
    const std::string duration = duration_text(ms);
    return ui_is_english() ? "Done \u00B7 " + count + " tools \u00B7 " + duration
                           : "완료 \u00B7 도구 " + count + "회 \u00B7 " + duration;
}

// Puts the session into the waiting state with `message`, keeping the start
// of a wait that is already running.
void begin_wait(Session& session, std::string message, std::uint64_t now) {
    // A permission request at 1000 followed by a notification at 5000 leaves waitingSinceMs at
    // 1000, while the message becomes the notification's.
    if (session.status != SessionStatus::Waiting) session.waitingSinceMs = now;
    session.status = SessionStatus::Waiting;
    session.message = std::move(message);
}

void apply_common_updates(Session& session, const Json& payload, TerminalContext& term, AgentKind agent,
                          std::uint64_t now) {
    session.lastMs = now;
    // Every event that gets this far clears the end mark, so a later event undoes it.
    session.endedMs = 0;
    if (agent != AgentKind::Claude) {
        // Claude sessions take their model from the transcript instead.
        const std::string model = json_str(payload, "model");
        if (!model.empty()) session.model = shorten_text(model, kModelChars);
    }
    session.agent = agent;
    // Process ids 0 and 1 are no agent's; a new process must be found and
    // classified again by the reconciler.
    if (term.agentPid >= 2 && term.agentPid != session.rawPid) {
        session.rawPid = term.agentPid;
        session.pid = 0;
        // Resetting an "app" env lets the check further down classify the terminal again once
        // headers arrive; an "app" env is otherwise never reclassified.
        if (session.env.kind == "app") session.env = SessionEnv{};
    }
    if (std::string cwd = json_str(payload, "cwd"); !cwd.empty()) {
        // The project is the last path component of cwd, taken before cwd is moved into the
        // session.
        session.project = file_name_text(cwd);
        session.cwd = std::move(cwd);
    }
    if (std::string transcript = json_str(payload, "transcript_path"); !transcript.empty()) {
        session.transcript = std::move(transcript);
    }
    // A subagent may run under a mode of its own; the card shows the session's.
    std::string mode = json_str(payload, "permission_mode");
    // An empty permission_mode keeps the previous mode.
    if (!mode.empty() && json_str(payload, "agent_id").empty()) session.permissionMode = std::move(mode);
    // Only these headers say where the terminal is; a context without them
    // (an iTerm2 session id or a cmux workspace alone) would blank the card.
    if (!term.program.empty() || !term.tty.empty() || !term.bundleId.empty() || !term.cmuxSurface.empty()) {
        if (session.env.kind != "app") session.env = classify_terminal(term);
        // `term` is moved into the session; callers must not read it afterwards.
        session.term = std::move(term);
    }
}

void apply_prompt(Session& session, CoreState& core, const Json& payload, std::uint64_t now) {
    // A task-notification prompt still starts a turn and clears the message, but keeps the
    // previous prompt on the card.
    session.status = SessionStatus::Working;
    session.turnStartedMs = now;
    session.message.clear();
    const std::string raw = json_str(payload, "prompt");
    // `text` views `raw`, which lives to the end of this function.
    const std::string_view text = strip_system_reminders(raw);
    if (text.starts_with(kTaskNotification)) {
        push_log(session, core.logCounter, now, "main", "", "resume",
                 localized("Background task result received", "백그라운드 작업 결과 수신"));
        return;
    }
    session.prompt = shorten_text(text, kPromptChars);
    push_log(session, core.logCounter, now, "main", "", "prompt", session.prompt);
}

void apply_tool_use(Session& session, CoreState& core, const Json& payload, const std::string& sid,
                    const std::string& aid, const std::string& atype, std::uint64_t now) {
    const std::string tool_name = json_str(payload, "tool_name");
    const Json& input = json_member_or_null(payload, "tool_input");
    const std::string text = tool_text(tool_name, input);

    // A subagent's tool calls count on the subagent only; the session's status, message and turn
    // start are left as they are.
    if (!aid.empty()) {
        Subagent& sub = find_or_add_subagent(session, core, aid, atype, now);
        count_up(sub.tools);
        sub.lastTool = text;
        push_tick(sub.ticks, now);
        // Copied: push_log cannot move the subagent list, but the type must
        // outlive any later change of it.
        const std::string actor = sub.agentType;
        push_log(session, core.logCounter, now, actor, aid, "tool", text);
        return;
    }

    count_up(session.tools);
    session.lastTool = text;
    push_tick(session.ticks, now);
    push_log(session, core.logCounter, now, "main", "", "tool", text);
    // A turn already running keeps its start; turnStartedMs is 0 only between a Stop and the next
    // prompt or tool call.
    if (session.status != SessionStatus::Working) {
        session.status = SessionStatus::Working;
        if (session.turnStartedMs == 0) session.turnStartedMs = now;
    }
    session.message.clear();
    // Spawning tools queue a pending spawn keyed by the session id, with "general-purpose" when no
    // type is given; SessionEnd discards the session's pending spawns.
    if (tool_name == "Task" || tool_name == "Agent") {
        std::string type = json_str(input, "subagent_type");
        if (type.empty()) type = "general-purpose";
        push_pending_spawn(
            core, PendingSpawn{sid, std::move(type), shorten_text(json_str(input, "description"), kDescriptionChars)});
    }
}

void apply_subagent_start(Session& session, CoreState& core, const std::string& aid, const std::string& atype,
                          std::uint64_t now) {
    Subagent& sub = find_or_add_subagent(session, core, aid, atype, now);
    // A repeated start resets startedMs, so the done text later measures from the latest start.
    sub.status = SubagentStatus::Running;
    sub.startedMs = now;
    const std::string actor = sub.agentType;
    const std::string text = std::string(localized("Started ", "시작 ")) + sub.description;
    push_log(session, core.logCounter, now, actor, aid, "spawn", text);
}

void apply_subagent_stop(Session& session, CoreState& core, const std::string& aid, const std::string& atype,
                         std::uint64_t now) {
    // Looked up without adding, so that an unknown id can be judged before it takes a place in the
    // list.
    const auto known = std::find_if(session.subagents.begin(), session.subagents.end(),
                                    [&](const Subagent& s) { return s.id == aid; });
    Subagent* sub = nullptr;
    if (known != session.subagents.end()) {
        // The id is known, so this only finds it; a placeholder is removed and nothing is logged.
        sub = &find_or_add_subagent(session, core, aid, atype, now);
        if (subagent_is_placeholder(*sub, now)) {
            remove_subagent(session, aid);
            return;
        }
    } else {
        // Judged before it joins the list: a placeholder that was appended and
        // removed again would already have pushed out the oldest real subagent
        // of a full list.
        Subagent fresh = new_subagent(session, core, aid, atype, now);
        if (subagent_is_placeholder(fresh, now)) return;
        sub = &add_subagent(session, std::move(fresh));
    }
    sub->status = SubagentStatus::Done;
    sub->endedMs = now;
    const std::string actor = sub->agentType;
    const std::string text = format_done(sub->tools, elapsed_ms(now, sub->startedMs));
    push_log(session, core.logCounter, now, actor, aid, "done", text);
}

std::optional<NotificationRequest> apply_stop(Session& session, CoreState& core, const std::string& sid,
                                              std::uint64_t now) {
    // Seconds are rounded down: a turn of 59 900 ms gives 59, which stays below a threshold of 60.
    // With no turn running, secs is 0.
    const std::uint64_t secs = session.turnStartedMs == 0 ? 0 : elapsed_ms(now, session.turnStartedMs) / 1000;
    session.status = SessionStatus::Idle;
    session.turnStartedMs = 0;
    push_log(session, core.logCounter, now, "main", "", "stop",
             std::string(localized("Turn ended \u00B7 ", "턴 종료 \u00B7 ")) + duration_text(secs * 1000));
    // A threshold of 0 lets every main Stop notify, even one with no turn running.
    if (secs < core.finishedThresholdSecs) return std::nullopt;
    return NotificationRequest{NotificationRequest::Kind::Finished, sid, session.project, {}, secs};
}

}  // namespace

// Keys are tried in order and empty strings count as missing; nullopt when no key gives a
// non-empty string.
std::optional<std::string> first_string_field(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        std::string value = json_str(object, key);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// Builds an object with the same fields a Claude payload carries, so the rest of apply_hook_event
// reads both alike; every field is present, an empty string when nothing was found, and an empty
// session_id makes the event be dropped.
Json normalize_agy_event(const Json& payload, const TerminalContext& context) {
    Json out = Json::object();
    out["hook_event_name"] = agy_event_name(context.agentEvent);
    out["session_id"] = first_string_field(payload, {"session_id", "sessionId", "session", "thread_id", "threadId",
                                                     "conversation_id", "conversationId"})
                            .value_or("");
    out["cwd"] = agy_cwd(payload);
    out["prompt"] =
        first_string_field(payload, {"prompt", "user_prompt", "userPrompt", "initialPrompt", "lastUserInput"})
            .value_or("");
    out["model"] = first_string_field(payload, {"model", "modelName"}).value_or("");
    out["transcript_path"] = first_string_field(payload, {"transcript_path", "transcriptPath"}).value_or("");
    out["tool_name"] = agy_tool_name(payload);
    out["tool_input"] = agy_tool_input(payload);
    return out;
}

// Example: "  <system-reminder>a</system-reminder>\n hi " gives "hi ", still with its trailing
// space.
std::string_view strip_system_reminders(std::string_view raw) {
    // Views only move forward here, never copies, and each search starts where
    // the last one ended, so a prompt of millions of reminders is read once.
    // Trailing white space is left alone: it cannot hold a reminder, and every
    // use of the result trims it anyway. No "</" can start inside the opening
    // tag, so the search for the closing one may skip it.
    std::string_view p = trim_leading_white_space(raw);
    while (p.starts_with(kReminderOpen)) {
        const std::size_t close = p.find(kReminderClose, kReminderOpen.size());
        // An unclosed reminder returns all of `raw`, leading white space included.
        if (close == std::string_view::npos) return raw;
        p = trim_leading_white_space(p.substr(close + kReminderClose.size()));
    }
    // A prompt made only of reminders returns `raw` rather than an empty prompt.
    return p.empty() ? raw : p;
}

std::optional<NotificationRequest> apply_hook_event(CoreState& core, const Json& payload, TerminalContext term,
                                                    std::uint64_t now) {
    const AgentKind agent = agent_kind(term.agent);
    // Declared at function scope so that `body` may point at it until the end.
    Json normalized;
    const Json* body = &payload;
    if (agent == AgentKind::Agy) {
        normalized = normalize_agy_event(payload, term);
        body = &normalized;
    }

    const std::string sid = json_str(*body, "session_id");
    // Events without a session id are ignored, SessionEnd included.
    if (sid.empty()) return std::nullopt;
    const std::string event = json_str(*body, "hook_event_name");

    if (event == "SessionEnd") {
        // An unknown sid here creates nothing, and seenAgents is not updated for a SessionEnd.
        core.sessions.erase(sid);
        std::erase_if(core.pendingSpawns, [&](const PendingSpawn& p) { return p.sessionId == sid; });
        return std::nullopt;
    }

    // The caller can compare the size of this set before and after to learn that a new agent kind
    // posted.
    core.seenAgents.insert(agent);
    auto it = core.sessions.find(sid);
    // Any other event, even one with an unknown name, creates the session on first sight.
    if (it == core.sessions.end()) it = core.sessions.emplace(sid, make_session(sid, now)).first;
    Session& session = it->second;

    apply_common_updates(session, *body, term, agent, now);

    const std::string aid = json_str(*body, "agent_id");
    const std::string atype = json_str(*body, "agent_type");
    // An event without agent_id comes from the main agent rather than a subagent.
    const bool main = aid.empty();

    if (event == "UserPromptSubmit") {
        apply_prompt(session, core, *body, now);
    } else if (event == "PreToolUse") {
        apply_tool_use(session, core, *body, sid, aid, atype, now);
    } else if (event == "PostToolUse") {
        // Only a waiting main agent resumes; agy events never reach this branch, since their
        // PostToolUse is renamed PreToolUse.
        if (main && session.status == SessionStatus::Waiting) {
            session.status = SessionStatus::Working;
            session.message.clear();
            push_log(session, core.logCounter, now, "main", "", "resume",
                     localized("Confirmed, carrying on", "확인 완료, 계속 진행"));
        }
    } else if (event == "PermissionRequest") {
        // Permission requests from subagents are ignored; only the main agent puts the session
        // into waiting.
        if (main) {
            const std::string tool_name = json_str(*body, "tool_name");
            const Json& input = json_member_or_null(*body, "tool_input");
            const std::string text = std::string(localized("Permission:", "권한 확인:")) + " " + tool_name + " " +
                                     tool_summary(tool_name, input);
            begin_wait(session, shorten_text(text, kMessageChars), now);
            push_log(session, core.logCounter, now, "main", "", "wait", session.message);
        }
    } else if (event == "Notification") {
        // An idle session's notification changes nothing and asks for no desktop notification; a
        // working one without a message waits with the default text.
        if (session.status != SessionStatus::Idle) {
            std::string message = json_str(*body, "message");
            if (message.empty()) message = "Claude needs your input";
            begin_wait(session, shorten_text(message, kMessageChars), now);
            push_log(session, core.logCounter, now, "main", "", "wait", session.message);
            return NotificationRequest{NotificationRequest::Kind::NeedsYou, sid, session.project, session.message, 0};
        }
    } else if (event == "Stop") {
        // A subagent's Stop does nothing; it neither ends the turn nor notifies.
        if (main) return apply_stop(session, core, sid, now);
    } else if (event == "SessionStart") {
        // A waiting session becomes idle here; only a working one keeps its status.
        if (session.status != SessionStatus::Working) session.status = SessionStatus::Idle;
    } else if (event == "SubagentStart") {
        apply_subagent_start(session, core, aid, atype, now);
    } else if (event == "SubagentStop") {
        apply_subagent_stop(session, core, aid, atype, now);
    }
    return std::nullopt;
}

}  // namespace perivo
