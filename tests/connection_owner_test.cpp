// Who made the client end of a connection: the socket table's entry for it,
// and the real thing on loopback and on a Unix-domain socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine/connection_owner.hpp"
#include "base/unique_fd.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

const char* const kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:B8A9 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4101 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:B8A9 01 00000000:00000000 00:00000000 00000000  1000        0 4202 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C351 0100007F:B8A9 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3\n"
    "   3: 0100007F:C352 0100007F:B8A9 01 00000000:00000000 00:00000000 00000000 65534        0 4303 1 0 20 4 30 10 -1\n"
    "   4: 0100007F:C353 0100007F:B8A9 01 00000000:00000000\n";

TEST(SocketTableUid, TheClientsEntryNamesItsOwner) {
    struct Case {
        const char* local;
        const char* remote;
        std::optional<std::uint32_t> uid;
    };
    const Case cases[] = {
        {"0100007F:C350", "0100007F:B8A9", 1000u},
        {"0100007F:C352", "0100007F:B8A9", 65534u},
        {"0100007F:C351", "0100007F:B8A9", std::nullopt},  // time-wait: no process holds it
        {"0100007F:C353", "0100007F:B8A9", std::nullopt},  // a line cut short
        {"0100007F:B8A9", "0100007F:C350", std::nullopt},  // our own end is not the client's
        {"0100007F:C354", "0100007F:B8A9", std::nullopt},  // not listed
    };
    for (const Case& c : cases) {
        std::istringstream table(kTable);
        EXPECT_EQ(socket_table_uid(table, c.local, c.remote), c.uid) << c.local << " " << c.remote;
    }
}

// The form the kernel prints: every 32-bit word of the address as the
// machine holds it, the port in hex.
TEST(SocketTableAddress, AsTheKernelPrintsIt) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(47302);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::uint32_t word = in.sin_addr.s_addr;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X:B8C6", static_cast<unsigned>(word));
    EXPECT_EQ(socket_table_address(&in, sizeof in), std::string(expected));
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(80);
    in6.sin6_addr = in6addr_loopback;
    std::uint32_t last = 0;
    std::memcpy(&last, &in6.sin6_addr.s6_addr[12], 4);
    std::snprintf(expected, sizeof expected, "%08X:0050", static_cast<unsigned>(last));
    EXPECT_EQ(socket_table_address(&in6, sizeof in6), "000000000000000000000000" + std::string(expected));
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    EXPECT_EQ(socket_table_address(&un, sizeof un), std::nullopt);
}

// A real loopback connection and a real Unix-domain one, both made by this
// process: each names our user. A table that cannot be read names nobody.
TEST(ConnectionPeerUid, RealConnectionsNameTheirMaker) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.get(), 0);
    EXPECT_EQ(connection_peer_uid(accepted.get()), static_cast<std::uint32_t>(::geteuid()));
    // The same from the table itself, read whole where the kernel cannot be asked.
    EXPECT_EQ(connection_peer_uid(accepted.get(), "/proc/self/net"), static_cast<std::uint32_t>(::geteuid()));
    testing::TempDir empty;
    EXPECT_EQ(connection_peer_uid(accepted.get(), empty.path()), std::nullopt);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]);
    UniqueFd b(pair[1]);
    EXPECT_EQ(connection_peer_uid(a.get(), empty.path()), static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace
}  // namespace perivo
