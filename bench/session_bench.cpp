// Hook events are applied under the session-store lock, and every broadcast
// copies and writes the whole table under or just after it; these measure the
// worst sizes the table allows: a 16 MiB prompt and 200 sessions with every
// list at its limit.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session_snapshot.hpp"
#include "engine/session_table.hpp"

namespace {

using perivo::CoreState;
using perivo::Json;

constexpr std::size_t kPromptBytes = 16u << 20;
constexpr int kSessions = 200;

// Appends whole copies of `unit` while they still fit, so the result never exceeds `bytes` and
// ends on a unit boundary. For the 36-byte closed reminder that is 16,777,216 / 36 = 466,033
// copies, or 16,777,188 bytes; the reserve adds one unit of slack.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// Every event built here targets session "s1" and carries no cwd; the prompt is moved into the
// JSON, not copied.
Json prompt_event(std::string prompt) {
    return Json{{"session_id", "s1"}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", std::move(prompt)}};
}

// Closed reminders before a short prompt: the reminder loop runs ~466k times.
void BM_ApplyPromptOfClosedReminders(benchmark::State& state) {
    // The event is built once, outside the timed loop, so only apply_hook_event is measured. The
    // same CoreState is reused, so after the first round the call updates an existing "s1" rather
    // than creating it.
    const Json event = prompt_event(repeat("<system-reminder>x</system-reminder>", kPromptBytes) + " go");
    CoreState core;
    for (auto _ : state) benchmark::DoNotOptimize(perivo::apply_hook_event(core, event, {}, 1000));
    // Throughput is counted against the nominal 16 MiB, not the prompt's exact length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPromptBytes));
}
BENCHMARK(BM_ApplyPromptOfClosedReminders)->Unit(benchmark::kMillisecond);

// An unclosed reminder: the raw 16 MiB prompt is shortened as it is.
void BM_ApplyPromptOfOpenReminders(benchmark::State& state) {
    // A 17-byte unit gives 986,895 copies, or 16,777,215 bytes, with no closing tag anywhere in
    // the prompt.
    const Json event = prompt_event(repeat("<system-reminder>", kPromptBytes));
    CoreState core;
    for (auto _ : state) benchmark::DoNotOptimize(perivo::apply_hook_event(core, event, {}, 1000));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPromptBytes));
}
BENCHMARK(BM_ApplyPromptOfOpenReminders)->Unit(benchmark::kMillisecond);

void BM_StripClosedReminders(benchmark::State& state) {
    const std::string prompt = repeat("<system-reminder>x</system-reminder>", kPromptBytes) + " go";
    // Runs the reminder stripping alone, with no session store, so its share of the apply
    // benchmark above can be told apart.
    for (auto _ : state) benchmark::DoNotOptimize(perivo::strip_system_reminders(prompt));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(prompt.size()));
}
BENCHMARK(BM_StripClosedReminders)->Unit(benchmark::kMillisecond);

std::string sid(int i) { return "session-" + std::to_string(i); }

// 200 sessions, each with 30 subagents of 300 ticks, 300 ticks and 50 log
// lines of its own, and 50 pending spawns in the store.
CoreState full_table() {
    CoreState core;
    // The clock starts at a fixed value and is pre-incremented for each event, so every event in
    // the table gets a distinct, rising time.
    std::uint64_t now = 1'700'000'000'000;
    for (int i = 0; i < kSessions; ++i) {
        perivo::TerminalContext term;
        term.program = "iTerm.app";
        // Each session gets its own tty string; the subagent and tick events below pass an empty
        // terminal context.
        term.tty = "/dev/ttys" + std::to_string(i);
        perivo::apply_hook_event(core,
                                 Json{{"session_id", sid(i)},
                                      {"hook_event_name", "UserPromptSubmit"},
                                      {"cwd", "/work/project-" + std::to_string(i)},
                                      {"prompt", "refactor the session engine and keep every test green"}},
                                 term, ++now);
        // Each session gets 1 prompt, 30 subagent starts, 9,000 subagent tool uses and 300 of its
        // own. Over 200 sessions that is 1,866,200 events to build the table.
        for (int a = 0; a < 30; ++a) {
            const std::string aid = "agent-" + std::to_string(a);
            perivo::apply_hook_event(core,
                                     Json{{"session_id", sid(i)},
                                          {"hook_event_name", "SubagentStart"},
                                          {"agent_id", aid},
                                          {"agent_type", "Explore"}},
                                     {}, ++now);
            for (int t = 0; t < 300; ++t) {
                // The agent_id routes these tool uses to the subagent rather than to the session.
                perivo::apply_hook_event(core,
                                         Json{{"session_id", sid(i)},
                                              {"hook_event_name", "PreToolUse"},
                                              {"agent_id", aid},
                                              {"tool_name", "Read"},
                                              {"tool_input", {{"file_path", "/work/src/file.cpp"}}}},
                                         {}, ++now);
            }
        }
        for (int t = 0; t < 300; ++t) {
            // These carry no agent_id, so they are the session's own tool uses.
            perivo::apply_hook_event(core,
                                     Json{{"session_id", sid(i)},
                                          {"hook_event_name", "PreToolUse"},
                                          {"tool_name", "Task"},
                                          {"tool_input", {{"description", "look around"}}}},
                                     {}, ++now);
        }
    }
    return core;
}

const CoreState& shared_full_table() {
    // Built once, on the first call; the function-local static is initialised once even if several
    // threads call here. Each benchmark calls it before its timed loop, so the build cost is never
    // measured.
    static const CoreState core = full_table();
    return core;
}

// One event on a table at its limits: every list insert also drops its oldest.
void BM_ApplyToolUseAtListLimits(benchmark::State& state) {
    // Taken by value so this benchmark's inserts change a private copy and leave the shared table
    // at its limits for the others.
    CoreState core = shared_full_table();
    const bool subagent = state.range(0) != 0;
    std::vector<Json> events;
    for (int i = 0; i < kSessions; ++i) {
        Json event = {{"session_id", sid(i)},
                      {"hook_event_name", "PreToolUse"},
                      {"tool_name", "Bash"},
                      {"tool_input", {{"command", "cmake --build build -j8 && ctest --test-dir build"}}}};
        // "agent-29" is the last of the 30 subagents started in full_table, so the event lands on
        // an existing subagent.
        if (subagent) event["agent_id"] = "agent-29";
        events.push_back(std::move(event));
    }
    // Times continue above every time used in full_table.
    std::uint64_t now = 1'800'000'000'000;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(perivo::apply_hook_event(core, events[i], {}, ++now));
        // Cycles through all 200 sessions in turn, so consecutive rounds hit different sessions.
        i = (i + 1) % events.size();
    }
}
BENCHMARK(BM_ApplyToolUseAtListLimits)->ArgName("subagent")->Arg(0)->Arg(1);

// What a broadcast does with the table: the sorted copy, then its JSON text.
void BM_SnapshotAtListLimits(benchmark::State& state) {
    const CoreState& core = shared_full_table();
    for (auto _ : state) benchmark::DoNotOptimize(perivo::session_snapshot(core));
}
BENCHMARK(BM_SnapshotAtListLimits)->Unit(benchmark::kMillisecond);

void BM_SessionsJsonAtListLimits(benchmark::State& state) {
    // The snapshot is taken once, so the loop times only the serialisation; `bytes` keeps the size
    // of the last text written.
    const auto snapshot = perivo::session_snapshot(shared_full_table());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = perivo::sessions_json(snapshot);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SessionsJsonAtListLimits)->Unit(benchmark::kMillisecond);

// The same as a publication does it: copied over the storage of the last
// round, sorted by pointer, written into a kept buffer.
void BM_CopySessionsIntoKeptStorage(benchmark::State& state) {
    const CoreState& core = shared_full_table();
    // Declared outside the loop, so each round copies over the previous round's storage, as the
    // publisher does.
    std::vector<perivo::Session> copies;
    for (auto _ : state) {
        perivo::copy_sessions(core, copies);
        benchmark::DoNotOptimize(copies.data());
    }
}
BENCHMARK(BM_CopySessionsIntoKeptStorage)->Unit(benchmark::kMillisecond);

void BM_SessionsJsonIntoKeptBuffer(benchmark::State& state) {
    std::vector<perivo::Session> copies;
    // The copy is made once outside the loop; each round times only the sort and the write.
    perivo::copy_sessions(shared_full_table(), copies);
    std::vector<const perivo::Session*> order;
    std::string json;
    for (auto _ : state) {
        perivo::sort_sessions(copies, order);
        // clear() empties the buffer but keeps its capacity, so after the first round the JSON is
        // written without growing the buffer.
        json.clear();
        perivo::append_sessions_json(json, order);
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(json.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_SessionsJsonIntoKeptBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
