#include "receive/recv_session_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

constexpr size_t kTokenLength = 36;

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

RecvSessionTable::~RecvSessionTable() { closeAll(); }

int RecvSessionTable::prepare() {
    closeFd(_pendingRead);
    closeFd(_pendingWrite);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    _pendingRead = fds[0];
    _pendingWrite = fds[1];
    return _pendingWrite;
}

void RecvSessionTable::add(pid_t pid, unsigned tokenSeconds) {
    closeFd(_pendingWrite);
    Session s;
    s.reportFd = _pendingRead;
    _pendingRead = -1;
    if (pid > 0) s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (s.pidfd < 0) {
        // Without its pidfd the session's end goes unseen: its report is
        // not needed.
        closeSession(s);
        return;
    }
    s.deadlineMs = nowMs() + static_cast<int64_t>(tokenSeconds) * 1000;
    _sessions.push_back(s);
}

void RecvSessionTable::addPollFds(std::vector<struct pollfd> &fds) const {
    for (const Session &s : _sessions) fds.push_back({s.pidfd, POLLIN, 0});
}

int RecvSessionTable::msToNextDeadline() const {
    int64_t next = -1;
    const int64_t now = nowMs();
    for (const Session &s : _sessions) {
        if (!s.token.empty() || s.deadlineMs == 0) continue;
        const int64_t left = std::max<int64_t>(0, s.deadlineMs - now);
        if (next < 0 || left < next) next = left;
    }
    return next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, INT_MAX));
}

std::vector<std::string> RecvSessionTable::service(const std::vector<struct pollfd> &fds,
                                                   size_t first) {
    std::vector<std::string> ended;
    std::vector<Session> live;
    const int64_t now = nowMs();
    for (size_t i = 0; i < _sessions.size(); ++i) {
        Session &s = _sessions[i];
        const bool gone = first + i < fds.size() && fds[first + i].revents != 0;
        if (gone || (s.token.empty() && s.deadlineMs != 0 && now >= s.deadlineMs)) readReport(s);
        if (gone) {
            if (!s.token.empty()) ended.push_back(s.token);
            closeSession(s);
            continue;
        }
        if (s.token.empty() && s.deadlineMs != 0 && now >= s.deadlineMs) {
            // It holds nothing yet: it ends without clean-up. Its end comes
            // through its pidfd.
            ENGINE_PLOG(LOG_ERR, "Cutting off a session without a valid token");
            syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0);
            s.deadlineMs = 0;
        }
        live.push_back(s);
    }
    _sessions.swap(live);
    return ended;
}

void RecvSessionTable::readReport(Session &s) {
    if (s.reportFd < 0) return;
    char buf[kTokenLength + 1];
    ssize_t n;
    do {
        n = read(s.reportFd, buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(kTokenLength)) {
        s.token.assign(buf, kTokenLength);
        closeFd(s.reportFd);
    } else if (n == 0) {
        closeFd(s.reportFd);
    }
}

void RecvSessionTable::closeSession(Session &s) {
    closeFd(s.pidfd);
    closeFd(s.reportFd);
}

int RecvSessionTable::takeSessionEnd() {
    const int fd = _pendingWrite;
    _pendingWrite = -1;
    return fd;
}

void RecvSessionTable::closeAll() {
    for (Session &s : _sessions) closeSession(s);
    _sessions.clear();
    closeFd(_pendingRead);
    closeFd(_pendingWrite);
}

void RecvSessionTable::report(int &sessionEnd, const std::string &token) {
    if (sessionEnd < 0) return;
    if (token.size() == kTokenLength) {
        ssize_t n;
        do {
            n = write(sessionEnd, token.data(), token.size());
        } while (n < 0 && errno == EINTR);
    }
    closeFd(sessionEnd);
}

}  // namespace KestBtrfsReplica
