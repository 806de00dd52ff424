#include "base/debug_log.hpp"

#include <exception>
#include <new>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/clock.hpp"
#include "base/report_failure.hpp"

namespace perivo {

namespace {

const char* log_path() {
    const char* path = std::getenv("PV_DEBUG_LOG");
    return path != nullptr && is_valid_utf8(path) ? path : nullptr;
}

}  // namespace

bool debug_log_enabled() { return log_path() != nullptr; }

void debug_log(std::string_view endpoint, Json event) {
    try {
        const char* path = log_path();
        if (path == nullptr) return;

        Json line = Json::object();
        line["at"] = now_ms();
        line["endpoint"] = std::string(endpoint);
        line["event"] = std::move(event);
        const std::string text = to_compact(line) + "\n";

        const UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (fd.get() < 0) return;
        // One append write keeps lines from different threads whole.
        (void)write_all(fd.get(), text);
    } catch (...) {
        // A debug aid must never take the caller down with it.
    }
}

void log_dropped(std::string_view what, const Status& status) {
    if (status.ok()) return;
    const Error& e = status.error();
    Json line{{"dropped", std::string(what)}, {"error", utf8_lossy(e.text())}};
    if (e.errnum != 0) line["errno"] = e.errnum;
    debug_log("shell", std::move(line));
}

void log_caught(std::string_view where) {
    std::string what;
    // For standard error only the kind of failure: an exception's own text
    // may quote what an agent sent (a parser's "last read: ...").
    std::string reason;
    try {
        if (auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::bad_alloc& e) {
        what = e.what();
        reason = "out of memory";
    } catch (const std::system_error& e) {
        what = e.what();
        reason = e.code().message();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "not a standard exception";
    }
    debug_log("caught", Json{{"where", std::string(where)}, {"what", utf8_lossy(what)}});
    try {
        report_failure("caught " + std::string(where), "unexpected failure in " + std::string(where) +
                                                           (reason.empty() ? std::string() : ": " + reason) +
                                                           " (PV_DEBUG_LOG=<file> records the details)");
    } catch (...) {
        // Out of memory: the debug log has had its say.
    }
}

}  // namespace perivo
