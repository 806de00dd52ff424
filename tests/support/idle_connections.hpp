// Connections that are opened and then say nothing, as a careless or hostile
// local program leaves them, for the listeners' tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/unique_fd.hpp"
#include "engine/http_server.hpp"

namespace perivo::testing {

using IdleConnections = std::vector<std::unique_ptr<UniqueFd>>;

// `n` connections to 127.0.0.1:`port`; fewer when connecting fails.
inline IdleConnections open_idle_tcp(std::uint16_t port, int n) {
    IdleConnections out;
    for (int i = 0; i < n; ++i) {
        auto fd = std::make_unique<UniqueFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd->get() < 0 || ::connect(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        out.push_back(std::move(fd));
    }
    return out;
}

// `n` connections to the Unix socket at `path`; fewer when connecting fails.
inline IdleConnections open_idle_unix(const std::filesystem::path& path, int n) {
    IdleConnections out;
    for (int i = 0; i < n; ++i) {
        const auto fd = unix_socket_connect(path);
        if (!fd.ok()) break;
        out.push_back(std::make_unique<UniqueFd>(*fd));
    }
    return out;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace perivo::testing
