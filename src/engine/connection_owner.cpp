#include "engine/connection_owner.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/debug_log.hpp"
#include "base/json.hpp"

namespace perivo {

namespace {

// The whitespace-separated fields of one table line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Columns: sl, local_address, rem_address, st, tx_queue:rx_queue,
// tr:tm->when, retrnsmt, uid, timeout, inode.
std::optional<std::uint32_t> line_uid(std::string_view line, std::string_view local, std::string_view remote) {
    const std::vector<std::string_view> f = fields_of(line);
    if (f.size() < 10 || f[1] != local || f[2] != remote) return std::nullopt;
    const std::optional<std::uint64_t> uid = decimal(f[7]);
    const std::optional<std::uint64_t> inode = decimal(f[9]);
    if (!uid || *uid > UINT32_MAX || !inode || *inode == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*uid);
}

// The kernel prints each 32-bit word of an address as the machine holds it.
std::string hex_words(const unsigned char* bytes, std::size_t count, std::uint16_t port) {
    std::string text;
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + i, 4);
        std::array<char, 9> hex{};
        std::snprintf(hex.data(), hex.size(), "%08X", static_cast<unsigned>(word));
        text += hex.data();
    }
    std::array<char, 6> hex{};
    std::snprintf(hex.data(), hex.size(), ":%04X", static_cast<unsigned>(port));
    return text + hex.data();
}

std::optional<std::uint32_t> unix_peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(credentials.uid);
}

}  // namespace

std::optional<std::uint32_t> socket_table_uid(std::istream& table, std::string_view local, std::string_view remote) {
    std::string line;
    while (std::getline(table, line)) {
        if (const auto uid = line_uid(line, local, remote)) return uid;
    }
    return std::nullopt;
}

std::optional<std::string> socket_table_address(const void* address, std::size_t length) {
    sa_family_t family = AF_UNSPEC;
    if (length < sizeof family) return std::nullopt;
    std::memcpy(&family, address, sizeof family);
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return hex_words(reinterpret_cast<const unsigned char*>(&in.sin_addr), 4, ntohs(in.sin_port));
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return hex_words(in6.sin6_addr.s6_addr, 16, ntohs(in6.sin6_port));
    }
    return std::nullopt;
}

bool sent_by_our_user(std::optional<std::uint32_t> peer_uid, std::string_view listener) {
    if (peer_uid && *peer_uid == static_cast<std::uint32_t>(::geteuid())) return true;
    debug_log("foreign-request", Json{{"listener", listener},
                                      {"peerUid", peer_uid ? Json(*peer_uid) : Json(nullptr)},
                                      {"dropped", peer_uid ? "another user's process" : "owner unknown"}});
    return false;
}

std::optional<std::uint32_t> connection_peer_uid(int fd, const std::filesystem::path& proc_net) {
    sockaddr_storage ours{};
    sockaddr_storage peer{};
    socklen_t ours_length = sizeof ours;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0) return std::nullopt;
    if (ours.ss_family == AF_UNIX) return unix_peer_uid(fd);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return std::nullopt;
    // The client's entry: its local address is our peer, its remote address us.
    const std::optional<std::string> local = socket_table_address(&peer, peer_length);
    const std::optional<std::string> remote = socket_table_address(&ours, ours_length);
    if (!local || !remote) return std::nullopt;
    std::ifstream table(proc_net / (ours.ss_family == AF_INET6 ? "tcp6" : "tcp"));
    return socket_table_uid(table, *local, *remote);
}

}  // namespace perivo
