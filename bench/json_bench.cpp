// Hook bodies reach 16 MiB and are parsed on the listener thread, and every
// hook event shortens a handful of texts under the session-store lock; both
// must stay linear in the input.
#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "engine/text_helpers.hpp"

namespace {

std::string big_array(std::size_t bytes) {
    std::string text = "[";
    while (text.size() < bytes) text += "{\"tool_name\":\"Bash\",\"n\":12345,\"ok\":true},";
    text.back() = ']';
    return text;
}

void BM_ParseLargeArray(benchmark::State& state) {
    const std::string text = big_array(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = perivo::parse_json(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargeArray)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_ShortenPrompt(benchmark::State& state) {
    std::string prompt;
    for (int i = 0; i < 400; ++i) prompt += "\xED\x95\x9C\xEA\xB8\x80 words  \n\t";
    for (auto _ : state) benchmark::DoNotOptimize(perivo::shorten_text(prompt, 140));
}
BENCHMARK(BM_ShortenPrompt);

}  // namespace
