#include "engine/connection_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/debug_log.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"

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

// The port and address of an IPv4 or IPv6 socket address, in network order
// as the kernel's lookup takes them.
void copy_end(const sockaddr_storage& from, __be16& port, __be32* address) {
    if (from.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &from, sizeof in);
        port = in.sin_port;
        std::memcpy(address, &in.sin_addr, sizeof in.sin_addr);
        return;
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, &from, sizeof in6);
    port = in6.sin6_port;
    std::memcpy(address, &in6.sin6_addr, sizeof in6.sin6_addr);
}

// The kernel's socket table asked for the one client socket by its addresses:
// the same entry /proc/net/tcp prints, found without walking the table, which
// on a busy machine (or after a flood of hook posts, each leaving a
// time-wait entry) runs to thousands of lines per request.
struct KernelAnswer {
    bool asked = false;  // false: the kernel cannot be asked (no socket-diagnostics support)
    std::optional<std::uint32_t> uid{};  // none: no such socket held by a process
};
KernelAnswer kernel_table_uid(const sockaddr_storage& peer, const sockaddr_storage& ours) {
    const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The client's socket: its source is our peer, its destination us.
    copy_end(peer, r.id.idiag_sport, r.id.idiag_src);
    copy_end(ours, r.id.idiag_dport, r.id.idiag_dst);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return {};
    }
    // The kernel answers a single lookup while it takes the request: the
    // answer is queued by now, so nothing here ever waits.
    alignas(nlmsghdr) std::array<unsigned char, 8192> buffer{};
    const ssize_t got = ::recv(diag.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return {};
    nlmsghdr reply{};
    std::memcpy(&reply, buffer.data(), sizeof reply);
    if (reply.nlmsg_type == NLMSG_ERROR && got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
        nlmsgerr error{};
        std::memcpy(&error, buffer.data() + NLMSG_HDRLEN, sizeof error);
        // No such socket: asked and answered. Anything else: the kernel
        // could not be asked, and the table is read instead.
        return {error.error == -ENOENT, std::nullopt};
    }
    if (reply.nlmsg_type != SOCK_DIAG_BY_FAMILY || got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
        return {};
    }
    inet_diag_msg found{};
    std::memcpy(&found, buffer.data() + NLMSG_HDRLEN, sizeof found);
    if (found.idiag_inode == 0) return {true, std::nullopt};
    return {true, found.idiag_uid};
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
    if (proc_net == kProcNet) {
        const KernelAnswer answer = kernel_table_uid(peer, ours);
        if (answer.asked) return answer.uid;
    }
    std::ifstream table(proc_net / (ours.ss_family == AF_INET6 ? "tcp6" : "tcp"));
    return socket_table_uid(table, *local, *remote);
}

}  // namespace perivo
