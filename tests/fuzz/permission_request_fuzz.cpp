// Permission request bodies through the whole hold: applied to the session
// table, held in the store, seen by the pages, answered the way the panel
// would answer, and turned into the hook output the agent reads.
//
// Input: one byte choosing the panel's answer, one byte choosing the
// allow-always option, then the request body (JSON, as "hook.sh permission"
// posts it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "engine/permission_listener.hpp"
#include "engine/permission_output.hpp"
#include "engine/permission_store.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;

namespace {

fuzz::QuietHost host;
Engine* engine = nullptr;
Decision pending_decision;

// The panel's answer to every question it is asked: the first choice offered.
std::map<std::string, std::string> answers_for(const Json& questions) {
    std::map<std::string, std::string> answers;
    if (!questions.is_array()) return answers;
    for (const Json& q : questions) {
        const std::string text = json_str(q, "question");
        if (text.empty()) continue;
        const Json& options = json_member_or_null(q, "options");
        std::string choice = "yes";
        if (options.is_array() && !options.empty()) choice = json_str(options.front(), "label");
        answers[text] = choice.empty() ? "yes" : choice;
    }
    return answers;
}

// Runs where the panel would be shown: answers the request the pages were
// just told about, as a click in the panel would.
void answer_from_panel() {
    auto views = parse_json(host.last_permissions);
    PERIVO_FUZZ_CHECK(views.ok() && views->is_array(), "the pages got a held list that is not a JSON array");
    if (views->empty()) return;
    const Json& view = views->front();
    const std::string id = json_str(view, "id");
    Decision decision = pending_decision;
    if (decision.kind == Decision::Kind::Answer) decision.answers = answers_for(json_member_or_null(view, "questions"));
    (void)answer_permission(*engine->permissions, id, std::move(decision));
}

Decision decision_from(std::uint8_t kind, std::uint8_t index) {
    Decision d;
    switch (kind % 6) {
        case 0:
            d.kind = Decision::Kind::Allow;
            break;
        case 1:
            d.kind = Decision::Kind::AllowAlways;
            break;
        case 2:
            d.kind = Decision::Kind::Deny;
            break;
        case 3:
            d.kind = Decision::Kind::Terminal;
            break;
        case 4:
            d.kind = Decision::Kind::Skip;
            break;
        default:
            d.kind = Decision::Kind::Answer;
            break;
    }
    d.index = index;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host.approve = true;
    host.on_show_panel = answer_from_panel;
    engine = fuzz::make_engine(host).release();  // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    pending_decision = decision_from(data[0], data[1]);
    auto parsed = parse_json_replacing_lone_surrogates(fuzz::as_text(data + 2, size - 2));
    if (!parsed.ok()) return 0;
    const Json& payload = parsed.value();

    // Long enough never to run out on a loaded machine; the answer comes at once.
    PermissionTiming timing{std::chrono::seconds(20), std::chrono::seconds(20)};
    const std::string output = handle_permission_request(*engine, payload, TerminalContext{}, timing);
    if (!output.empty()) {
        auto hook_output = parse_json(output);
        PERIVO_FUZZ_CHECK(hook_output.ok(), "the hook output is not JSON");
        const Json& specific = json_member_or_null(*hook_output, "hookSpecificOutput");
        PERIVO_FUZZ_CHECK(json_str(specific, "hookEventName") == "PermissionRequest",
                          "the hook output does not name its event");
        PERIVO_FUZZ_CHECK(json_member_or_null(specific, "decision").is_object(), "the hook output has no decision");
        carry_on_after_answer(*engine, json_str(payload, "session_id"));
    }
    {
        auto store = engine->permissions->lock();
        PERIVO_FUZZ_CHECK(store->requests.empty() && store->answeredIds.empty(), "a finished request stayed held");
    }
    // The table would otherwise grow with every session id the fuzzer makes up.
    engine->core->lock()->sessions.clear();
    return 0;
}
