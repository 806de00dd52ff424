// The permission requests held for an answer from the panel: the store, what
// the pages see of it, the panel's answer (`Decision`) and the ways a held
// request is let go without one (answered in the terminal, approval turned
// off, demo mode turned on).
//
// Each held request has a thread waiting on its own channel for exactly one
// Decision; everything here either puts a Decision on that channel or reads
// the store. Functions taking a `PermissionStore&` expect the caller to hold
// the store lock; the others take it themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/protocol.hpp"
#include "base/result.hpp"

namespace perivo {

struct Engine;

// The panel's answer to a held request. Read from the page's JSON, never
// written as JSON. A time-out and every release deliver Terminal.
struct Decision {
    enum class Kind { Allow, AllowAlways, Deny, Terminal, Skip, Answer };
    Kind kind = Kind::Terminal;
    std::uint64_t index = 0;                     // AllowAlways: the option's index
    std::map<std::string, std::string> answers;  // Answer: question text to answer text

    static Decision terminal() { return {}; }
    bool operator==(const Decision&) const = default;
};

// Reads the page's "decision" value: an object whose "kind" is one of
// "allow", "allowAlways" (with "index"), "deny", "terminal", "skip", "answer"
// (with "answers"). Other members are ignored. The error says what is wrong.
Result<Decision, Error> decode_decision(const Json& value);

// One line naming the variant, for the "answer" debug-log line.
std::string decision_debug_text(const Decision& decision);

// --- The answer channel ---------------------------------------------------------

namespace detail {
struct DecisionQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Decision> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

// The sending end: kept in the store with its request. Sending never blocks,
// so it may happen under the store lock. Dropping it closes the channel.
class DecisionSender {
public:
    DecisionSender() = default;
    explicit DecisionSender(std::shared_ptr<detail::DecisionQueue> queue) : queue_(std::move(queue)) {}
    DecisionSender(DecisionSender&& other) noexcept = default;
    DecisionSender& operator=(DecisionSender&& other) noexcept;
    ~DecisionSender() { close(); }

    // False when the receiving end is gone; the decision is then dropped.
    bool send(Decision decision);
    void close();

private:
    std::shared_ptr<detail::DecisionQueue> queue_;
};

// The receiving end: kept by the thread that holds the request.
class DecisionReceiver {
public:
    explicit DecisionReceiver(std::shared_ptr<detail::DecisionQueue> queue) : queue_(std::move(queue)) {}
    DecisionReceiver(DecisionReceiver&&) noexcept = default;
    DecisionReceiver& operator=(DecisionReceiver&&) = delete;
    ~DecisionReceiver();

    // The first decision queued, waiting until `deadline` at most; none on
    // time-out, or when the sender is gone and nothing is queued.
    std::optional<Decision> receive_until(std::chrono::steady_clock::time_point deadline);
    // A queued decision, without waiting.
    std::optional<Decision> try_receive();

private:
    std::shared_ptr<detail::DecisionQueue> queue_;
};

std::pair<DecisionSender, DecisionReceiver> make_decision_channel();

// --- The store ------------------------------------------------------------------

// One allow-always choice: the suggestion at `index` of the request's
// "permission_suggestions", what it allows and where it is stored.
struct PermissionOption {
    std::uint64_t index = 0;
    std::string label{};
    std::string scope{};

    bool operator==(const PermissionOption&) const = default;
};

// What the pages see of a held request. Field order is the JSON order.
struct PermissionView {
    std::string id{};         // "p{createdMs}-{counter}"
    std::string sessionId{};  // "session_id" of the request
    std::string agentId{};    // "agent_id"; empty for the main agent
    std::string tool{};       // "tool_name"
    std::string summary{};    // tool_summary of the call
    std::string detail{};     // at most DETAIL_MAX_CHARS characters
    bool truncated = false;   // the detail was cut: no allow is accepted
    Json questions{};         // AskUserQuestion: the input's "questions"; else null
    std::vector<PermissionOption> options{};
    std::uint64_t createdMs = 0;
    std::uint64_t expiresMs = 0;  // createdMs + the hold
};

struct PendingPermission {
    PermissionView view;
    Json toolInput{};    // the request's "tool_input"; null when absent
    Json suggestions{};  // its "permission_suggestions"; null when absent
    DecisionSender answerSender;
    // The agent process that asked ("X-Agent-Pid"; 0 when not told) and its
    // start time when the request was held: an answer is never reported as
    // delivered to an agent that has gone.
    std::uint32_t agentPid = 0;
    std::optional<std::uint64_t> agentStart{};
};

struct PermissionStore {
    // Ids a Decision was delivered to whose holding thread has not yet taken
    // the request out. Every id here belongs to a request in `requests`.
    std::vector<std::string> answeredIds;
    std::map<std::string, PendingPermission, std::less<>> requests;
    std::uint64_t counter = 0;  // makes ids unique; never reset
};

// The held requests not yet answered, oldest first (equal times in the
// map's order).
std::vector<PermissionView> permission_views(const PermissionStore& store);

// Compact JSON array of the views, keys in field order; "[]" when empty.
std::string permission_views_json(const std::vector<PermissionView>& views);

// Sends the current views to every page as "permissions"; nothing in demo
// mode. Takes the store lock; call with no lock held. Racing calls reach the
// pages in store order: a stale list is dropped.
void emit_permissions(Engine& engine);

// Releases the listed requests with Terminal and takes every copy of each id
// out of answeredIds (also for ids not held). Returns how many were held.
std::size_t resolve_permissions(PermissionStore& store, const std::vector<std::string>& ids);

// Releases every held request, answered ones included.
void release_all_permissions(PermissionStore& store);

// A held request not yet answered, and the session it was asked for.
struct UnansweredRequest {
    std::string id;
    std::string sessionId;
};
std::vector<UnansweredRequest> unanswered_requests(const PermissionStore& store);

// Releases those of `ids` that are still held and not yet answered; an
// answered one is left to its holding thread, which has the panel's answer
// already. Returns how many were released.
std::size_t release_unanswered(PermissionStore& store, const std::vector<std::string>& ids);

// Lets every held, unanswered request go to the terminal whose session has
// ended or left the table (its agent exited, SessionEnd, dismissed): no agent
// is there to take the panel's answer, so the hook gets its empty reply at
// once and the pages get the list without it. Takes the store and session
// locks one at a time; call with no lock held.
void release_requests_of_ended_sessions(Engine& engine);

// Lets every held, unanswered request go to the terminal whose agent process
// has gone, also one without a session id, which no session end can match.
// Takes the store lock; call with no lock held.
void release_requests_of_gone_agents(Engine& engine);

// Delivers the panel's decision to the held request `id`. False when the
// request was already answered, is not held (never, released or finished),
// or its thread has gone; also when its agent process has gone, which no
// answer can reach: the request is then released. Takes the store lock;
// writes the "answer" line.
bool answer_permission(Guarded<PermissionStore>& store, const std::string& id, Decision decision);

// --- Answered in the terminal ---------------------------------------------------

// A hook event, read from its raw payload before any agent-specific rewriting.
struct HookEventFacts {
    std::string sessionId;
    std::string eventName;
    std::string agentId;
    const Json& payload;
};

// Does this event show that the agent was answered in its terminal for the
// held request `id`? A request already answered from the panel is left to
// its holding thread.
bool event_answers_permission(const HookEventFacts& event, const std::vector<std::string>& answeredIds,
                              const std::string& id, const PendingPermission& request);

// The hook listener's release step: tests every held request against the
// event and releases the matching ones. Returns how many were released.
std::size_t release_permissions_answered_by(PermissionStore& store, const Json& payload);

// Deep equality where values of different JSON types differ, an integer
// never equals a floating-point number (1 is not 1.0) and NaN equals
// nothing. Containers nested deeper than `depth` compare unequal.
bool json_strict_equal(const Json& a, const Json& b, std::size_t depth = kJsonMaxDepth);

// Does an event's "tool_input" show the same call as the held one? Objects:
// every key of the held (non-empty) object is in the event's with an equal
// value. Otherwise: the held value is not null and both are equal.
bool tool_input_matches(const Json& held, const Json& event);

}  // namespace perivo
