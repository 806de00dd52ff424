// Which user made the client end of an accepted connection. Only the events of
// the user who runs the program are shown: on a shared machine another user's
// agents reach the same loopback port, and their prompts are not ours to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace perivo {

inline const std::filesystem::path kProcNet{"/proc/net"};

// The user id of the process side of the connection `fd` was accepted for:
// for a Unix-domain socket the kernel's credentials of the peer; for TCP the
// uid of the client socket's entry in the kernel's socket table, the entry
// whose local address is our peer's and whose remote address is ours: asked
// of the kernel for that one entry (socket diagnostics), or, where the kernel
// cannot be asked or `proc_net` is not /proc/net, read from `proc_net`/tcp
// (tcp6 for an IPv6 connection). None when it cannot be told: the table cannot be
// read, or no process holds the client socket any longer. Reads a file:
// call it with no lock held.
std::optional<std::uint32_t> connection_peer_uid(int fd, const std::filesystem::path& proc_net = kProcNet);

// Whether a request whose client socket was made by `peer_uid` comes from the
// user who runs the program. When not (or when that cannot be told), writes
// one debug-log line naming the listener: the caller answers as it always
// does and drops the request.
bool sent_by_our_user(std::optional<std::uint32_t> peer_uid, std::string_view listener);

// The uid of the entry of a /proc/net/tcp-style table whose local and remote
// addresses are `local` and `remote`, in the table's own form ("0100007F:B8C6"
// for 127.0.0.1:47302 on a little-endian machine). An entry with inode 0
// (a socket its process has closed, or one in time-wait) names nobody.
// Read line by line and left at the entry: the table can be long on a busy
// machine, and the client's entry is usually met early.
std::optional<std::uint32_t> socket_table_uid(std::istream& table, std::string_view local, std::string_view remote);

// The table's form of a socket address (struct sockaddr_in or sockaddr_in6);
// none for another family.
std::optional<std::string> socket_table_address(const void* address, std::size_t length);

}  // namespace perivo
