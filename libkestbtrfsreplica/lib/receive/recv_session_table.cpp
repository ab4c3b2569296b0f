/*
 * Tracks each connection the daemon holds, from accept to the end of its session, in one vector
 * kept in accept order. The daemon polls the descriptors from addPollFds, hands the results to
 * service, then calls settle, which refreshes tokens, reads reports and carries out what planRoom
 * decides. For each serial settle returns, takeConnection, prepare, the fork and started follow in
 * that order. The static report functions run in the forked session and write to the pipe that
 * readReport empties in the daemon. Entries are passed around by serial, because dropping one
 * shifts the indices of those behind it.
 */
#include "receive/recv_session_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "receive/expected_senders.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

// The pipe carries no length or terminator, so the daemon knows a token is complete only by this
// count; report writes no token of another length.
constexpr size_t kTokenLength = 36;
// What a waiting connection's peer does that the daemon notices: it leaves,
// or (until it has) it speaks.
constexpr short kPeerLeft = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
// Told by a session that took a command; no token text holds it.
constexpr char kSpoke = 'h';

// Must list every RecvEnd value: a byte missing here would be collected as token text. Zero is not
// among them, so Entry::end can use 0 for "told nothing".
bool isEndByte(char c) {
    for (RecvEnd how :
         {RecvEnd::Refused, RecvEnd::Token, RecvEnd::Broken, RecvEnd::Tls, RecvEnd::Idle})
        if (c == static_cast<char>(how)) return true;
    return false;
}

// Retries only when a signal interrupts the write; any other failure is dropped, and the daemon
// then learns of the end from the pidfd alone.
void writeByte(int fd, char c) {
    ssize_t n;
    do {
        n = write(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
}

// An address as a line shows it: a peer gone before its address was read
// has none.
std::string shown(const std::string &address) {
    return address.empty() ? "an unknown address" : address;
}

// Resets the descriptor to -1, so closing twice does nothing and a number the kernel has since
// reused is not closed by mistake.
void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void logNotice(int level, const std::string &line) {
    ENGINE_PLOG_AS(level, "settle", "%s", line.c_str());
}

}  // namespace

RecvSessionTable::RecvSessionTable(const RecvRoomLimits &limits)
    : _limits(limits),
      _times{kWaitForSession, kIdleBeforeToken, kExpectedBeforeToken, kNoticeInterval},
      _notices(std::chrono::seconds(kNoticeInterval), logNotice) {}

// Deadlines already set stay as they are, but a waiting connection's session time is worked out
// again from these values at the next settle.
void RecvSessionTable::setTimes(const RecvTimes &times) {
    _times = times;
    _notices.set_interval(std::chrono::seconds(times.noticeSeconds));
}

void RecvSessionTable::note(const char *kind, const std::string &line, const char *summary) {
    _notices.Note(kind, LOG_ERR, line, summary);
}

void RecvSessionTable::expectSendersFrom(const std::string &mapPath) {
    _expected = std::make_unique<ExpectedSenders>(mapPath);
}

// Rebuilds the waiting connections' claims from nothing at each settle, while a running session
// keeps its claim unless claimTokens takes it away.
void RecvSessionTable::shareTokens() {
    const time_t now = time(nullptr);
    std::map<std::string, std::vector<size_t>> byAddress;
    for (size_t i = 0; i < _entries.size(); ++i) {
        Entry &e = _entries[i];
        if (e.connFd >= 0) {
            e.expected = false;
            e.clockSeconds = _times.tokenSeconds;
        }
        // Indices go in ascending order, which gives claimTokens the accept order it needs. Cut
        // and proven sessions take no part.
        if (!e.cut && placeOf(e) != RecvPlace::Proven) byAddress[e.address].push_back(i);
    }
    if (_expected == nullptr) return;
    for (const auto &[address, indices] : byAddress) {
        const std::vector<ExpectedSenders::Token> tokens = _expected->tokensOf(address, now);
        // Keeps the order of tokens, so an index returned by claimTokens is valid for both
        // vectors.
        std::vector<int64_t> handedAt;
        for (const ExpectedSenders::Token &t : tokens) handedAt.push_back(t.handedAt);
        std::vector<RecvClaimant> claimants;
        for (size_t i : indices) {
            const Entry &e = _entries[i];
            claimants.push_back({e.connFd >= 0, e.expected, e.arrivedAt, e.reservedPort});
        }
        const std::vector<int> taken = claimTokens(handedAt, claimants);
        for (size_t k = 0; k < indices.size(); ++k) {
            Entry &e = _entries[indices[k]];
            if (e.connFd < 0 && e.expected && taken[k] < 0) {
                // Its token was handed out again after it came, or went to a
                // connection from a reserved port: it runs on a stranger's
                // clock from now on, counted from its start.
                e.expected = false;
                // The minimum lets the deadline only move earlier. With 20 token seconds, a
                // session started at 5000 ms with a deadline of 65000 now ends at 25000; if that
                // has passed, the planning in this same settle already sees it.
                e.deadlineMs = std::min(
                    e.deadlineMs, e.startedMs + static_cast<int64_t>(_times.tokenSeconds) * 1000);
                continue;
            }
            // A running session that keeps its token is left alone: its deadline was fixed in
            // started.
            if (taken[k] < 0 || e.connFd < 0) continue;
            // The token's own expiry bounds the wait (after it, the token
            // is refused anyway); never shorter than a stranger's.
            const time_t until = tokens[static_cast<size_t>(taken[k])].until;
            // For example, with 20 token seconds and 300 expected seconds, a token with 90 s left
            // gives 90, one with 1000 s gives 300, and one with 5 s gives 20. The lower bound also
            // keeps an expired token's negative remainder out of the unsigned cast.
            const long long left =
                std::min<long long>(static_cast<long long>(until - now), _times.expectedSeconds);
            e.expected = true;
            e.clockSeconds = static_cast<unsigned>(std::max<long long>(left, _times.tokenSeconds));
        }
    }
}

unsigned RecvSessionTable::tokenSecondsOf(uint64_t serial) const {
    for (const Entry &e : _entries)
        if (e.serial == serial) return e.clockSeconds;
    return _times.tokenSeconds;
}

// Expects a nonzero e.end. readReport stores only bytes that isEndByte accepts, so the cast yields
// a listed value.
void RecvSessionTable::noteEnd(const Entry &e) {
    const std::string of = "A session of " + shown(e.address) + " without a valid token ";
    switch (static_cast<RecvEnd>(e.end)) {
        case RecvEnd::Refused:
            note("end-refused", of + "sent a command refused at its point",
                 "sessions without a valid token ended at a refused command");
            return;
        case RecvEnd::Token:
            note("end-token", of + "presented a token that was refused",
                 "sessions ended at a refused token");
            return;
        case RecvEnd::Broken:
            note("end-broken", of + "lost its connection in a command",
                 "sessions without a valid token that lost their connection");
            return;
        case RecvEnd::Tls:
            note("end-tls", of + "failed to set up TLS",
                 "sessions without a valid token that failed to set up TLS");
            return;
        case RecvEnd::Idle:
            note("end-idle", of + "stayed silent too long",
                 "sessions without a valid token that stayed silent too long");
            return;
    }
}

RecvSessionTable::~RecvSessionTable() { closeAll(); }

// The connection descriptor decides first, so an entry counts as a session as soon as
// takeConnection clears it, even before started gives it a pidfd. After that, a complete token
// text from the pipe makes it proven.
RecvPlace RecvSessionTable::placeOf(const Entry &e) {
    if (e.connFd >= 0) return RecvPlace::Waiting;
    return e.token.empty() ? RecvPlace::Unproven : RecvPlace::Proven;
}

// The pointer holds only until _entries changes: arrive may move the entries and drop shifts them.
RecvSessionTable::Entry *RecvSessionTable::find(uint64_t serial) {
    for (Entry &e : _entries)
        if (e.serial == serial) return &e;
    return nullptr;
}

void RecvSessionTable::drop(uint64_t serial) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->serial != serial) continue;
        closeEntry(*it);
        _entries.erase(it);
        return;
    }
}

// Appending keeps _entries in accept order, on which planRoom and claimTokens rely. Two clocks are
// read: deadlineMs is compared with nowMs, arrivedAt with the tokens' hand-out times in epoch
// seconds.
void RecvSessionTable::arrive(int fd, const std::string &address, bool reservedPort) {
    Entry e;
    e.serial = _nextSerial++;
    e.address = address;
    e.deadlineMs = nowMs() + static_cast<int64_t>(_times.waitSeconds) * 1000;
    e.arrivedAt = static_cast<int64_t>(time(nullptr));
    e.reservedPort = reservedPort;
    e.clockSeconds = _times.tokenSeconds;
    e.connFd = fd;
    _entries.push_back(e);
}

// Adds exactly two slots per entry, since service finds them by position. A descriptor of -1 still
// takes its slot; poll ignores it. Once a waiting peer has spoken, POLLIN is left out, because its
// unread bytes would otherwise wake poll again at once.
void RecvSessionTable::addPollFds(std::vector<struct pollfd> &fds) const {
    for (const Entry &e : _entries) {
        if (e.connFd >= 0)
            fds.push_back({e.connFd, static_cast<short>(kPeerLeft | (e.spoke ? 0 : POLLIN)), 0});
        else
            fds.push_back({e.pidfd, POLLIN, 0});
        fds.push_back({e.reportFd, POLLIN, 0});
    }
}

// The result suits poll's timeout: 0 for a deadline already past, -1 to wait without limit. Cut
// sessions are skipped, or their past deadlines would keep it at 0 until their end is seen.
int RecvSessionTable::msToNextDeadline() const {
    int64_t next = -1;
    const int64_t now = nowMs();
    for (const Entry &e : _entries) {
        if (e.cut || placeOf(e) == RecvPlace::Proven) continue;
        const int64_t left = std::max<int64_t>(0, e.deadlineMs - now);
        if (next < 0 || left < next) next = left;
    }
    const auto flush = _notices.NextFlush();
    if (flush != room::NoticeTally::Clock::time_point::max()) {
        // The cast drops fractions, so 1 ms is added: 2.7 ms becomes 3, not 2, and the wake-up
        // does not come just before the flush is due.
        const int64_t left =
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     flush - room::NoticeTally::Clock::now())
                                         .count() +
                                     1);
        if (next < 0 || left < next) next = left;
    }
    return next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, INT_MAX));
}

// No entry may be removed between addPollFds and this call, or the slots would belong to others.
// Removal waits until the loop is done for the same reason.
std::vector<std::string> RecvSessionTable::service(const std::vector<struct pollfd> &fds,
                                                   size_t first) {
    std::vector<std::string> ended;
    std::vector<uint64_t> gone;
    for (size_t i = 0; i < _entries.size(); ++i) {
        Entry &e = _entries[i];
        // With first at 2, the entry at index 3 has slots 8 and 9: connection or pidfd, then
        // report pipe.
        const size_t at = first + 2 * i;
        // Entries that arrived after addPollFds have no slots; the loop stops at them when the
        // table's slots are the last in fds.
        if (at + 1 >= fds.size()) break;
        if (fds[at + 1].revents != 0) readReport(e);
        if (fds[at].revents == 0) continue;
        // A peer that has both sent bytes and left fails this test and is dropped below.
        if (e.connFd >= 0 && (fds[at].revents & kPeerLeft) == 0) {
            // Bytes of a connection still waiting: they stay unread for its
            // session, which a connection that spoke gets first.
            e.spoke = true;
            continue;
        }
        if (e.connFd < 0) {
            // A session ended: whatever it told is in its pipe by now.
            readReport(e);
            if (!e.token.empty()) ended.push_back(e.token);
            if (e.token.empty() && e.end != 0)
                noteEnd(e);
            else if (e.token.empty() && !e.spoke && !e.cut)
                note("silent-end", "A session of " + shown(e.address) + " ended without a command",
                     "sessions ended without a command");
        }
        gone.push_back(e.serial);
    }
    for (uint64_t serial : gone) drop(serial);
    return ended;
}

// The order matters: reports are read first so that a session with a token is proven, then
// shareTokens adjusts claims and deadlines, and only then are the occupants copied for planRoom.
std::vector<uint64_t> RecvSessionTable::settle() {
    std::vector<size_t> live;
    std::vector<RecvOccupant> occupants;
    if (_expected != nullptr) _expected->refresh();
    // A token told since the last look counts before the deadline.
    for (Entry &e : _entries)
        if (!e.cut && e.reportFd >= 0) readReport(e);
    shareTokens();
    for (size_t i = 0; i < _entries.size(); ++i) {
        Entry &e = _entries[i];
        if (e.cut) continue;
        // Maps plan indices back to entries, as cut ones are left out. If entry 1 of four is cut,
        // live is {0, 2, 3} and plan index 1 means entry 2.
        live.push_back(i);
        occupants.push_back({e.address, placeOf(e), e.deadlineMs, e.spoke, e.expected});
    }
    _notices.Flush();
    const int64_t now = nowMs();
    const RecvRoomPlan plan = planRoom(occupants, _limits, now);
    for (size_t k : plan.cut) {
        Entry &e = _entries[live[k]];
        if (now >= e.deadlineMs)
            note("cut-deadline",
                 "Cutting off a session of " + shown(e.address) + " without a valid token",
                 "sessions cut off without a valid token at their deadline");
        else
            note("cut-room",
                 "Cutting off a session of " + shown(e.address) + " without a valid token for room",
                 "sessions without a valid token cut off for room");
        // It holds nothing yet: it ends without clean-up. Its end comes
        // through its pidfd.
        syscall(SYS_pidfd_send_signal, e.pidfd, SIGKILL, nullptr, 0);
        // Keeps later settles from counting or signalling it again; the entry stays so that
        // service can see its pidfd and drop it.
        e.cut = true;
    }
    std::vector<uint64_t> closed, start;
    for (size_t k : plan.close) {
        const Entry &e = _entries[live[k]];
        if (now >= e.deadlineMs)
            note("close-deadline",
                 "Closing a connection of " + shown(e.address) +
                     " that waited too long for a session",
                 "connections closed that waited too long for a session");
        else
            note("close-room",
                 "Closing a connection of " + shown(e.address) +
                     " that waited without a valid token",
                 "waiting connections without a valid token closed for room");
        closed.push_back(e.serial);
    }
    // Serials are collected before the drops below, which would make the indices in live wrong.
    for (size_t k : plan.start) start.push_back(_entries[live[k]].serial);
    for (uint64_t serial : closed) drop(serial);
    return start;
}

// The entry keeps its wait deadline and has no pidfd until started is called, so that call must
// come before the next settle.
int RecvSessionTable::takeConnection(uint64_t serial) {
    Entry *e = find(serial);
    if (e == nullptr) return -1;
    const int fd = e->connFd;
    e->connFd = -1;
    return fd;
}

// Holds one pending pipe at a time, so each fork needs its own prepare and started. Only the
// daemon's end is non-blocking: settle reads every pipe without knowing whether it holds anything.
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

void RecvSessionTable::started(uint64_t serial, pid_t pid, int forkErrno) {
    // The daemon must give up its copy of the write end, or the pipe would never read as ended
    // after the session closes its own.
    closeFd(_pendingWrite);
    Entry *e = find(serial);
    int reportFd = _pendingRead;
    _pendingRead = -1;
    const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (e != nullptr) {
        // The session's time to show its token starts now, not at accept:
        // an expected sender's as the last settle gave it.
        e->startedMs = nowMs();
        e->deadlineMs = e->startedMs + static_cast<int64_t>(e->clockSeconds) * 1000;
    }
    if (pid < 0 && e != nullptr)
        note("fork",
             "A session of " + shown(e->address) + " could not be started: " + strerror(forkErrno),
             "sessions that could not be started");
    if (e == nullptr || pidfd < 0) {
        // Without its pidfd the session's end goes unseen: its report is
        // not needed.
        closeFd(reportFd);
        if (pidfd >= 0) close(pidfd);
        if (e != nullptr) drop(serial);
        return;
    }
    e->pidfd = pidfd;
    e->reportFd = reportFd;
}

// A session tells kSpoke once it took a command, then its token's text or
// how it ended without one, and its end of the pipe closes.
void RecvSessionTable::readReport(Entry &e) {
    if (e.reportFd < 0) return;
    // Room for the spoke byte, a full token and one byte more, so 37 bytes arrive in one read and
    // an overlong text can be noticed.
    char buf[kTokenLength + 2];
    ssize_t n;
    do {
        n = read(e.reportFd, buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    // Zero means every write end is closed, so the pipe is finished; a negative result, such as an
    // empty pipe, leaves it open for a later look.
    if (n <= 0) {
        if (n == 0) closeFd(e.reportFd);
        return;
    }
    // Single-byte marks count only before token text begins; after that each byte joins the
    // partial text.
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kSpoke && e.partial.empty())
            e.spoke = true;
        else if (isEndByte(buf[i]) && e.partial.empty())
            e.end = buf[i];
        else
            e.partial.push_back(buf[i]);
    }
    // Text may arrive over several reads: 20 bytes and then 16 make a token. A longer text is
    // discarded and the session stays unproven. Either way the pipe is closed and nothing more is
    // read.
    if (e.partial.size() >= kTokenLength) {
        if (e.partial.size() == kTokenLength) e.token = e.partial;
        e.partial.clear();
        closeFd(e.reportFd);
    }
}

void RecvSessionTable::closeEntry(Entry &e) {
    closeFd(e.connFd);
    closeFd(e.pidfd);
    closeFd(e.reportFd);
}

// Call this before closeAll in the session, which would otherwise close the pipe end it needs for
// its reports.
int RecvSessionTable::takeSessionEnd() {
    const int fd = _pendingWrite;
    _pendingWrite = -1;
    return fd;
}

// In a forked process this closes only that process's copies; the daemon's descriptors stay open
// and no session is signalled.
void RecvSessionTable::closeAll() {
    for (Entry &e : _entries) closeEntry(e);
    _entries.clear();
    closeFd(_pendingRead);
    closeFd(_pendingWrite);
}

// A token of the wrong length is not sent, and the daemon just sees the pipe close. The descriptor
// becomes -1, so a later report or reportEnd does nothing.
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

// Leaves the pipe open for the token or end byte, so it must come before report or reportEnd.
void RecvSessionTable::reportSpoke(int sessionEnd) {
    if (sessionEnd >= 0) writeByte(sessionEnd, kSpoke);
}

void RecvSessionTable::reportEnd(int &sessionEnd, RecvEnd how) {
    if (sessionEnd < 0) return;
    writeByte(sessionEnd, static_cast<char>(how));
    closeFd(sessionEnd);
}

}  // namespace KestBtrfsReplica
