#include "kestbtrfsreplica/tcp_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

const int kListenBacklog = 10;
// A connect on a link of 800 ms round trips with loss: a lost SYN costs 1 s,
// then 2 s, then 4 s more, and a busy link's queue adds to each.
const int kConnectTimeoutMs = 20000;
const int kKeepAliveIdle = 40;
const int kKeepAliveInterval = 5;
const int kKeepAliveCount = 5;

// The reserved ports a sender's connection may come from: below them lie
// the well-known services' own, and a port the system names for a service
// is left to it.
const int kReservedLow = 600;

// Binds fd to a free reserved port of family: the receiver can tell that a
// privileged process opened the connection, as no other user of this unit
// may. False when none is free or this process may not bind one.
bool bindReservedPort(int fd, int family) {
    const int span = IPPORT_RESERVED - kReservedLow;
    // Senders started together seldom try the same ports.
    const int first = static_cast<int>(
        (static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr))) %
        static_cast<unsigned>(span));
    for (int k = 0; k < span; ++k) {
        const int port = kReservedLow + (first + k) % span;
        if (getservbyport(htons(static_cast<uint16_t>(port)), "tcp") != nullptr) continue;
        struct sockaddr_storage local = {};
        socklen_t len;
        if (family == AF_INET6) {
            auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&local);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_any;
            in6->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof *in6;
        } else if (family == AF_INET) {
            auto *in4 = reinterpret_cast<struct sockaddr_in *>(&local);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_ANY);
            in4->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof *in4;
        } else {
            return false;
        }
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), len) == 0) return true;
        if (errno != EADDRINUSE) return false;
    }
    return false;
}

// Resolves host (null for the wildcard) and port for stream sockets.
int resolve(const char *host, int port, bool passive, struct addrinfo **result) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    std::string service = std::to_string(port);
    return getaddrinfo(host, service.c_str(), &hints, result);
}

bool setTimeout(int fd, int option, unsigned seconds) {
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) {
        ENGINE_LOG(LOG_ERR, "setsockopt failed, err=%s", strerror(errno));
        return false;
    }
    return true;
}

// An interrupted TLS call that OpenSSL left ready to be repeated.
bool retryable(int sslErr) {
    return sslErr == SSL_ERROR_WANT_READ || sslErr == SSL_ERROR_WANT_WRITE;
}

// One chunk of a transfer, at most INT_MAX bytes for the TLS calls.
int chunkOf(size_t remaining) {
    return remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
}

}  // namespace

TCPSocket::TCPSocket() = default;

TCPSocket::TCPSocket(int port) : _portNumber(port) {}

TCPSocket::~TCPSocket() { closeSocket(); }

void TCPSocket::closeSocket() {
    if (_sockFd > 0) close(_sockFd);
    _sockFd = -1;
}

void TCPSocket::setSocketFd(int fd) {
    if (fd != _sockFd) closeSocket();
    _sockFd = fd;
}

bool TCPSocket::addSigHandler(int signum, void (*handler)(int)) {
    return signal(signum, handler) != SIG_ERR;
}

bool TCPSocket::setSocketSendTimeout(unsigned seconds) {
    return setTimeout(_sockFd, SO_SNDTIMEO, seconds);
}

bool TCPSocket::setSocketRecvTimeout(unsigned seconds) {
    return setTimeout(_sockFd, SO_RCVTIMEO, seconds);
}

bool TCPSocket::setKeepAlive() {
    int idle = kKeepAliveIdle, interval = kKeepAliveInterval, count = kKeepAliveCount, on = 1;
    if (setsockopt(_sockFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) {
        ENGINE_LOG(LOG_ERR, "Can't set TCP keepalive idle time. err=%s", strerror(errno));
        return false;
    }
    if (setsockopt(_sockFd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) {
        ENGINE_LOG(LOG_ERR, "Can't enable TCP keepalive probe interval. err=%s", strerror(errno));
        return false;
    }
    if (setsockopt(_sockFd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
        ENGINE_LOG(LOG_ERR, "Can't enable TCP keepalive probe count. err=%s", strerror(errno));
        return false;
    }
    if (setsockopt(_sockFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
        ENGINE_LOG(LOG_ERR, "Can't enable TCP keepalive. err=%s", strerror(errno));
        return false;
    }
    return true;
}

bool TCPSocket::setNoDelay() {
    int on = 1;
    if (setsockopt(_sockFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        ENGINE_LOG(LOG_ERR, "Can't set TCP_NODELAY. err=%s", strerror(errno));
        return false;
    }
    return true;
}

bool TCPSocket::setReuseAddr(int value) {
    if (setsockopt(_sockFd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0) {
        ENGINE_LOG(LOG_ERR, "setsockopt failed, err=%s", strerror(errno));
        return false;
    }
    return true;
}

bool TCPSocket::setSocketBlocking(bool blocking) {
    int flags = fcntl(_sockFd, F_GETFL, 0);
    if (flags < 0) {
        ENGINE_LOG(LOG_ERR, "fcntl failed, err=%s", strerror(errno));
        return false;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(_sockFd, F_SETFL, flags) == 0;
}

bool TCPSocket::createSocketAndBind() {
    struct addrinfo *list = nullptr;
    int rc = resolve(nullptr, _portNumber, true, &list);
    if (rc != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to getaddrinfo. err=%s", gai_strerror(rc));
        return false;
    }
    bool bound = false;
    for (struct addrinfo *ai = list; ai != nullptr && !bound; ai = ai->ai_next) {
        int fd = socket(AF_INET6, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        setSocketFd(fd);
        // One socket serves IPv4 and IPv6 clients.
        int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
            ENGINE_LOG(LOG_ERR, "Failed to set sock opt IPV6_V6ONLY");
        // A daemon started again right after it died must listen at once,
        // although its old connections still hold the port (TIME-WAIT, or
        // sessions still running). A second listener is refused all the same.
        if (!setReuseAddr(1)) ENGINE_LOG(LOG_ERR, "Failed to set reuse addr");
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            bound = true;
        } else {
            closeSocket();
        }
    }
    freeaddrinfo(list);
    if (!bound) {
        ENGINE_LOG(LOG_ERR, "server: no address succeeded");
        return false;
    }
    if (listen(_sockFd, kListenBacklog) != 0) {
        ENGINE_LOG(LOG_ERR, "listen failed, err=%s", strerror(errno));
        return false;
    }
    return true;
}

int TCPSocket::acceptConnect() { return accept4(_sockFd, nullptr, nullptr, SOCK_CLOEXEC); }

bool TCPSocket::nonblockConnect(const struct sockaddr *addr, socklen_t len) {
    if (!setSocketBlocking(false)) {
        ENGINE_LOG(LOG_ERR, "Set Socket Blocking TRUE failed");
        return false;
    }
    bool connected = false;
    if (connect(_sockFd, addr, len) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        struct pollfd pfd = {_sockFd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            ENGINE_LOG(LOG_ERR, "select failed, err: %s", strerror(errno));
        } else if (ready == 0) {
            ENGINE_LOG(LOG_WARNING, "connection timeout");
        } else {
            int soError = 0;
            socklen_t soLen = sizeof(soError);
            if (getsockopt(_sockFd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) {
                ENGINE_LOG(LOG_ERR, "getsockopt failed, err=%s", strerror(errno));
            } else if (soError != 0) {
                ENGINE_LOG(LOG_WARNING, "getsockopt failed. res:%d", soError);
            } else {
                connected = true;
            }
        }
    } else {
        ENGINE_LOG(LOG_ERR, "connect failed, err=%s", strerror(errno));
    }
    if (!setSocketBlocking(true)) ENGINE_LOG(LOG_ERR, "Set Socket Blocking TRUE failed");
    return connected;
}

bool TCPSocket::connectToServer(const std::string &host, int port, bool fromReservedPort) {
    _portNumber = port;
    struct addrinfo *list = nullptr;
    int rc = resolve(host.c_str(), port, false, &list);
    if (rc != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to getaddrinfo. err=%s", gai_strerror(rc));
        return false;
    }
    // Only the first address whose socket can be made is tried.
    bool connected = false, tried = false;
    for (struct addrinfo *ai = list; ai != nullptr && !tried; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        setSocketFd(fd);
        tried = true;
        // Without one, the connection comes from any port, as before.
        if (fromReservedPort && !bindReservedPort(fd, ai->ai_family))
            ENGINE_LOG(LOG_WARNING, "No reserved port to connect from, err=%s", strerror(errno));
        connected = nonblockConnect(ai->ai_addr, ai->ai_addrlen);
    }
    freeaddrinfo(list);
    if (!tried) ENGINE_LOG(LOG_ERR, "client: no address succeeded");
    return connected;
}

int TCPSocket::sendFailure() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ENGINE_LOG(LOG_ERR, "transfer timeout");
        return 33;
    }
    return 36;
}

int TCPSocket::sendMessage(const void *buf, size_t len) { return sendBytes(buf, len, 0); }

int TCPSocket::sendWithPipeData(const void *head, size_t headLen, int pipeFd, size_t len) {
    if (_blSSLStart) return 36;
    // The head waits for the data to leave in the same segments.
    int ret = sendBytes(head, headLen, MSG_MORE);
    while (ret == 0 && len > 0) {
        ssize_t n = splice(pipeFd, nullptr, _sockFd, nullptr, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An empty pipe here means someone else took the data.
            if (n == 0) errno = EPIPE;
            ENGINE_LOG(LOG_ERR, "splice failed, err:(%s)", strerror(errno));
            return sendFailure();
        }
        len -= static_cast<size_t>(n);
    }
    return ret;
}

int TCPSocket::sendBytes(const void *buf, size_t len, int flags) {
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n;
        if (_blSSLStart) {
            errno = 0;
            n = _ssl.Write(p + done, chunkOf(len - done));
            if (n <= 0 && errno == EINTR && retryable(_ssl.getErr(static_cast<int>(n)))) continue;
            // A TLS write that makes no progress is a failure, not a retry.
            if (n <= 0) {
                ENGINE_LOG(LOG_ERR, "ssl_write failed, sslerr:(%d) errno:(%s)", -1,
                           strerror(errno));
                break;
            }
        } else {
            n = send(_sockFd, p + done, len - done, flags);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ENGINE_LOG(LOG_ERR, "send failed, err:(%s)", strerror(errno));
                break;
            }
        }
        done += static_cast<size_t>(n);
    }
    if (done == len) return 0;
    return sendFailure();
}

bool TCPSocket::awaitInput(unsigned seconds) const {
    if (hasBufferedInput()) return true;
    auto now = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    // Bytes sent and not yet taken (acknowledged) by the peer.
    auto queued = [this] {
        int bytes = 0;
        return ioctl(_sockFd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
    };
    // 0 waits as long as it takes, as a receive time-out of 0 does.
    const int64_t window = seconds == 0 ? INT64_MAX / 2 : static_cast<int64_t>(seconds) * 1000;
    int64_t deadline = now() + window;
    int lastQueued = queued();
    for (;;) {
        const int64_t left = deadline - now();
        if (left <= 0) return false;
        struct pollfd pfd = {_sockFd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        // Input, a closed or failed connection: the read tells which.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;
        const int nowQueued = queued();
        if (nowQueued < lastQueued) deadline = now() + window;
        lastQueued = nowQueued;
    }
}

int TCPSocket::receiveMessage(void *buf, size_t len) {
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n;
        if (_blSSLStart) {
            errno = 0;
            n = _ssl.Read(p + done, chunkOf(len - done));
            int sslErr = _ssl.getErr(static_cast<int>(n));
            if (n < 0 && errno == EINTR && retryable(sslErr)) continue;
            if (n < 0) {
                ENGINE_LOG(LOG_ERR, "ssl_read failed, sslerr:(%d), errno:(%s)", sslErr,
                           strerror(errno));
                return 37;
            }
            if (n == 0) {
                ENGINE_LOG(LOG_ERR, "ssl_read not successful, sslerr:(%d)", sslErr);
                return 5;
            }
        } else {
            n = recv(_sockFd, p + done, len - done, 0);
            // A signal handler interrupts a read with a receive time-out even
            // under SA_RESTART; that is no failure of the connection.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ENGINE_LOG(LOG_ERR, "recv failed, err=%s", strerror(errno));
                return 37;
            }
            if (n == 0) {
                ENGINE_LOG(LOG_ERR, "peer shutdown");
                return 5;
            }
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool TCPSocket::sslServerInit() {
    if (_ssl.ServerInit() != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to init ssl server");
        return false;
    }
    return true;
}

bool TCPSocket::sslServerStart() {
    if (_ssl.ServerStart(_sockFd) != 0) return false;
    _blSSLStart = true;
    return true;
}

bool TCPSocket::sslClientInit() {
    if (_ssl.ClientInit() != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to init ssl client ");
        return false;
    }
    return true;
}

bool TCPSocket::sslClientStart() {
    if (_ssl.ClientStart(_sockFd) != 0) return false;
    _blSSLStart = true;
    return true;
}

}  // namespace KestBtrfsReplica
