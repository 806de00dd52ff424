/*
 * Builds a table mapping each pid to its parent pid, process name and command line. It reads a
 * /proc-style directory, and when that cannot be opened it parses `ps -A -o pid=,ppid=,args=`
 * output instead. For each pid folder, the stat file gives state, parent and start time, and
 * cmdline, cut at kCmdlineLimit, gives the name and a command whose NUL separators become spaces.
 * process_gone compares a recorded start time with the current one, so a pid taken over by a new
 * process counts as gone.
 */
#include "engine/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "base/fd_read.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "engine/text_helpers.hpp"
#include "base/command_runner.hpp"

namespace perivo {
namespace {

// A command line is only searched for a few path fragments; a huge one (an
// agent started with megabytes of arguments) is cut rather than copied whole
// every second.
constexpr std::size_t kCmdlineLimit = 64 * 1024;
constexpr std::size_t kStatLimit = 4096;

// Accepts an optional leading '+'. The digit bound of 0xFFFF'FFFF keeps the cast from truncating,
// so "+42" gives 42 while "-1" is rejected.
std::optional<std::uint32_t> parse_pid(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    const auto value = parse_decimal_digits(field, 0xFFFF'FFFFull);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Splits on Unicode white space and counts invalid UTF-8 bytes as field characters. For example, "
// 12 3  x" gives "12", "3" and "x".
std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < line.size()) {
        const DecodedChar c = decode_utf8_at(line, pos);
        if (c.valid && is_unicode_white_space(c.code)) {
            if (start != std::string_view::npos) fields.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += c.length;
    }
    if (start != std::string_view::npos) fields.push_back(line.substr(start));
    return fields;
}

// Files under /proc report a size of 0: read until the end, up to `limit`.
// O_NONBLOCK: a /proc-like folder in a test may hold anything.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // A file that cannot be opened, for example a pid folder removed since listing, gives nullopt.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    return read_at_most(fd.get(), limit);
}

std::optional<ProcStat> read_proc_stat(const std::filesystem::path& dir) {
    const auto text = read_small_file(dir / "stat", kStatLimit);
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
}

}  // namespace

// Strips the directory and any leading dashes, so "/usr/bin/node" gives "node" and "-bash" gives
// "bash".
std::string_view process_name(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    while (!path.empty() && path.front() == '-') path.remove_prefix(1);
    return path;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // comm may itself contain spaces or parentheses, so it is taken between the first '(' and the
    // last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcStat stat;
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    // Fields 3 and on, separated by single spaces: state, ppid, ... starttime (22).
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty()) {
        const auto space = rest.find_first_of(" \n");
        // space == 0 means an empty field from the separator right after ')' or from doubled
        // separators; such fields are skipped.
        if (space != 0) fields.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    constexpr std::size_t kStartTimeField = 22 - 3;
    // At least 20 fields are required, and the state must be one character. For example, in "1
    // (init) S 0 …" fields[0] is "S", fields[1] is the ppid and fields[19] is starttime.
    if (fields.size() <= kStartTimeField || fields[0].size() != 1) return std::nullopt;
    const auto ppid = parse_decimal_digits(fields[1], 0xFFFF'FFFFull);
    const auto start = parse_decimal_digits(fields[kStartTimeField], ~std::uint64_t{0});
    if (!ppid || !start) return std::nullopt;
    stat.state = fields[0].front();
    stat.ppid = static_cast<std::uint32_t>(*ppid);
    stat.startTime = *start;
    return stat;
}

// Trailing NULs are trimmed first. An empty cmdline falls back to comm for both name and command.
// For example, "node\0app.js\0" gives the name "node" and the command "node app.js".
ProcessEntry process_entry(const ProcStat& stat, std::string_view cmdline) {
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.remove_suffix(1);
    if (cmdline.empty()) return {stat.ppid, stat.comm, stat.comm};
    std::string command(cmdline);
    for (char& c : command) {
        if (c == '\0') c = ' ';
    }
    const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    return {stat.ppid, std::string(process_name(argv0)), std::move(command)};
}

std::optional<ProcessTable> read_proc_table(const std::filesystem::path& proc_root) {
    DIR* dir = ::opendir(proc_root.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::uint32_t> pids;
    // Only names that parse as decimal numbers are pids, so entries such as "self" are skipped.
    // The directory is closed before any pid folder is read.
    while (const dirent* entry = ::readdir(dir)) {
        if (const auto pid = parse_decimal_digits(entry->d_name, 0xFFFF'FFFFull))
            pids.push_back(static_cast<std::uint32_t>(*pid));
    }
    ::closedir(dir);
    ProcessTable table;
    table.reserve(pids.size());
    for (const std::uint32_t pid : pids) {
        const std::filesystem::path path = proc_root / std::to_string(pid);
        // A process that ends meanwhile is simply not listed.
        const auto stat = read_proc_stat(path);
        if (!stat) continue;
        const auto cmdline = read_small_file(path / "cmdline", kCmdlineLimit);
        table.insert_or_assign(pid, process_entry(*stat, cmdline.value_or("")));
    }
    return table;
}

ProcessTable parse_process_listing(std::string_view text) {
    ProcessTable table;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Handles a last line without a newline and strips the CR of CRLF lines below. Lines with
        // fewer than two fields or unparsable pids are skipped.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto fields = split_white_space(line);
        if (fields.size() < 2) continue;
        const auto pid = parse_pid(fields[0]);
        const auto ppid = parse_pid(fields[1]);
        if (!pid || !ppid) continue;
        std::string command;
        // The arguments are joined with single spaces, so the original spacing is lost. The name
        // is empty when a line has no command.
        for (std::size_t i = 2; i < fields.size(); ++i) {
            if (i > 2) command += ' ';
            command += fields[i];
        }
        std::string name(fields.size() > 2 ? process_name(fields[2]) : std::string_view{});
        table.insert_or_assign(*pid, ProcessEntry{*ppid, std::move(name), std::move(command)});
    }
    return table;
}

std::optional<ProcessTable> list_processes(const std::filesystem::path& proc_root) {
    if (auto table = read_proc_table(proc_root)) return table;
    // ps gets two seconds; a timeout or failure gives nullopt, not an empty table.
    auto out = run_command("ps", {"-A", "-o", "pid=,ppid=,args="}, {}, std::chrono::seconds(2));
    if (!out.ok() || !out->success) return std::nullopt;
    return parse_process_listing(out->stdout_text);
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid, const std::filesystem::path& proc_root) {
    const auto stat = read_proc_stat(proc_root / std::to_string(pid));
    // A zombie ('Z') or dead ('X') process counts as not running.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->startTime;
}

bool process_gone(std::uint32_t pid, std::optional<std::uint64_t> start, const std::filesystem::path& proc_root) {
    // Pid 0 (unknown) and pid 1 are never reported as gone.
    if (pid < 2) return false;
    // When the process is alive, it counts as gone only if a start time was recorded and now
    // differs, meaning the pid was reused.
    if (const std::optional<std::uint64_t> now = process_start_time(pid, proc_root)) return start && *start != *now;
    std::error_code error;
    // Once /proc is readable, a pid without a usable stat counts as gone; otherwise kill(pid, 0)
    // probes, and only ESRCH means gone, not EPERM.
    if (std::filesystem::is_directory(proc_root, error)) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace perivo
