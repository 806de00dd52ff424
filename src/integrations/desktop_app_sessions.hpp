// Finding a session of the Claude desktop app among the app's own session
// files and opening it there through the app's deep link. Bounded: a fixed
// budget of listed entries, files of at most 1 MiB, and a file is parsed only
// when its text holds the session id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace perivo {

inline constexpr std::size_t DESKTOP_SCAN_BUDGET = 5000;
inline constexpr std::uint64_t DESKTOP_FILE_MAX = 1048576;
inline constexpr int DEEP_LINK_TIMEOUT_S = 5;

struct DesktopSessionMatch {
    std::string sessionId;
    int rank = 0;  // 2: the file's cliSessionId; 1: its lastAssistantCliSessionId
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool operator==(const DesktopSessionMatch&) const = default;
};

// One entry of a listing: its folder, its name and the type the listing
// reported (a dirent d_type; DT_UNKNOWN when it reported none).
struct DirEntry {
    std::filesystem::path folder;
    std::string name;
    unsigned char type = 0;
};

// "$HOME/Library/Application Support/Claude/claude-code-sessions"; none
// without a home folder, and then no session file is ever found.
Result<std::filesystem::path, Error> desktop_sessions_dir();

// "local_" and 1 to 64 ASCII letters, digits or "-".
bool is_desktop_session_id(std::string_view text);

// The folder's entries in the system's order, each costing one from the
// shared budget; none once it is spent, none for a folder that can't be opened.
std::vector<DirEntry> list_dir_limited(const std::filesystem::path& folder, std::size_t& budget);

// From `next` on, the next entry that is a directory (a symbolic link never
// is); `next` moves past it.
std::optional<DirEntry> next_subdir(const std::vector<DirEntry>& entries, std::size_t& next);

// The best session file two folders below the sessions folder naming
// `session_id`: a cliSessionId match over a lastAssistantCliSessionId one,
// then the later modification time, then the first met.
std::optional<DesktopSessionMatch> find_desktop_session(const std::string& session_id);

// Runs "open claude://code/continue?session=<id>"; true when it exited 0.
bool open_desktop_session(const std::string& desktop_session_id);

}  // namespace perivo
