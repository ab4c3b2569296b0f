// Transport tests that need a unit: TLS (the receive server's certificate
// pair sits at its fixed path there) and a host name with addresses of both
// families. tcp_socket_tls_test starts them inside a unit.
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/tcp_socket.h"
#include "socket_pair.h"

namespace {

using KestBtrfsReplica::TCPSocket;
using TransportTest::Listener;
using TransportTest::Peer;

// Named in the unit's /etc/hosts with ::1 and 127.0.0.1.
const char kDualHost[] = "tidewell-dual";

// The forked peer plays the TLS client while this process plays the server, since each handshake
// needs the other side to answer. The exit status from 1 to 6 tells which client step failed.
TEST(TcpSocketTls, BothDirectionsTravelWholeAndAPeerClosingMidBlockGives5) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    // An odd size, so the last piece of the transfer is a partial one.
    std::vector<char> data(2 * 1024 * 1024 + 3);
    // A period of 253 does not line up with power-of-two buffer sizes, so a lost or repeated
    // buffer changes the bytes compared.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    Peer peer([&] {
        TCPSocket client;
        if (!client.connectToServer("127.0.0.1", listener.port)) return 1;
        if (!client.sslClientInit() || !client.sslClientStart()) return 2;
        if (client.sendMessage(data.data(), data.size()) != 0) return 3;
        std::vector<char> echo(data.size());
        if (client.receiveMessage(echo.data(), echo.size()) != 0) return 4;
        if (echo != data) return 5;
        // Half a block, then the connection ends.
        return client.sendMessage(data.data(), 100) == 0 ? 0 : 6;
    });
    auto conn = listener.accept();
    ASSERT_TRUE(conn);
    // The connection is accepted as plain TCP; TLS is set up on it afterwards, init before start,
    // and only then may messages pass.
    ASSERT_TRUE(conn->sslServerInit());
    ASSERT_TRUE(conn->sslServerStart());
    std::vector<char> got(data.size());
    ASSERT_EQ(conn->receiveMessage(got.data(), got.size()), 0);
    EXPECT_TRUE(got == data);
    ASSERT_EQ(conn->sendMessage(got.data(), got.size()), 0);
    // Once the peer has exited with 0, its last 100 bytes are sent and no more can follow, so the
    // read below meets the end of the connection and not a pause.
    EXPECT_EQ(peer.wait(), 0);
    // Asks for 200 bytes where 100 were sent, so the block cannot be filled.
    std::vector<char> block(200);
    EXPECT_EQ(conn->receiveMessage(block.data(), block.size()), 5);
}

// Covers two clients: one that closes without sending a byte, and one that sends text which is no
// TLS record.
TEST(TcpSocketTls, TheServerHandshakeFailsWhenTheClientAbortsIt) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    for (const std::string &garbage : {std::string(), std::string("GET / HTTP/1.0\r\n\r\n")}) {
        Peer peer([&] {
            TCPSocket client;
            if (!client.connectToServer("::1", listener.port)) return 1;
            // The transfer code becomes the exit status, so 0 means the bytes were sent.
            return client.sendMessage(garbage.data(), garbage.size());
        });
        auto conn = listener.accept();
        ASSERT_TRUE(conn);
        // Waiting for the peer first means its bytes and its close are already on their way, so
        // the handshake does not depend on a live client.
        ASSERT_EQ(peer.wait(), 0);
        // Init has to succeed, so that the failure expected next comes from the handshake and not
        // from loading the certificate pair.
        ASSERT_TRUE(conn->sslServerInit());
        EXPECT_FALSE(conn->sslServerStart());
    }
}

// Listens only on the address family the resolver lists second. A connect that fell back to later
// addresses would succeed here, so the expected failure shows that it stops at the first.
TEST(TcpSocketInUnit, ConnectTriesOnlyTheFirstAddressOfTheHost) {
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    ASSERT_EQ(getaddrinfo(kDualHost, "1", &hints, &list), 0);
    // The order is read from the resolver, not assumed, because it depends on the machine's
    // settings.
    int first = list->ai_family;
    bool both = false;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next)
        both |= ai->ai_family != first;
    freeaddrinfo(list);
    if (!both) FAIL() << kDualHost << " needs an IPv4 and an IPv6 address";

    // Listen on the family that comes second only.
    int fd = socket(first == AF_INET ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int port = -1;
    if (first == AF_INET) {
        int on = 1;
        // Keeps the IPv6 socket to its own family, so it cannot stand in for an IPv4 listener.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        struct sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // The port is left at 0, so the kernel picks a free one, which getsockname reads back
        // below.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    } else {
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    }
    // Without a listener the second address would refuse as well, and the failed connect would
    // prove nothing.
    ASSERT_EQ(listen(fd, 1), 0);
    struct sockaddr_storage bound = {};
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                            : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);

    TCPSocket client;
    EXPECT_FALSE(client.connectToServer(kDualHost, port));
    // The port asked for is kept even though the connect failed.
    EXPECT_EQ(client.getPortNumber(), port);
    close(fd);
}

}  // namespace
