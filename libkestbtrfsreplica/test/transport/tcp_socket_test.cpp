// The plain TCP transport over this machine's loopback.
#include "kestbtrfsreplica/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "socket_pair.h"
#include "support/wait_for.h"

namespace {

using KestBtrfsReplica::TCPSocket;
using TransportTest::Listener;
using TransportTest::Peer;

std::vector<char> pattern(size_t size) {
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
    return data;
}

TEST(TcpSocket, DescriptorZeroIsNotAValidSocket) {
    TCPSocket socket;
    EXPECT_FALSE(socket.isValidSocket());
    socket.setSocketFd(0);
    EXPECT_FALSE(socket.isValidSocket());
    socket.setSocketFd(-1);  // the destructor must leave standard input alone
}

TEST(TcpSocket, IPv4AndIPv6ClientsReachTheListenerAndMoveLargeMessagesWhole) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    const std::vector<char> data = pattern(3 * 1024 * 1024 + 17);
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        Peer peer([&] {
            TCPSocket client;
            if (!client.connectToServer(host, listener.port)) return 1;
            if (client.sendMessage(data.data(), data.size()) != 0) return 2;
            std::vector<char> echo(data.size());
            if (client.receiveMessage(echo.data(), echo.size()) != 0) return 3;
            return echo == data ? 0 : 4;
        });
        auto conn = listener.accept();
        ASSERT_TRUE(conn);
        std::vector<char> got(data.size());
        ASSERT_EQ(conn->receiveMessage(got.data(), got.size()), 0);
        EXPECT_TRUE(got == data);
        ASSERT_EQ(conn->sendMessage(got.data(), got.size()), 0);
        EXPECT_EQ(peer.wait(), 0);
    }
}

TEST(TcpSocket, ZeroLengthReadTakesNothingAndAPeerClosingMidBlockGives5) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    Peer peer([&] {
        TCPSocket client;
        if (!client.connectToServer("127.0.0.1", listener.port)) return 1;
        return client.sendMessage("abcde", 5) == 0 ? 0 : 2;
    });
    auto conn = listener.accept();
    ASSERT_TRUE(conn);
    char buf[16] = {};
    EXPECT_EQ(conn->receiveMessage(buf, 0), 0);
    EXPECT_EQ(conn->receiveMessage(buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(peer.wait(), 0);
    // Two bytes are left, the block wants ten, and the peer is gone.
    EXPECT_EQ(conn->receiveMessage(buf, 10), 5);
}

TEST(TcpSocket, TimeOutsAndBrokenConnectionsGiveTheirTransferCodes) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    Peer peer([&] {
        // Connects, then neither reads nor writes until released.
        TCPSocket client;
        if (!client.connectToServer("127.0.0.1", listener.port)) return 1;
        close(release[1]);
        char c;
        return read(release[0], &c, 1) == 0 ? 0 : 2;
    });
    close(release[0]);
    auto conn = listener.accept();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->setSocketRecvTimeout(1));
    ASSERT_TRUE(conn->setSocketSendTimeout(1));
    char c;
    EXPECT_EQ(conn->receiveMessage(&c, 1), 37);
    const std::vector<char> big(64 * 1024 * 1024, 'x');
    EXPECT_EQ(conn->sendMessage(big.data(), big.size()), 33);

    close(release[1]);
    EXPECT_EQ(peer.wait(), 0);
    signal(SIGPIPE, SIG_IGN);
    // The peer's end reaches this side a moment after its close.
    int code = 0;
    EXPECT_TRUE(TidewellTest::waitFor(
        "a send to fail after the peer's end", std::chrono::seconds(10),
        [&](std::string &saw) {
            code = conn->sendMessage(big.data(), 4096);
            saw = "sends taken";
            return code != 0;
        },
        std::chrono::milliseconds(1)));
    EXPECT_EQ(code, 36);
    signal(SIGPIPE, SIG_DFL);
}

// A peer with a small receive window that takes total bytes sent to it,
// chunk bytes every pauseMs (none when chunk is 0, for pauseMs), then
// answers one byte.
int slowReader(int port, size_t total, size_t chunk, int pauseMs) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int window = 32 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) return 1;
    std::vector<char> buf(chunk == 0 ? 1 : chunk);
    for (size_t got = 0; got < total;) {
        usleep(pauseMs * 1000);
        if (chunk == 0) return 0;
        const ssize_t n = recv(fd, buf.data(), std::min(chunk, total - got), MSG_WAITALL);
        if (n <= 0) return 2;
        got += static_cast<size_t>(n);
    }
    return send(fd, "a", 1, 0) == 1 ? 0 : 3;
}

// A wait for the peer's answer counts from the peer's last taking of what
// was sent before it: a stream still queued up for a slow peer is waited
// for past the seconds given, a peer that takes nothing is not.
TEST(TcpSocket, TheWaitForAnAnswerCountsFromThePeersLastTakingOfTheStream) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    const std::vector<char> data = pattern(3 * 1024 * 1024);
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "a slow peer" : "a peer that takes nothing");
        Peer peer([&] {
            return slowReader(listener.port, data.size(), takes ? 128 * 1024 : 0,
                              takes ? 300 : 4000);
        });
        auto conn = listener.accept();
        ASSERT_TRUE(conn);
        int queue = 8 * 1024 * 1024;
        ASSERT_EQ(setsockopt(conn->getSocketFd(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue), 0);
        ASSERT_EQ(conn->sendMessage(data.data(), data.size()), 0);
        const auto start = std::chrono::steady_clock::now();
        const bool answered = conn->awaitInput(2);
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(answered, takes);
        if (takes) {
            EXPECT_GT(waited, 2.0) << "the stream was still going out after the wait's seconds";
            char c = 0;
            EXPECT_EQ(conn->receiveMessage(&c, 1), 0);
            EXPECT_EQ(c, 'a');
        }
        conn.reset();
        EXPECT_EQ(peer.wait(), 0);
    }
}

// The port a connection's peer speaks from.
int peerPort(const TCPSocket &conn) {
    struct sockaddr_in6 addr = {};
    socklen_t len = sizeof addr;
    if (getpeername(conn.getSocketFd(), reinterpret_cast<struct sockaddr *>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin6_port);
}

// A sender's connection comes from a reserved port, which no user without
// privileges on its unit may bind, so that the receiver can tell it from
// theirs; a process that may not bind one still connects, from any port.
TEST(TcpSocket, AConnectionAskedFromAReservedPortComesFromOneWhenThisProcessMayBindIt) {
    if (geteuid() != 0) GTEST_SKIP() << "binding a reserved port takes root";
    Listener listener;
    ASSERT_TRUE(listener.ok);
    for (const char *host : {"127.0.0.1", "::1"}) {
        for (const bool privileged : {true, false}) {
            SCOPED_TRACE(std::string(host) + (privileged ? " as root" : " as nobody"));
            Peer peer([&] {
                if (!privileged && setresuid(65534, 65534, 65534) != 0) return 1;
                TCPSocket client;
                if (!client.connectToServer(host, listener.port, true)) return 2;
                char c;
                return client.receiveMessage(&c, 1) == 0 ? 0 : 3;
            });
            auto conn = listener.accept();
            ASSERT_TRUE(conn);
            const int port = peerPort(*conn);
            if (privileged)
                EXPECT_LT(port, IPPORT_RESERVED);
            else
                EXPECT_GE(port, IPPORT_RESERVED);
            EXPECT_GT(port, 0);
            EXPECT_EQ(conn->sendMessage("k", 1), 0);
            EXPECT_EQ(peer.wait(), 0);
        }
    }
}

TEST(TcpSocket, ServerTlsCannotStartWithoutTheCertificatePair) {
    if (access("/usr/local/etc/certificate/Tidewell/snapshot_receiver/cert.pem", F_OK) == 0)
        GTEST_SKIP() << "this machine holds a receiver certificate";
    TCPSocket socket;
    EXPECT_FALSE(socket.sslServerInit());
}

}  // namespace
