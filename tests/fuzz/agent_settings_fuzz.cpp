// The agents' settings files through installing and removing our hooks, in
// a HOME of this process's own. Whatever the user's file holds:
//   - a change either succeeds or leaves the file byte for byte as it was;
//   - installing twice gives the file installing once gives;
//   - installing then removing gives the file removing alone gives;
//   - after a removal none of our hooks is left.
//
// Input: one byte choosing the agent (Claude Code, Codex, agy), then the
// file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integrations/agent_hooks.hpp"
#include "integrations/claude_hooks.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;

namespace {

constexpr std::string_view kAgents[] = {"claude", "codex", "agy"};

struct Outcome {
    bool ok = false;
    std::string text;  // the file afterwards
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file holding `before`, changed once; backups of earlier runs are gone.
Outcome change(std::string_view agent, std::string_view before, bool install) {
    const std::filesystem::path path = agent_hook_file(agent).value();
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }
    // A fixed time: every run names its backup the same, in a folder made afresh.
    const std::uint64_t now = 1'700'000'000'000;
    const bool ok =
        agent == "claude" ? update_claude_hooks(path, install, now).ok() : update_agent_hooks(agent, install, now).ok();
    return {ok, read_all(path)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HOME", fuzz::scratch_dir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view agent = kAgents[data[0] % 3];
    const std::string_view file = fuzz::as_text(data + 1, size - 1);

    const Outcome installed = change(agent, file, true);
    const Outcome removed = change(agent, file, false);
    PERIVO_FUZZ_CHECK(installed.ok == removed.ok, "install and remove disagree about whether the file can be read");
    if (!installed.ok) {
        PERIVO_FUZZ_CHECK(installed.text == file && removed.text == file, "a failed change altered the file");
        return 0;
    }

    const Outcome twice = change(agent, installed.text, true);
    PERIVO_FUZZ_CHECK(twice.ok && twice.text == installed.text, "installing twice differs from installing once");

    const Outcome installed_removed = change(agent, installed.text, false);
    PERIVO_FUZZ_CHECK(installed_removed.ok && installed_removed.text == removed.text,
                      "install then remove differs from remove alone");
    if (agent != "agy") {
        const std::string path = agent_hook_file(agent).value().string();
        PERIVO_FUZZ_CHECK(list_own_hook_entries(path, removed.text).empty(), "a removal left one of our hooks");
        PERIVO_FUZZ_CHECK(!list_own_hook_entries(path, installed.text).empty(), "an install left no hook of ours");
    }
    return 0;
}
