// An agent's transcript as the reconciler reads its tail: the lines of the
// last bytes (cut anywhere, even inside a character), a refusal in the
// terminal ending a wait and letting its held request go, and the model and
// token usage of the newest line that has them.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "base/json.hpp"
#include "engine/permission_listener.hpp"
#include "engine/reconciler.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;

namespace {

fuzz::QuietHost host;

void check_lines(const std::optional<std::vector<std::string>>& lines) {
    PERIVO_FUZZ_CHECK(lines.has_value(), "a regular file's tail cannot be read");
    for (const std::string& line : *lines) {
        PERIVO_FUZZ_CHECK(is_valid_utf8(line), "a tail line is not UTF-8");
        PERIVO_FUZZ_CHECK(line.find('\n') == std::string::npos, "a tail line holds a line feed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fuzz::scratch_dir() / "transcript.jsonl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    const auto whole = read_transcript_tail(path, kRejectionTailBytes);
    check_lines(whole);
    // A tail that starts inside a line, and maybe inside a character.
    check_lines(read_transcript_tail(path, size / 2 + 1));
    for (const std::string& line : *whole) {
        if (auto value = parse_json(line); value.ok()) (void)parse_transcript_timestamp(json_str(*value, "timestamp"));
    }

    const std::unique_ptr<Engine> engine = fuzz::make_engine(host);
    const std::uint64_t now = 1'700'000'000'000;
    {
        auto core = engine->core->lock();
        Session s = make_session("s1", 1);
        s.status = SessionStatus::Waiting;
        s.waitingSinceMs = 1;
        s.lastMs = now;
        s.transcript = path.string();
        s.subagents.push_back(Subagent{.id = "a1", .startedMs = 1});
        core->sessions.emplace("s1", std::move(s));
    }
    auto [sender, receiver] = make_decision_channel();
    {
        PendingPermission held = pending_permission_from(Json{{"session_id", "s1"}, {"tool_name", "Bash"}}, now);
        held.answerSender = std::move(sender);
        held.view.id = "p1-1";
        engine->permissions->lock()->requests.emplace("p1-1", std::move(held));
    }
    ReconcilerState state(*engine);
    detect_terminal_rejection(state, now);
    {
        const bool still_waiting = engine->core->lock()->sessions.at("s1").status == SessionStatus::Waiting;
        const bool still_held = !engine->permissions->lock()->requests.empty();
        PERIVO_FUZZ_CHECK(still_waiting == still_held, "a refusal ended the wait but kept its request, or the reverse");
    }

    const auto usage = read_transcript_usage(TranscriptItem{"s1", std::nullopt, path});
    if (usage) (void)apply_transcript_usage(*engine->core->lock(), {*usage});
    return 0;
}
