// The process list: the text of "ps -A -o pid=,ppid=,args=", and a
// /proc/PID/stat line with a command line, then the reconciler's walks over
// the table (wrappers up to the agent, parents up to a calling session),
// which must end on any table, cycles of parents included.
//
// Input: the ps text. Its first line is also read as a stat line and the
// rest as that process's command line.
#include <cstddef>
#include <cstdint>

#include "engine/process_list.hpp"
#include "engine/reconciler.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;

namespace {

void check_entry(const ProcessEntry& entry) {
    PERIVO_FUZZ_CHECK(entry.name.find('/') == std::string::npos, "a process name holds a '/'");
    PERIVO_FUZZ_CHECK(entry.name.empty() || entry.name.front() != '-', "a process name starts with '-'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const ProcessTable table = parse_process_listing(text);
    for (const auto& [pid, entry] : table) check_entry(entry);

    const std::size_t nl = text.find('\n');
    if (const auto stat = parse_proc_stat(text.substr(0, nl))) {
        const std::string_view cmdline = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const ProcessEntry entry = process_entry(*stat, cmdline);
        // A kernel thread's name is its kernel name, "kworker/0:1" too.
        if (cmdline.find_first_not_of('\0') != std::string_view::npos) check_entry(entry);
        PERIVO_FUZZ_CHECK(entry.ppid == stat->ppid, "the entry lost its parent");
    }

    // A session of each kind for the first processes listed: the walks start
    // from every one of them.
    CoreState core;
    std::size_t made = 0;
    for (const auto& [pid, entry] : table) {
        if (made == 6) break;
        Session s = make_session("s" + std::to_string(made), 1'000);
        s.rawPid = pid;
        s.agent = made % 2 == 0 ? AgentKind::Claude : AgentKind::Codex;
        if (made % 3 == 1) s.term.tty = "/dev/pts/1";
        core.sessions.emplace(s.id, std::move(s));
        ++made;
    }
    (void)resolve_agent_pid(core, table);
    (void)link_parent_sessions(core, table);
    (void)end_stale_sessions(core, table, 10'000'000);
    for (const auto& [id, s] : core.sessions) {
        PERIVO_FUZZ_CHECK(s.parentId != id, "a session is its own parent");
        PERIVO_FUZZ_CHECK(s.parentId.empty() || core.sessions.contains(s.parentId), "a parent that is no session");
    }
    return 0;
}
