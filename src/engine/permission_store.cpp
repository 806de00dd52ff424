/*
 * Holds permission requests until the panel decides, shows them to the pages, and lets them go
 * when no answer can or need come. Each held request keeps a DecisionSender whose paired
 * DecisionReceiver sits with the holding thread, and the two share one mutex-guarded queue. The
 * pages get the unanswered requests as views sorted by creation time, published with a generation
 * number so that a stale list never replaces a newer one. Releases send Terminal through
 * resolve_permissions. They happen when a session ends, an agent process disappears, the agent's
 * terminal shows the answer, or a panel answer finds its agent gone. Process checks run with no
 * lock held, so every release filters the store again under the lock.
 */
#include "engine/permission_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/process_list.hpp"
#include "engine/text_helpers.hpp"
#include "engine/engine.hpp"
#include "base/debug_log.hpp"

namespace perivo {

namespace {

// Pairs each Decision kind with its wire name and its debug-log name. decision_debug_text uses its
// lookup result without checking for end, so every Kind must appear in kKinds.
struct KindName {
    Decision::Kind kind;
    std::string_view wire;   // "kind" in the page's JSON
    std::string_view debug;  // the variant's name in the debug log
};

// Both directions search this table linearly, so the order of its rows only affects lookup speed.
constexpr std::array<KindName, 6> kKinds = {{
    {Decision::Kind::Allow, "allow", "Allow"},
    {Decision::Kind::AllowAlways, "allowAlways", "AllowAlways"},
    {Decision::Kind::Deny, "deny", "Deny"},
    {Decision::Kind::Terminal, "terminal", "Terminal"},
    {Decision::Kind::Skip, "skip", "Skip"},
    {Decision::Kind::Answer, "answer", "Answer"},
}};

// Gives decode errors one shape; for example, a number for `kind` yields "invalid type: number,
// expected a string for `kind`".
std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + std::string(found.type_name()) + ", expected " + std::string(expected);
}

// Escapes only double quotes and backslashes; a"b becomes "a\"b", and newlines or other control
// bytes pass through unchanged.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// std::erase removes every match, so duplicate entries for one id are cleared in a single pass.
void remove_answered(PermissionStore& store, std::string_view id) { std::erase(store.answeredIds, id); }

// A linear search, whose cost grows with the number of answered requests that their threads have
// not yet collected.
bool is_answered(const std::vector<std::string>& answeredIds, std::string_view id) {
    return std::find(answeredIds.begin(), answeredIds.end(), id) != answeredIds.end();
}

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned, never float

// Both unsigned values compare directly. Otherwise both are converted to signed first. For
// example, unsigned 18446744073709551615 and signed -1 come out unequal, because the conversion
// refuses the unsigned value instead of wrapping it to -1.
bool integers_equal(const Json& a, const Json& b) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // At least one is signed, so the parser found it negative (non-negative
    // numbers are read as unsigned); compare as signed when both fit.
    const auto as_signed = [](const Json& v, std::int64_t& out) {
        if (v.is_number_unsigned()) {
            const std::uint64_t u = v.get<std::uint64_t>();
            // Values above INT64_MAX cannot equal any signed value, so the conversion fails rather
            // than overflowing.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
            out = static_cast<std::int64_t>(u);
            return true;
        }
        out = v.get<std::int64_t>();
        return true;
    };
    std::int64_t x = 0;
    std::int64_t y = 0;
    return as_signed(a, x) && as_signed(b, y) && x == y;
}

}  // namespace

// --- Decision -------------------------------------------------------------------

Result<Decision, Error> decode_decision(const Json& value) {
    if (!value.is_object()) return fail(Error::invalid(invalid_type(value, "an object")));
    const Json* kind = json_member(value, "kind");
    if (kind == nullptr) return fail(Error::invalid("missing field `kind`"));
    if (!kind->is_string()) return fail(Error::invalid(invalid_type(*kind, "a string for `kind`")));
    const std::string& name = kind->get_ref<const std::string&>();
    // The match against the wire names is exact and case-sensitive, so "Allow" is rejected.
    const auto known = std::find_if(kKinds.begin(), kKinds.end(), [&](const KindName& k) { return k.wire == name; });
    if (known == kKinds.end()) {
        return fail(Error::invalid("unknown variant `" + name +
                                   "`, expected one of `allow`, `allowAlways`, `deny`, `terminal`, `skip`, `answer`"));
    }
    Decision decision;
    decision.kind = known->kind;
    // Only AllowAlways and Answer read extra members; for every other kind, `index` and `answers`
    // are ignored even when present.
    if (decision.kind == Decision::Kind::AllowAlways) {
        const Json* index = json_member(value, "index");
        if (index == nullptr) return fail(Error::invalid("missing field `index`"));
        // A negative integer gets "invalid value" and any other type gets "invalid type". For
        // example, -1 yields "invalid value: number -1, expected a non-negative 64-bit integer for
        // `index`".
        if (!index->is_number_unsigned()) {
            return fail(Error::invalid(std::string(index->is_number_integer() ? "invalid value: " : "invalid type: ") +
                                       std::string(index->type_name()) + " " + to_compact(*index) +
                                       ", expected a non-negative 64-bit integer for `index`"));
        }
        decision.index = index->get<std::uint64_t>();
    } else if (decision.kind == Decision::Kind::Answer) {
        const Json* answers = json_member(value, "answers");
        if (answers == nullptr) return fail(Error::invalid("missing field `answers`"));
        if (!answers->is_object())
            return fail(Error::invalid(invalid_type(*answers, "an object of strings for `answers`")));
        // An empty `answers` object is accepted and gives an empty map. A single non-string answer
        // rejects the whole decision.
        for (const auto& [question, answer] : answers->items()) {
            if (!answer.is_string()) {
                return fail(
                    Error::invalid(invalid_type(answer, "a string for the answer to " + debug_quoted(question))));
            }
            decision.answers.emplace(question, answer.get<std::string>());
        }
    }
    return decision;
}

// For example, AllowAlways with index 2 gives AllowAlways(2), and Answer with {"Q":"A"} gives
// Answer({"Q": "A"}). Pairs come in the std::map's key order.
std::string decision_debug_text(const Decision& decision) {
    const auto named =
        std::find_if(kKinds.begin(), kKinds.end(), [&](const KindName& k) { return k.kind == decision.kind; });
    std::string out(named->debug);
    if (decision.kind == Decision::Kind::AllowAlways) {
        out += "(" + std::to_string(decision.index) + ")";
    } else if (decision.kind == Decision::Kind::Answer) {
        out += "({";
        bool first = true;
        for (const auto& [question, answer] : decision.answers) {
            if (!first) out += ", ";
            first = false;
            out += debug_quoted(question) + ": " + debug_quoted(answer);
        }
        out += "})";
    }
    return out;
}

// --- Channel --------------------------------------------------------------------

DecisionSender& DecisionSender::operator=(DecisionSender&& other) noexcept {
    // The self-move guard keeps the channel from being closed and then lost. close() runs first so
    // that the old receiver sees sender_gone before the queue pointer is replaced.
    if (this != &other) {
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

// Returns false for a moved-from or closed sender, or once the receiver's destructor has run.
// notify_one is enough because each queue has a single receiver.
bool DecisionSender::send(Decision decision) {
    if (!queue_) return false;
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->queue.push_back(std::move(decision));
    queue_->ready.notify_one();
    return true;
}

// Sets the flag under the mutex so the receiver's wait predicate sees it, then notifies. reset
// makes a second close, for example from the destructor, a no-op.
void DecisionSender::close() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->sender_gone = true;
    }
    queue_->ready.notify_one();
    queue_.reset();
}

// Marks the receiver gone so that later sends return false. answer_permission relies on this to
// report an answer as undelivered.
DecisionReceiver::~DecisionReceiver() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
}

// The predicate form absorbs spurious wakeups. Because emptiness is checked and not the flag, a
// decision queued before close() is still returned. The end must not be a moved-from receiver,
// since queue_ is used unchecked.
std::optional<Decision> DecisionReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait_until(lock, deadline, [&] { return !queue_->queue.empty() || queue_->sender_gone; });
    if (queue_->queue.empty()) return std::nullopt;
    Decision first = std::move(queue_->queue.front());
    queue_->queue.pop_front();
    return first;
}

std::optional<Decision> DecisionReceiver::try_receive() {
    std::lock_guard lock(queue_->mutex);
    if (queue_->queue.empty()) return std::nullopt;
    Decision first = std::move(queue_->queue.front());
    queue_->queue.pop_front();
    return first;
}

// Both ends hold the same shared queue, which lives until both ends are destroyed.
std::pair<DecisionSender, DecisionReceiver> make_decision_channel() {
    auto queue = std::make_shared<detail::DecisionQueue>();
    return {DecisionSender(queue), DecisionReceiver(queue)};
}

// --- Views ----------------------------------------------------------------------

std::vector<PermissionView> permission_views(const PermissionStore& store) {
    // stable_sort keeps the map's id order among requests created in the same millisecond.
    std::vector<PermissionView> views;
    views.reserve(store.requests.size());
    for (const auto& [id, request] : store.requests) {
        if (!is_answered(store.answeredIds, id)) views.push_back(request.view);
    }
    std::stable_sort(views.begin(), views.end(),
                     [](const PermissionView& a, const PermissionView& b) { return a.createdMs < b.createdMs; });
    return views;
}

std::string permission_views_json(const std::vector<PermissionView>& views) {
    // OrderedJson keeps insertion order, so keys are written in the order assigned here.
    OrderedJson list = OrderedJson::array();
    for (const PermissionView& v : views) {
        OrderedJson options = OrderedJson::array();
        for (const PermissionOption& o : v.options) {
            OrderedJson option = OrderedJson::object();
            option["index"] = o.index;
            option["label"] = o.label;
            option["scope"] = o.scope;
            options.push_back(std::move(option));
        }
        OrderedJson view = OrderedJson::object();
        view["id"] = v.id;
        view["sessionId"] = v.sessionId;
        view["agentId"] = v.agentId;
        view["tool"] = v.tool;
        view["summary"] = v.summary;
        view["detail"] = v.detail;
        view["truncated"] = v.truncated;
        // Converted from the sorted model, so its objects keep sorted keys.
        view["questions"] = OrderedJson(v.questions);
        view["options"] = std::move(options);
        view["createdMs"] = v.createdMs;
        view["expiresMs"] = v.expiresMs;
        list.push_back(std::move(view));
    }
    return to_compact(list);
}

void emit_permissions(Engine& engine) {
    try {
        // Demo mode publishes nothing, not even an empty list.
        if (engine.host.demo_mode()) return;
        std::vector<PermissionView> views;
        std::uint64_t generation = 0;
        {
            auto store = engine.permissions->lock();
            views = permission_views(*store);
            // Taken under the store lock, so generations follow the store's changes.
            generation = ++engine.permissions_order.taken;
        }
        const std::string text = permission_views_json(views);
        // This mutex makes the compare-and-publish step atomic, so `sent` only grows. For example,
        // if generation 6 is published before 5, then 5 is dropped. The JSON is built outside both
        // locks.
        std::lock_guard<std::mutex> order(engine.permissions_order.mutex);
        if (generation < engine.permissions_order.sent) return;  // a newer list is already out
        engine.permissions_order.sent = generation;
        engine.host.publish_permissions(text);
    } catch (...) {
        log_caught("permission_store");
        // Not seen this time; the next change sends the whole list again.
    }
}

// --- Releases and answers -------------------------------------------------------

std::size_t resolve_permissions(PermissionStore& store, const std::vector<std::string>& ids) {
    std::size_t released = 0;
    for (const std::string& id : ids) {
        // extract takes the record out of the map. The send result is ignored because the holding
        // thread may already be gone. A duplicate id in `ids` finds nothing the second time and is
        // counted once.
        if (auto node = store.requests.extract(id)) {
            (void)node.mapped().answerSender.send(Decision::terminal());
            ++released;
        }  // the record and its sender are dropped here
        // Runs for ids not held as well, so stale entries never outlive their requests.
        remove_answered(store, id);
    }
    return released;
}

void release_all_permissions(PermissionStore& store) {
    // Ids are copied first because resolve_permissions erases map entries, which would invalidate
    // a loop over the map.
    std::vector<std::string> ids;
    ids.reserve(store.requests.size());
    for (const auto& [id, request] : store.requests) ids.push_back(id);
    (void)resolve_permissions(store, ids);
}

std::vector<UnansweredRequest> unanswered_requests(const PermissionStore& store) {
    std::vector<UnansweredRequest> found;
    for (const auto& [id, request] : store.requests) {
        // Ids and session ids are copied so the caller can check the sessions after dropping the
        // store lock.
        if (!is_answered(store.answeredIds, id)) found.push_back({id, request.view.sessionId});
    }
    return found;
}

std::size_t release_unanswered(PermissionStore& store, const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
        // Ids no longer held pass this filter, but resolve_permissions finds nothing for them, so
        // they are not counted.
        if (!is_answered(store.answeredIds, id)) kept.push_back(id);
    }
    return resolve_permissions(store, kept);
}

namespace {

// The agent process a request was asked by, as it was when the request was held.
struct AskingAgent {
    std::uint32_t pid = 0;
    // Empty when the start time was unknown; process_gone then reports gone only when the pid has
    // vanished, not when it has been reused.
    std::optional<std::uint64_t> start;

    // Reads /proc: never under a lock.
    bool gone() const { return process_gone(pid, start); }
};

// The pid and start are copied so the process check can run after the store lock is released.
AskingAgent asker_of(const PendingPermission& request) { return {request.agentPid, request.agentStart}; }

// Lets those of `ids` still held and unanswered go, and tells the pages when
// any went. Call with no lock held.
void release_and_tell(Engine& engine, const std::vector<std::string>& ids) {
    // The store is filtered again under the lock because requests may have been answered or
    // released since the ids were gathered. The list is published only after the lock is released,
    // since emit_permissions takes it.
    if (ids.empty()) return;
    std::size_t released = 0;
    {
        auto store = engine.permissions->lock();
        released = release_unanswered(*store, ids);
    }
    if (released > 0) emit_permissions(engine);
}

}  // namespace

void release_requests_of_ended_sessions(Engine& engine) {
    // The store and core locks are never held together: the requests are snapshotted, the sessions
    // are checked, and then the store is locked again to release.
    std::vector<UnansweredRequest> held;
    {
        auto store = engine.permissions->lock();
        if (store->requests.empty()) return;
        held = unanswered_requests(*store);
    }
    std::vector<std::string> orphaned;
    {
        auto core = engine.core->lock();
        for (const UnansweredRequest& r : held) {
            // A request without a session id never had a session to end.
            if (r.sessionId.empty()) continue;
            const auto found = core->sessions.find(r.sessionId);
            // An orphaned request's session is missing from the table or has a non-zero endedMs.
            if (found == core->sessions.end() || found->second.endedMs != 0) orphaned.push_back(r.id);
        }
    }
    release_and_tell(engine, orphaned);
}

void release_requests_of_gone_agents(Engine& engine) {
    std::vector<std::pair<std::string, AskingAgent>> askers;
    {
        auto store = engine.permissions->lock();
        for (const auto& [id, request] : store->requests) {
            // Pids below 2 are skipped because process_gone never reports them as gone.
            if (request.agentPid >= 2 && !is_answered(store->answeredIds, id)) askers.emplace_back(id, asker_of(request));
        }
    }
    std::vector<std::string> gone;
    for (const auto& [id, agent] : askers) {
        if (agent.gone()) gone.push_back(id);
    }
    release_and_tell(engine, gone);
}

bool answer_permission(Guarded<PermissionStore>& permissions, const std::string& id, Decision decision) {
    // Built before `decision` is moved into the channel.
    const std::string debug = decision_debug_text(decision);
    std::optional<AskingAgent> agent;
    {
        auto store = permissions.lock();
        const auto it = store->requests.find(id);
        // No agent is recorded when the request is not held or was already answered; nothing is
        // then sent and false is returned.
        if (it != store->requests.end() && !is_answered(store->answeredIds, id)) {
            agent = asker_of(it->second);
        }
    }
    // Looked at with no lock held. A killed agent's hook script can still
    // hold the connection for a while: the answer would reach nobody.
    const bool agent_gone = agent && agent->gone();
    bool delivered = false;
    if (agent_gone) {
        // Releasing sends Terminal, so the holding thread ends at once instead of waiting out its
        // hold.
        auto store = permissions.lock();
        (void)release_unanswered(*store, {id});
    } else if (agent) {
        auto store = permissions.lock();
        // Checked again because the request may have been answered or released between the two
        // locks. The id is marked answered only after a successful send, so a gone receiver leaves
        // it unmarked.
        if (!is_answered(store->answeredIds, id)) {
            const auto it = store->requests.find(id);
            if (it != store->requests.end() && it->second.answerSender.send(std::move(decision))) {
                store->answeredIds.push_back(id);
                delivered = true;
            }
        }
    }
    debug_log("answer", Json{{"decision", debug}, {"id", id}, {"ok", delivered}});
    return delivered;
}

// --- Answered in the terminal ---------------------------------------------------

bool json_strict_equal(const Json& a, const Json& b, std::size_t depth) {
    // Integers are handled before the type check because signed and unsigned numbers have
    // different nlohmann types. For example, 5 and 5u are equal, while 1 and 1.0 reach the type
    // check and differ.
    if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::number_float:
            // NaN compares unequal to everything here, itself included.
            return a.get<double>() == b.get<double>();
        case Json::value_t::array: {
            // Each container level uses up one unit of depth, so at depth 0 even two empty arrays
            // compare unequal.
            if (depth == 0 || a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_strict_equal(a[i], b[i], depth - 1)) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            // Equal sizes plus every key of `a` being found in `b` means the key sets are the
            // same.
            if (depth == 0 || a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto other = b.find(it.key());
                if (other == b.end() || !json_strict_equal(it.value(), *other, depth - 1)) return false;
            }
            return true;
        }
        default:
            // null, bool, string and binary: nlohmann's own comparison is exact for these.
            return a == b;
    }
}

bool tool_input_matches(const Json& held, const Json& event) {
    if (held.is_object() && event.is_object()) {
        // An empty held object would match every event, so it never matches.
        if (held.empty()) return false;
        for (auto it = held.begin(); it != held.end(); ++it) {
            const auto other = event.find(it.key());
            // The top-level object uses one level, hence kJsonMaxDepth - 1 for its values. Extra
            // keys in the event are allowed.
            if (other == event.end() || !json_strict_equal(it.value(), *other, kJsonMaxDepth - 1)) return false;
        }
        return true;
    }
    // An object against a non-object reaches here and differs by type.
    return !held.is_null() && json_strict_equal(held, event);
}

bool event_answers_permission(const HookEventFacts& event, const std::vector<std::string>& answeredIds,
                              const std::string& id, const PendingPermission& request) {
    if (event.sessionId != request.view.sessionId) return false;
    if (is_answered(answeredIds, id)) return false;
    const std::string& name = event.eventName;
    // These events end the main agent's turn only when they carry no agent id. Such an event
    // releases every unanswered request in the session, subagents' requests included.
    if (name == "Stop" || name == "SessionEnd" || name == "UserPromptSubmit") return event.agentId.empty();
    if (name == "PostToolUse" || name == "PostToolUseFailure") {
        if (event.agentId != request.view.agentId) return false;
        if (json_str(event.payload, "tool_name") != request.view.tool) return false;
        // A missing tool_input becomes null, which matches only a held non-object value.
        return tool_input_matches(request.toolInput, json_member_or_null(event.payload, "tool_input"));
    }
    return false;
}

std::size_t release_permissions_answered_by(PermissionStore& store, const Json& payload) {
    std::string session_id = json_str(payload, "session_id");
    // Without a session id no request can match, so the store is not scanned.
    if (session_id.empty()) return 0;
    // HookEventFacts keeps the payload by reference, which is valid only while `payload` lives.
    const HookEventFacts event{std::move(session_id), json_str(payload, "hook_event_name"),
                               json_str(payload, "agent_id"), payload};
    // Ids are collected first because resolve_permissions erases entries from the map being
    // scanned.
    std::vector<std::string> ids;
    for (const auto& [id, request] : store.requests) {
        if (event_answers_permission(event, store.answeredIds, id, request)) ids.push_back(id);
    }
    return resolve_permissions(store, ids);
}

}  // namespace perivo
