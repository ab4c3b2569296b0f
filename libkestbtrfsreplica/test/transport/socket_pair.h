// A listening TCPSocket on an ephemeral port and a forked peer process that
// connects to it, for tests of the transport. The peer's body returns its
// exit status; it never touches the test framework.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "kestbtrfsreplica/tcp_socket.h"

namespace TransportTest {

inline int boundPort(int fd) {
    struct sockaddr_in6 addr = {};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin6_port);
}

class Peer {
public:
    explicit Peer(const std::function<int()> &body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    ~Peer() { wait(); }
    // The peer's exit status, or -1 when it died of a signal.
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A listener on an ephemeral port of every local address.
struct Listener {
    KestBtrfsReplica::TCPSocket socket{0};
    int port = -1;
    bool ok = false;
    Listener() {
        ok = socket.createSocketAndBind();
        if (ok) port = boundPort(socket.getSocketFd());
    }
    // The next connection as a socket object.
    std::unique_ptr<KestBtrfsReplica::TCPSocket> accept() {
        int fd = socket.acceptConnect();
        if (fd < 0) return nullptr;
        auto conn = std::make_unique<KestBtrfsReplica::TCPSocket>();
        conn->setSocketFd(fd);
        return conn;
    }
};

}  // namespace TransportTest
