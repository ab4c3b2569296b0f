// The daemon's table of its live sessions. Each session process reports the
// token it presents through a pipe of its own; the daemon watches each
// session's pidfd. A session that has presented no valid token by its
// deadline (counted from accept, whatever it trickles meanwhile) is cut
// off; a session that ended is dropped, and the token it presented is handed
// back for the release of a claim that it may not have released.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KestBtrfsReplica {

class RecvSessionTable {
public:
    RecvSessionTable() = default;
    ~RecvSessionTable();
    RecvSessionTable(const RecvSessionTable &) = delete;
    RecvSessionTable &operator=(const RecvSessionTable &) = delete;

    // Before the fork of a session: its report pipe. The session's end, or
    // -1 when none can be made.
    int prepare();
    // After the fork, in the daemon: the session's process and the seconds
    // it has to present a valid token. A failed fork passes pid -1.
    void add(pid_t pid, unsigned tokenSeconds);
    size_t size() const { return _sessions.size(); }

    // The pidfds to poll, appended to fds.
    void addPollFds(std::vector<struct pollfd> &fds) const;
    // Milliseconds until the next deadline of a session without a token;
    // -1 when none runs.
    int msToNextDeadline() const;
    // After poll (fds[first...] are the table's, in addPollFds order): drops
    // the sessions that ended, cuts off those past their deadline, and gives
    // the tokens that ended sessions presented.
    std::vector<std::string> service(const std::vector<struct pollfd> &fds, size_t first);

    // In the session just forked: its end of the report pipe, which the
    // table then no longer closes.
    int takeSessionEnd();
    // In a process forked from the daemon: the table's descriptors closed.
    void closeAll();

    // In a session: reports the token it presents through its end of the
    // pipe, which it then closes.
    static void report(int &sessionEnd, const std::string &token);

private:
    struct Session {
        int pidfd = -1;
        int reportFd = -1;
        int64_t deadlineMs = 0;
        std::string token;
    };
    static void readReport(Session &s);
    static void closeSession(Session &s);

    std::vector<Session> _sessions;
    int _pendingRead = -1;
    int _pendingWrite = -1;
};

}  // namespace KestBtrfsReplica
