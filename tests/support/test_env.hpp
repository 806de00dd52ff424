// Test fixtures: a temporary folder removed afterwards, and environment
// variables restored when the scope ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace perivo::testing {

// Makes a fresh folder under the system temp path; mkdtemp replaces the six X's with a unique
// suffix.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "perivo-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Saves each variable's value before its first change and puts it back on destruction, setting it
// again if it existed and unsetting it if it did not.
class ScopedEnv {
public:
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        // Only the first save counts: with HOME=/a, set("HOME","/b") then set("HOME","/c") still
        // restores /a, not /b.
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        // nullopt marks a variable that was absent, so the destructor removes it instead of
        // setting it empty.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    // trunc replaces any earlier content; binary keeps line endings exactly as given.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Writes an executable shell script, for stand-ins put first on PATH.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
    write_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

inline unsigned mode_bits(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits plus setuid, setgid and sticky and drops the file-type bits, so
    // results compare with modes such as 0600.
    return st.st_mode & 07777;
}

// A Unix socket bound at `path` (its folder created first), as a running
// server leaves it; the caller closes the descriptor. -1 when it can't be made.
inline int bind_socket_file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled and at most size-1 bytes are copied, so the path stays null-terminated
    // even when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // bind leaves the socket file on disk; no listen follows, so the file exists but takes no
    // connections.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace perivo::testing
