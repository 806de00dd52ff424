// Shared pieces of the fuzz targets: a host that shows nothing, a failed
// property that stops the run with a readable line, a private temporary
// folder, and the input split into request headers and body.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "engine/http_server.hpp"

namespace perivo::fuzz {

// A property every input must keep; a broken one is a finding, reported as
// a crash so that libFuzzer saves the input.
#define PERIVO_FUZZ_CHECK(condition, what)                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The engine's host with nothing behind it: the pages, the status bar and
// notifications are not there. `on_show_panel` runs when a held request
// asks for the panel, so a target can answer it the way the panel would.
class QuietHost final : public EngineHost {
public:
    void publish_sessions(std::string_view) override {}
    void publish_permissions(const std::string& json) override { last_permissions = json; }
    void set_status_summary(const std::optional<std::string>&, const std::string&) override {}
    void notify(const std::string&, const std::string&) override {}
    void show_panel() override {
        if (on_show_panel) on_show_panel();
    }
    void signal_pages(PageSignal) override {}
    bool demo_mode() override { return false; }
    bool approve_from_panel() override { return approve; }

    bool approve = false;
    std::string last_permissions;
    void (*on_show_panel)() = nullptr;
};

// An engine with empty stores on `host`.
inline std::unique_ptr<Engine> make_engine(EngineHost& host) {
    return std::make_unique<Engine>(std::make_shared<Guarded<CoreState>>(),
                                    std::make_shared<Guarded<PermissionStore>>(), host);
}

// A folder of this process's own under the system's temporary folder, made
// once; fuzzing processes running side by side never share one.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "perivo-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// "Name: value" lines up to the first empty line, then the body, as the hook
// script sends them. A line without ":" is skipped; blanks around the value
// are taken off as the HTTP parser does.
struct HeadersAndBody {
    std::vector<HttpHeader> headers;
    std::string_view body;
};

inline HeadersAndBody split_headers(std::string_view input) {
    HeadersAndBody out;
    while (!input.empty()) {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        out.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    out.body = input;
    return out;
}

// The pieces of `input` between lines that are exactly `separator`.
inline std::vector<std::string_view> split_records(std::string_view input, std::string_view separator) {
    std::vector<std::string_view> records;
    const std::string marker = "\n" + std::string(separator) + "\n";
    for (;;) {
        const std::size_t at = input.find(marker);
        if (at == std::string_view::npos) {
            records.push_back(input);
            return records;
        }
        records.push_back(input.substr(0, at));
        input.remove_prefix(at + marker.size());
    }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace perivo::fuzz
