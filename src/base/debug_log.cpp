#include "base/debug_log.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "base/clock.hpp"

namespace perivo {

void debug_log(std::string_view endpoint, Json event) {
    try {
        const char* path = std::getenv("PV_DEBUG_LOG");
        if (path == nullptr || !is_valid_utf8(path)) return;

        Json line = Json::object();
        line["at"] = now_ms();
        line["endpoint"] = std::string(endpoint);
        line["event"] = std::move(event);
        const std::string text = to_compact(line) + "\n";

        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // One append write keeps lines from different threads whole.
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // A debug aid must never take the caller down with it.
    }
}

}  // namespace perivo
