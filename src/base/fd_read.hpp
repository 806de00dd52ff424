// Reading a whole bounded stretch of an open file, through short reads and
// interruptions.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

namespace perivo {

// Up to `limit` bytes from the descriptor's position, fewer at the end of the
// file; none on a read error.
inline std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t r = ::read(fd, bytes.data() + got, limit - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace perivo
