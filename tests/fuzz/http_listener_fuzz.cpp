// Raw bytes on a connection to one of the two real listeners, served in this
// process: the hook listener on 127.0.0.1 (the hook body limit) or, built
// with PERIVO_FUZZ_PERMISSION_SOCKET, the permission listener on its Unix
// socket (the permission body limit, requests held and let go at once).
//
// Each input is written on a fresh connection, the sending side is closed,
// and the answer is read until the server closes. Whatever the bytes, the
// server must answer in HTTP or close, within its read deadline: a
// connection still open well past it is reported as a hang.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "engine/hook_listener.hpp"
#include "engine/http_server.hpp"
#include "engine/permission_listener.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace perivo;
using Clock = std::chrono::steady_clock;

namespace {

// The server gives up on a slow request after this; the client waits far longer.
constexpr std::chrono::milliseconds kServerReadTimeout{1000};
constexpr std::chrono::seconds kClientDeadline{10};

fuzz::QuietHost host;
Engine* engine = nullptr;
#ifdef PERIVO_FUZZ_PERMISSION_SOCKET
std::filesystem::path socket_path;
#else
std::uint16_t tcp_port = 0;
#endif

int connect_to_listener() {
#ifdef PERIVO_FUZZ_PERMISSION_SOCKET
    auto fd = unix_socket_connect(socket_path);
    PERIVO_FUZZ_CHECK(fd.ok(), "cannot connect to the permission socket");
    return fd.value();
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PERIVO_FUZZ_CHECK(fd >= 0, "no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(tcp_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    PERIVO_FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0,
                      "cannot connect to the hook listener");
    return fd;
#endif
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // the next call reports the error
    }
}

// Sends the input, closes the sending side and reads the answer until the
// server closes the connection.
std::string exchange(std::string_view input) {
    const int fd = connect_to_listener();
    const Clock::time_point deadline = Clock::now() + kClientDeadline;
    std::size_t sent = 0;
    while (sent < input.size()) {
        PERIVO_FUZZ_CHECK(wait_for(fd, POLLOUT, deadline), "the listener stopped reading but kept the connection");
        const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // the server answered and closed before taking everything
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        PERIVO_FUZZ_CHECK(wait_for(fd, POLLIN, deadline), "the listener kept a connection open past its deadline");
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host.approve = true;
    engine = fuzz::make_engine(host).release();  // the listener threads use it until the process ends
#ifdef PERIVO_FUZZ_PERMISSION_SOCKET
    socket_path = fuzz::scratch_dir() / "permission.sock";
    auto server = HttpServer::bind_unix(socket_path, PERMISSION_BODY_MAX, kServerReadTimeout);
    PERIVO_FUZZ_CHECK(server.ok(), "cannot listen on the permission socket");
    // Held requests are let go at once: the answer comes without a wait.
    const bool started =
        start_permission_listener(*engine, std::move(server.value()),
                                  PermissionTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    PERIVO_FUZZ_CHECK(started, "cannot start the permission listener");
#else
    auto server = HttpServer::bind_tcp("127.0.0.1", 0, kHookBodyLimit, kServerReadTimeout);
    PERIVO_FUZZ_CHECK(server.ok(), "cannot listen on 127.0.0.1");
    tcp_port = server.value()->port();
    PERIVO_FUZZ_CHECK(start_hook_listener(*engine, std::move(server.value())), "cannot start the hook listener");
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = exchange(fuzz::as_text(data, size));
    PERIVO_FUZZ_CHECK(answer.empty() || answer.starts_with("HTTP/1.1 "), "an answer that is not HTTP/1.1");
    // The table would otherwise grow with every session id the fuzzer makes up.
    engine->core->lock()->sessions.clear();
    return 0;
}
