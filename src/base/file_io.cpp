#include "base/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace perivo {

namespace {

// Sixteen hex digits from the kernel's random source; should it fail, from
// the clocks and a counter, which are still unlikely to repeat.
std::string random_hex() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static std::atomic<std::uint64_t> counter{0};
        value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 1) ^
                (++counter * 0x9E3779B97F4A7C15ull);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    return out;
}

}  // namespace

Result<std::string, Error> read_file(const std::filesystem::path& path, std::size_t max_bytes, bool follow_links) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        const int e = errno;
        // O_NOFOLLOW on a link answers ELOOP.
        if (e == ELOOP && !follow_links) return fail(Error::not_regular(e));
        return fail(Error::from_errno(e));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(Error::from_errno(errno));
    if (!S_ISREG(info.st_mode)) {
        return fail(Error::not_regular(S_ISDIR(info.st_mode) ? EISDIR : 0));
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(Error::too_large());
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return fail(Error::from_errno(errno));
        if (n == 0) break;
        // The file may have grown since fstat.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail(Error::too_large());
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Result<std::monostate, Error> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                                    unsigned mode) {
    // Private while its bytes are written; given its mode only when whole.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(Error::from_errno(errno));
    int e = write_all(fd.get(), bytes);
    if (e == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) e = errno;
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (e == 0 && ::close(fd.release()) != 0) e = errno;
    if (e != 0) {
        ::unlink(path.c_str());
        return fail(Error::from_errno(e));
    }
    return std::monostate{};
}

Result<std::filesystem::path, Error> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                                      std::string_view bytes, unsigned mode) {
    // Another Perivo on the same home, or another thread here, may be
    // writing the same file at this moment: the name carries our process id
    // and a random part, and a name someone else holds is left to them.
    constexpr int kMaxTries = 100;
    const std::string stem = std::string(prefix) + "." + std::to_string(::getpid()) + ".";
    int last = EEXIST;
    for (int attempt = 0; attempt < kMaxTries && last == EEXIST; ++attempt) {
        const std::filesystem::path candidate = folder / (stem + random_hex());
        auto created = create_file_exclusive(candidate, bytes, mode);
        if (created) return candidate;
        last = created.error().errnum;
        if (last != EEXIST) return fail(created.error());
    }
    return fail(Error::from_errno(last));
}

Result<std::monostate, Error> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                           std::string_view temp_prefix) {
    auto tmp = create_temp_file(path.parent_path(), temp_prefix, bytes, mode);
    if (!tmp) return fail(tmp.error());
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp->c_str());
        return fail(Error::from_errno(e));
    }
    return std::monostate{};
}

Result<std::monostate, Error> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        // A file system without the no-replace rename: a hard link is just
        // as exclusive, and the old name is dropped after it.
        if (e != EINVAL && e != ENOSYS) return fail(Error::from_errno(e));
        if (::link(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
        ::unlink(from.c_str());
    }
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the file itself is whole either way.
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return std::monostate{};
}

Result<std::filesystem::path, Error> home_dir() {
    // Without a usable HOME there is no home folder at all: a relative
    // stand-in would put our files, and the agents' settings, into whatever
    // folder the program was started from.
    const char* home = std::getenv("HOME");
    const std::string value = home != nullptr ? home : "";
    if (home == nullptr) {
        return fail(Error::invalid("HOME isn't set, so Perivo has no home folder to use",
                                   "HOME 이 설정되지 않아서 쓸 홈 폴더가 없어요"));
    }
    if (value.empty()) {
        return fail(Error::invalid("HOME is empty, so Perivo has no home folder to use",
                                   "HOME 이 비어 있어서 쓸 홈 폴더가 없어요"));
    }
    if (!is_valid_utf8(value)) {
        // The home's path ends up in texts: messages, the status report, the
        // keys Codex records its approvals under.
        return fail(Error::invalid("HOME isn't valid UTF-8 text, so Perivo has no home folder to use",
                                   "HOME 이 올바른 UTF-8 텍스트가 아니라서 쓸 홈 폴더가 없어요"));
    }
    if (value.front() != '/') {
        return fail(Error::invalid("HOME (" + value + ") isn't an absolute path, so Perivo has no home folder to use",
                                   "HOME (" + value + ") 이 절대 경로가 아니라서 쓸 홈 폴더가 없어요"));
    }
    return std::filesystem::path(value);
}

Result<std::filesystem::path, Error> home_join(const std::filesystem::path& relative) {
    auto home = home_dir();
    if (!home) return home;
    return *home / relative;
}

}  // namespace perivo
