// The daemon's table of the connections it holds: those waiting for a
// session and the sessions it forked for them. Each session process reports
// through a pipe of its own that it took a command and the token it
// presents; the daemon watches each session's pidfd and each waiting
// connection for its peer's first bytes and its close. Who starts, waits or
// goes is planned by RecvRoom: a waiting connection goes at the end of its
// wait, a session that has shown no valid token by its deadline (counted
// from the session's start, whatever it trickles meanwhile) goes, one
// address holds only a share, and a session that presented a valid token is
// never cut off for room. A session that ended is dropped, and the token it
// presented is handed back for the release of a claim that it may not have
// released. What the table closes, and how sessions that never showed a
// valid token ended (they log nothing themselves), is logged through a
// tally: one line, and one counted line per interval for the rest of its
// kind. A connection from an address that was issued a token through the
// web API, one per usable token and come after it was handed out, is an
// expected sender (ExpectedSenders, claimTokens): served ahead of
// strangers, and its session has until the token's own expiry (within
// `expectedSeconds`) to show it, since a sender on a slow, lossy link makes
// web API calls for tens of seconds between its connect and its token.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "receive/recv_room.h"
#include "room/notice_tally.h"

namespace KestBtrfsReplica {

class ExpectedSenders;

// How a session that never showed a valid token ended, as it tells the
// daemon (none of these bytes is token text).
enum class RecvEnd : char {
    Refused = 'r',  // a command refused or unknown
    Token = 'k',    // the token it presented was refused
    Broken = 'x',   // the connection failed or its peer left in a command
    Tls = 'l',      // TLS could not be set up
    Idle = 'i',     // its peer stayed silent until the session's own wait ended
};

// The table's clocks, in seconds.
struct RecvTimes {
    // A connection's wait for a session, from its accept.
    unsigned waitSeconds;
    // A session's time to present a valid token, from its start.
    unsigned tokenSeconds;
    // The same for an expected sender's session (bounded by its token's
    // expiry).
    unsigned expectedSeconds;
    // The interval of the counted lines of what the table closes.
    unsigned noticeSeconds;
};

class RecvSessionTable {
public:
    explicit RecvSessionTable(const RecvRoomLimits &limits);
    ~RecvSessionTable();
    RecvSessionTable(const RecvSessionTable &) = delete;
    RecvSessionTable &operator=(const RecvSessionTable &) = delete;

    // The clocks of what arrives or starts from now on.
    void setTimes(const RecvTimes &times);
    // Connections from the callers the token map at mapPath names are
    // expected senders from now on.
    void expectSendersFrom(const std::string &mapPath);
    // A connection just accepted from address (the key it shares room
    // under), from a port below 1024 when reservedPort; the table owns it
    // from here on.
    void arrive(int fd, const std::string &address, bool reservedPort = false);

    // The descriptors to poll, appended to fds.
    void addPollFds(std::vector<struct pollfd> &fds) const;
    // Milliseconds until the next deadline of a connection without a valid
    // token or the next counted line; -1 when there is none.
    int msToNextDeadline() const;
    // After poll (fds[first...] are the table's, in addPollFds order): drops
    // the sessions that ended and the waiting connections their peers
    // closed, notes the waiting ones that spoke, takes what sessions
    // reported, and gives the tokens that ended sessions presented.
    std::vector<std::string> service(const std::vector<struct pollfd> &fds, size_t first);

    // Carries out the room's plan: cuts off and closes what must go, and
    // gives the waiting connections that get a session now, oldest first;
    // for each, the daemon calls takeConnection, prepare, forks, and then
    // started.
    std::vector<uint64_t> settle();
    // Of a waiting connection that settle gave: the seconds its session has
    // to show a valid token.
    unsigned tokenSecondsOf(uint64_t serial) const;
    // The connection of a waiting one, which the caller owns from here on.
    int takeConnection(uint64_t serial);
    // Before the fork of a session: its report pipe. The session's end, or
    // -1 when none can be made.
    int prepare();
    // After the fork, in the daemon: the session's process; -1 for a
    // failed fork, whose errno is counted among the notices and whose
    // connection is closed.
    void started(uint64_t serial, pid_t pid, int forkErrno = 0);

    // In the session just forked: its end of the report pipe, which the
    // table then no longer closes.
    int takeSessionEnd();
    // In a process forked from the daemon: the table's descriptors closed.
    void closeAll();

    // In a session: reports the token it presents through its end of the
    // pipe, which it then closes.
    static void report(int &sessionEnd, const std::string &token);
    // In a session: reports that it took its first command (once is enough).
    static void reportSpoke(int sessionEnd);
    // In a session that presented no valid token: reports how it ended
    // through its end of the pipe, which it then closes.
    static void reportEnd(int &sessionEnd, RecvEnd how);

private:
    struct Entry {
        uint64_t serial = 0;
        std::string address;
        int64_t deadlineMs = 0;
        // Seconds since the epoch of its accept.
        int64_t arrivedAt = 0;
        // Its peer's port is below 1024 (RecvClaimant).
        bool reservedPort = false;
        // Waiting: the time its session gets to show a token, as the last
        // settle found it, and whether that is an expected sender's. A
        // session: whether it runs on an expected sender's clock.
        unsigned clockSeconds = 0;
        bool expected = false;
        // A session: when it started (monotonic milliseconds).
        int64_t startedMs = 0;
        // Waiting: its connection. A session: its process and, until it
        // tells its token, the pipe it tells it through.
        int connFd = -1;
        int pidfd = -1;
        int reportFd = -1;
        std::string token;
        // Bytes of a token still incomplete in the report pipe.
        std::string partial;
        bool spoke = false;
        // How a session without a valid token said it ended; 0 when it did not.
        char end = 0;
        // Cut off: its end is not seen yet, it holds no place.
        bool cut = false;
    };
    static void readReport(Entry &e);
    void note(const char *kind, const std::string &line, const char *summary);
    // The counted line of how a session without a valid token ended.
    void noteEnd(const Entry &e);
    // Which connections are expected senders now, and the clock each
    // waiting one would start with.
    void shareTokens();
    static void closeEntry(Entry &e);
    static RecvPlace placeOf(const Entry &e);
    Entry *find(uint64_t serial);
    void drop(uint64_t serial);

    RecvRoomLimits _limits;
    RecvTimes _times;
    room::NoticeTally _notices;
    std::unique_ptr<ExpectedSenders> _expected;
    std::vector<Entry> _entries;
    uint64_t _nextSerial = 1;
    int _pendingRead = -1;
    int _pendingWrite = -1;
};

}  // namespace KestBtrfsReplica
