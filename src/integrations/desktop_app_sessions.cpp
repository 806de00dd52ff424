/*
 * Finds the Claude desktop app session that continued a given CLI session and opens it.
 * find_desktop_session walks a fixed depth under the sessions folder: two levels of subdirectories
 * picked by next_subdir, then the files in each. list_dir_limited charges every listed entry to
 * one shared budget, so the whole walk lists at most DESKTOP_SCAN_BUDGET entries. Each file passes
 * through candidate's checks and is ranked by better. open_desktop_session checks the id's
 * characters again before building the deep link from it.
 */
#include "integrations/desktop_app_sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "integrations/focus_job.hpp"

namespace perivo {

namespace {

// info comes from fstat on the descriptor actually read, so the modification time belongs to the
// same file as the text.
struct SessionFile {
    std::string text;
    struct stat info {};
};

// Reads a session file without following a link and without waiting on a
// FIFO or device named like one: the type and size are checked on the open
// descriptor, and no more than the limit (and one byte to tell) is read.
std::optional<SessionFile> read_session_file(const DirEntry& entry) {
    const std::filesystem::path path = entry.folder / entry.name;
    struct stat before {};
    // The lstat check skips links and oversized files before they are opened. The later fstat
    // repeats the check in case the path changed in between.
    if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        static_cast<std::uint64_t>(before.st_size) > DESKTOP_FILE_MAX) {
        return std::nullopt;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    SessionFile file;
    if (::fstat(fd.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode) ||
        static_cast<std::uint64_t>(file.info.st_size) > DESKTOP_FILE_MAX) {
        return std::nullopt;
    }
    // The buffer holds one byte more than the limit, so a file that has grown can be told apart
    // from one exactly at the limit.
    std::string bytes(DESKTOP_FILE_MAX + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        // Any read error abandons the file rather than keeping a partial text.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > DESKTOP_FILE_MAX) return std::nullopt;  // grew past the limit since
    bytes.resize(got);
    file.text = std::move(bytes);
    return file;
}

std::optional<DesktopSessionMatch> candidate(const DirEntry& entry, const std::string& id) {
    const std::string name = utf8_lossy(entry.name);
    // The checks run cheapest first: name, bounded read, UTF-8, then a plain substring search for
    // the id. Only files that mention the id are parsed as JSON.
    if (!name.starts_with("local_") || !name.ends_with(".json")) return std::nullopt;
    auto file = read_session_file(entry);
    if (!file || !is_valid_utf8(file->text) || file->text.find(id) == std::string::npos) return std::nullopt;
    auto parsed = parse_json(file->text);
    if (!parsed.ok()) return std::nullopt;
    const Json& json = parsed.value();
    int rank = 0;
    if (json_str(json, "cliSessionId") == id) {
        rank = 2;
    } else if (json_str(json, "lastAssistantCliSessionId") == id) {
        rank = 1;
    } else {
        return std::nullopt;
    }
    std::string session = json_str(json, "sessionId");
    // The sessionId must pass is_desktop_session_id, since it later goes into the deep link.
    if (!is_desktop_session_id(session)) return std::nullopt;
    DesktopSessionMatch match{std::move(session), rank, file->info.st_mtim.tv_sec, file->info.st_mtim.tv_nsec};
    // Negative or out-of-range times are reset to 0, so such a file ranks as the oldest.
    if (match.mtime_sec < 0 || match.mtime_nsec < 0 || match.mtime_nsec >= 1000000000) {
        match.mtime_sec = 0;
        match.mtime_nsec = 0;
    }
    return match;
}

// Each comparison is strict, so on a full tie the earlier best is kept. For example, a rank-2 file
// always beats a newer rank-1 file.
bool better(const DesktopSessionMatch& challenger, const DesktopSessionMatch& best) {
    if (challenger.rank != best.rank) return challenger.rank > best.rank;
    if (challenger.mtime_sec != best.mtime_sec) return challenger.mtime_sec > best.mtime_sec;
    return challenger.mtime_nsec > best.mtime_nsec;
}

}  // namespace

Result<std::filesystem::path, Error> desktop_sessions_dir() {
    return home_join("Library/Application Support/Claude/claude-code-sessions");
}

bool is_desktop_session_id(std::string_view text) {
    if (text.size() < 7 || text.size() > 70 || !text.starts_with("local_")) return false;
    for (const char c : text.substr(6)) {
        // Uses explicit ASCII ranges, so the result does not depend on the locale.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<DirEntry> list_dir_limited(const std::filesystem::path& folder, std::size_t& budget) {
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // "." and ".." cost nothing. Once the budget reaches 0 the listing stops, and any deeper
        // listings that follow get no entries.
        if (name == "." || name == "..") continue;
        if (budget == 0) break;
        --budget;
        entries.push_back({folder, std::string(name), e->d_type});
    }
    ::closedir(dir);
    return entries;
}

std::optional<DirEntry> next_subdir(const std::vector<DirEntry>& entries, std::size_t& next) {
    while (next < entries.size()) {
        const DirEntry& entry = entries[next++];
        // A reported type is trusted as is, and DT_LNK never equals DT_DIR. Only DT_UNKNOWN falls
        // back to lstat, which does not follow links either.
        if (entry.type != DT_UNKNOWN) {
            if (entry.type == DT_DIR) return entry;
            continue;
        }
        struct stat st {};
        if (::lstat((entry.folder / entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return entry;
    }
    return std::nullopt;
}

std::optional<DesktopSessionMatch> find_desktop_session(const std::string& session_id) {
    const auto root = desktop_sessions_dir();
    // An empty id is refused because every file's text would contain it.
    if (session_id.empty() || !root) return std::nullopt;
    std::size_t budget = DESKTOP_SCAN_BUDGET;
    std::optional<DesktopSessionMatch> best;
    // The top listing is taken whole before descending, so a crowded top folder uses up budget the
    // deeper levels share.
    const auto top = list_dir_limited(*root, budget);
    std::size_t i = 0;
    while (const auto first = next_subdir(top, i)) {
        const auto middle = list_dir_limited(first->folder / first->name, budget);
        std::size_t j = 0;
        while (const auto second = next_subdir(middle, j)) {
            for (const DirEntry& entry : list_dir_limited(second->folder / second->name, budget)) {
                auto match = candidate(entry, session_id);
                if (match && (!best || better(*match, *best))) best = std::move(match);
            }
        }
    }
    return best;
}

bool open_desktop_session(const std::string& desktop_session_id) {
    if (!is_desktop_session_id(desktop_session_id)) return false;
    // The id was checked to be "local_" plus letters, digits or "-", so the URL holds no other
    // characters.
    auto run = run_with_timeout("open", {"claude://code/continue?session=" + desktop_session_id}, DEEP_LINK_TIMEOUT_S);
    return run.ok() && run->success;
}

}  // namespace perivo
