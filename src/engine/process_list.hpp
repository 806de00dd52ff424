// The process list the reconciler works from: each process's parent, the name
// the wrapper walk compares and the whole command line (executable path and
// arguments) the app rules look into. Read from /proc, which starts no child
// process and gives paths and arguments uncut; "ps" serves only where there is
// no /proc. Also the probe of one process by its start time, which tells a
// process that is gone, or whose id was reused, from the one first seen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace perivo {

inline const std::filesystem::path kProcRoot{"/proc"};

struct ProcessEntry {
    std::uint32_t ppid = 0;
    std::string name{};     // the executable's bare name (argv[0] after its last "/", leading "-" removed)
    std::string command{};  // argv joined with single spaces; may be empty

    bool operator==(const ProcessEntry&) const = default;
};

using ProcessTable = std::unordered_map<std::uint32_t, ProcessEntry>;

// Every process under `proc_root`; when that cannot be read at all,
// "ps -A -o pid=,ppid=,args=" with a 2 s time-out. None when both fail.
// Holds no lock.
std::optional<ProcessTable> list_processes(const std::filesystem::path& proc_root = kProcRoot);

// The table of the numeric entries of a /proc-like folder; entries that
// vanish or cannot be read while it is walked are left out. None when the
// folder cannot be opened.
std::optional<ProcessTable> read_proc_table(const std::filesystem::path& proc_root);

// The table of "ps -A -o pid=,ppid=,args=" text; unreadable lines are skipped.
// The name is taken from the first word of the arguments.
ProcessTable parse_process_listing(std::string_view text);

// What the reconciler needs of /proc/PID/stat.
struct ProcStat {
    std::string comm{};  // the kernel's name, at most 15 bytes, as written between the parentheses
    char state = 0;      // 'R', 'S', ..., 'Z' for a process that has ended but is not yet reaped
    std::uint32_t ppid = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot

    bool operator==(const ProcStat&) const = default;
};

// The name may hold spaces and ")", so the fields after it are counted from
// the last ")". None when the text is not of that shape.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The entry of one process from its stat and cmdline texts. A process with an
// empty cmdline (a kernel thread, a zombie) is named and described by its
// kernel name.
ProcessEntry process_entry(const ProcStat& stat, std::string_view cmdline);

// The bare name of a command path: the part after the last "/", every
// leading "-" removed (a login shell's argv[0] is "-zsh").
std::string_view process_name(std::string_view path);

// The start time of the live process `pid`; none when it is gone or has
// ended and waits to be reaped.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid, const std::filesystem::path& proc_root = kProcRoot);

// Whether the process `pid`, whose start time was `start` when it was first
// seen (none: it was not seen), has gone: it is missing, waits to be reaped, or
// its id now names a process started later. Ids below 2 name no process we
// were told of: never gone. Without a `proc_root` to look in, only a missing
// process is told.
bool process_gone(std::uint32_t pid, std::optional<std::uint64_t> start,
                  const std::filesystem::path& proc_root = kProcRoot);

}  // namespace perivo
