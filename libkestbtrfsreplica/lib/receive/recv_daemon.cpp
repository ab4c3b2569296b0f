// The receive daemon: one instance listens on the port, holds the
// connections it accepts and forks one connection process (a session) for
// each as the room allows (RecvRoom): it cuts off connections that present
// no valid token in time, gives one address only a share, keeps room for
// sessions that presented a valid token, and releases the token of a session
// that ended without releasing it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestcore/error.h"
#include "kestcore/platform_proc.h"
#include "kestcore/platform_service.h"
#include "kestcore/proc.h"
#include "receive/receive_leftovers.h"
#include "receive/recv_session_table.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "room/address_key.h"
#include "state/engine_log.h"
#include "state/exclusive_lock.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

void removeOwnPidFile() {
    if (WLIBCProcPidFileRead(kPidFile) == getpid()) unlink(kPidFile);
}

// A whole-file record lock on the daemon's instance lock file: taken by one
// daemon at a time, and not inherited by the connection processes.
int takeInstanceLock() { return takeExclusiveLock(kInstanceLock); }

// Connections taken from the listen queue at one wake-up.
constexpr int kAcceptsAtOnce = 16;

// The descriptors the daemon waits on: its signal pipe, the listening socket
// and what its table holds.
std::vector<struct pollfd> daemonPollSet(int listenFd, const RecvSessionTable &sessions) {
    std::vector<struct pollfd> fds;
    fds.push_back({SignalPipe::readFd(), POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    sessions.addPollFds(fds);
    return fds;
}

// The address a connection's peer shares room under: an IPv4 peer of the
// dual-stack socket as IPv4, an IPv6 peer by its /64; "" when unknown.
std::string peerAddressOf(int fd) {
    struct sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) return "";
    return room::AddressKey::FromSockaddr(reinterpret_cast<struct sockaddr *>(&peer), len)
        .ToString();
}

// Whether a connection's peer speaks from a port below 1024: only a
// privileged process of its unit may open one there (a sender does).
bool fromReservedPort(int fd) {
    struct sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) return false;
    in_port_t port = 0;
    if (peer.ss_family == AF_INET6)
        port = reinterpret_cast<const struct sockaddr_in6 *>(&peer)->sin6_port;
    else if (peer.ss_family == AF_INET)
        port = reinterpret_cast<const struct sockaddr_in *>(&peer)->sin_port;
    port = ntohs(port);
    return port != 0 && port < IPPORT_RESERVED;
}

// The table's clocks as the configuration gives them.
RecvTimes configuredTimes() {
    auto seconds = [](const char *key, unsigned fallback) {
        return static_cast<unsigned>(
            std::min<unsigned long long>(configNumber(key, fallback), 24ULL * 3600));
    };
    return {seconds("receiver_wait_timeout", kWaitForSession),
            seconds("receiver_idle_timeout", kIdleBeforeToken),
            seconds("receiver_expected_timeout", kExpectedBeforeToken),
            seconds("receiver_notice_interval", kNoticeInterval)};
}

// Whoever started this copy by hand learns why it ends at once.
void alreadyRunning() { std::fputs("kestbtrfsreplicad: already running\n", stderr); }

}  // namespace

int SnapReceiver::start() {
    if (WLIBCProcAliveByPidFile(kPidFile) == 1) {
        ENGINE_PLOG(LOG_DEBUG, "Daemon is running");
        alreadyRunning();
        return 1;
    }
    makeStateDirectory(kLockDir);
    _instanceLockFd = takeInstanceLock();
    if (_instanceLockFd < 0) {
        ENGINE_PLOG(LOG_DEBUG, "Daemon is running");
        alreadyRunning();
        return 1;
    }
    // The port listens before the pid file names this process, so whoever
    // sees the daemon running can connect at once.
    if (!createSocketAndBind()) return 1;
    if (WLIBCProcPidFileCreate(kPidFile) < 0) {
        ENGINE_PLOG(LOG_ERR, "Fail to create pid file [%s][0x%04X %s:%d]", kPidFile, WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    serveDaemon();
    removeOwnPidFile();
    return 1;
}

int SnapReceiver::serveDaemon() {
    if (!SignalPipe::open() || !SignalPipe::install(SIGTERM, serverSignalHandler, false)) {
        ENGINE_PLOG(LOG_ERR, "Failed to set up signal handling, err: (%s)", strerror(errno));
        return 1;
    }
    // Connections are taken as they come; the table decides who is served,
    // those whose address was just issued a token first.
    if (!setSocketBlocking(false)) return 1;
    _sessions->expectSendersFrom(RecvToken::mapPath());
    for (;;) {
        std::vector<struct pollfd> fds = daemonPollSet(_sockFd, *_sessions);
        int ready = poll(fds.data(), fds.size(), _sessions->msToNextDeadline());
        if (SignalPipe::take(SIGTERM)) {
            removeOwnPidFile();
            _exit(0);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            ENGINE_PLOG(LOG_ERR, "poll failed, err:(%s)", strerror(errno));
            return 1;
        }
        SignalPipe::drain();
        for (const std::string &token : _sessions->service(fds, 2)) releaseAfterSession(token);
        if (fds[1].revents != 0 && !acceptConnections()) return 1;
        startSessions();
    }
}

bool SnapReceiver::acceptConnections() {
    _sessions->setTimes(configuredTimes());
    for (int i = 0; i < kAcceptsAtOnce; ++i) {
        int fd;
        do {
            fd = acceptConnect();
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return true;
            ENGINE_PLOG(LOG_ERR, "accept failed, err:(%s)", strerror(errno));
            return false;
        }
        _sessions->arrive(fd, peerAddressOf(fd), fromReservedPort(fd));
    }
    return true;
}

void SnapReceiver::startSessions() {
    for (uint64_t serial : _sessions->settle()) {
        const int fd = _sessions->takeConnection(serial);
        if (fd < 0) continue;
        auto conn = std::make_unique<SnapReceiver>(_portNumber);
        conn->setSocketFd(fd);
        conn->_tokenSeconds = _sessions->tokenSecondsOf(serial);
        _sessions->prepare();
        pid_t pid = WLIBCProcForkChildNoWait();
        if (pid < 0) {
            // Out of processes for a moment (a flood of short sessions, say):
            // this connection goes, the daemon stays for the next ones.
            _sessions->started(serial, -1, errno);
            continue;
        }
        if (pid == 0) {
            conn->_reportFd = _sessions->takeSessionEnd();
            dropDaemonResources();
            int result = conn->receiveSubvol();
            conn.reset();
            _exit(result);
        }
        _sessions->started(serial, pid);
    }
}

// A session that ended may have left its token locked (a killed process runs
// no clean-up): a process of the daemon's own waits until none of the
// session's processes is left and then releases what it still holds.
void SnapReceiver::releaseAfterSession(const std::string &token) {
    pid_t pid = WLIBCProcForkChildNoWait();
    if (pid < 0) {
        ENGINE_PLOG(LOG_ERR, "Fail to fork child proc, err: (%s)", strerror(errno));
        return;
    }
    if (pid > 0) return;
    dropDaemonResources();
    releaseEndedSession(token);
    _exit(0);
}

// In a new connection process: nothing of the daemon stays open or armed.
void SnapReceiver::dropDaemonResources() {
    signal(SIGTERM, SIG_DFL);
    SignalPipe::close();
    closeSocket();
    if (_instanceLockFd >= 0) close(_instanceLockFd);
    _instanceLockFd = -1;
    _sessions->closeAll();
}

std::unique_ptr<SnapReceiver> SnapReceiver::acceptClient() {
    int fd;
    do {
        fd = acceptConnect();
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        ENGINE_PLOG(LOG_ERR, "accept failed, err:(%s)", strerror(err));
        errno = err;
        return nullptr;
    }
    auto conn = std::make_unique<SnapReceiver>(_portNumber);
    conn->setSocketFd(fd);
    return conn;
}

int SnapReceiver::startService() {
    if (WLIBServiceIsRunning(kServiceName)) return 0;
    if (WLIBServiceStart(kServiceName, 1) == 0) return 0;
    ENGINE_PLOG(LOG_ERR, "Failed to start server[0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                WLIBCErrorGetLine());
    return 1;
}

void SnapReceiver::serverSignalHandler(int signum) {
    if (signum == SIGTERM) SignalPipe::notify(signum);
}

}  // namespace KestBtrfsReplica
