// The receive server of port 5566: the daemon that accepts connections and,
// in one forked process per connection, the receiving end of the transfer
// protocol, which feeds each snapshot's stream through a pipe into a
// "btrfs receive" child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/tcp_socket.h"

namespace KestBtrfsReplica {

class RecvChild;
class RecvSessionGate;
class RecvSessionTable;
class TokenHold;
struct SessionArea;
struct SessionCommand;

class SnapReceiver : public TCPSocket {
public:
    SnapReceiver();
    explicit SnapReceiver(int port);
    ~SnapReceiver();

    // Runs the daemon; returns 1 only when it cannot run or its loop ends.
    int start();
    // 0 when the package service of the daemon runs or was started, else 1.
    static int startService();
    // A new object owning the next accepted connection, or null.
    std::unique_ptr<SnapReceiver> acceptClient();

    // One session on an accepted connection; its transfer code (0 success).
    int receiveSubvol();
    int prepareToRecv();
    int recvCmd(ReplicaCmd &cmd);
    int sendAck(uint32_t cmd, uint32_t seq, uint32_t result);
    int forkRecvProcess(int &writeFd);

    // Forgets a token and deletes its receive data (a replica deleted on the
    // receiving side).
    static void clearBkpSnap(const std::string &token);

    static void serverSignalHandler(int signum);
    static void recvSignalHandler(int signum);
    static void sigchldHandler(int signum);

    // Command handlers: 0 lets the session go on, anything else is answered
    // and ends it.
    int handleCMDTOKEN(const char *token);
    int handleCMDNAME(const char *name);
    int handleCMDSEND(const ReplicaCmd &cmd);
    int handleCMDCOUNT(const char *payload);
    int handleCMDSTOP(const char *token);
    int handleCMDLOCK(const char *name);
    int handleCMDUPDATE(const char *meta);
    int handleCMDSSL(const char *choice);

    bool setSnapRecvAndDestDir(const std::string &token);
    int unlockShareSnaps();
    int updateShareSnapMeta(const char *meta);

private:
    // The daemon.
    int serveDaemon();
    // Takes the connections waiting in the listen queue into the table;
    // false when accept fails for good.
    bool acceptConnections();
    // Forks a session for each connection the table lets start; one whose
    // fork fails is closed and counted.
    void startSessions();
    void releaseAfterSession(const std::string &token);
    void dropDaemonResources();

    // The session: its loop, and one step per command (see the command
    // table in snap_receive.cpp).
    int runSession();
    // The entry of the command table for cmd; null for an unknown code.
    static const SessionCommand *commandOf(uint32_t cmd);
    int takeBlock();
    int takeCommand(const SessionCommand &command);
    int onToken(const char *data);
    int onName(const char *data);
    int onUpdate(const char *data);
    int onCount(const char *data);
    int onSsl(const char *data);
    int onVersion(const char *data);
    int onTestConnect(const char *data);
    int onStop(const char *data);
    int onEnd(const char *data);
    int endToken(uint32_t cmd);
    int waitForCommand();
    // The session logs as usual from here on (a valid token was shown).
    void speakUp();
    // How a session that failed at cmd with rc ends, as the daemon counts it.
    static char endOf(uint32_t cmd, int rc);
    // Ends what the session left behind: stops a running "btrfs receive",
    // unlocks or removes the token (unless it already ended), deletes the
    // partly received snapshot and the receive directory when no resume
    // point stays in it.
    void clearTempData(bool removed);
    void endSession();

    // CMD_NAME's resume copies (senders that resume).
    int useResumeCopy();
    int keepOnlyResumeCopy();

    // The "btrfs receive" child.
    int waitRecvDone();
    int startRecvChild();
    // Moves the payload of a stream block, still unread in the socket, into
    // the "btrfs receive" pipe: 0, or 5, 7 or 37 as RecvChild::forwardFrom.
    int forwardPayload(uint32_t len);
    // Handles the signals the loop has been told of: an ended "btrfs
    // receive" and the signals that end the process.
    void serviceSignals();
    // Looks (waiting up to waitMs) whether the "btrfs receive" child has
    // ended; one that failed ends the process after answering the current
    // command with 35 (no space) or 7.
    void reapRecvChild(int waitMs);
    [[noreturn]] void endProcess(int status);

    int _sendVersion;
    std::string _snapDestDir;
    std::string _snapDestPath;
    std::string _sendingSnap;
    std::vector<std::string> _lockedSnaps;
    uint64_t _totalCmdCount = 0;

    // The last command received; its data points into _payload.
    ReplicaCmd _cmd = {{0, 0, 0}, nullptr};
    std::vector<char> _payload;
    // The block number the next CMD_SEND must carry.
    uint32_t _expectedSeq = 0;
    // The token ended with CMD_END or a CMD_STOP that dropped its resume point.
    bool _tokenRemoved = false;
    // Bytes of the current stream block still in the socket, for
    // forwardPayload.
    uint32_t _unreadPayload = 0;
    // The token of this session and the paths of its receive directory.
    std::unique_ptr<SessionArea> _area;
    std::unique_ptr<RecvChild> _child;
    // Which commands this session may take next.
    std::unique_ptr<RecvSessionGate> _gate;
    // Seconds a peer may stay silent, before and after a valid token; the
    // time the daemon gave this session to show its token (0: the
    // configured one).
    unsigned _tokenSeconds = 0;
    unsigned _idleBeforeToken = 0;
    unsigned _idleAfterToken = 0;
    // The session's hold on its token, and its end of the pipe that tells
    // the daemon which token it presents (-1 once told).
    std::unique_ptr<TokenHold> _hold;
    int _reportFd = -1;
    // Whether the daemon was told that this session took a command.
    bool _spokeReported = false;
    // Under the daemon, until a valid token: how the session ends (a
    // RecvEnd; 0 for a plain end) and the log mask its quiet replaced (-1
    // when it logs as usual).
    char _end = 0;
    int _loudMask = -1;
    // Daemon only: its instance lock and its live sessions.
    int _instanceLockFd = -1;
    std::unique_ptr<RecvSessionTable> _sessions;
};

// Raise and lower the system lock of a share snapshot for the receive; 0 or 1.
int addShareSnapSyncCount(const std::string &share, const std::string &snapPath);
int minusShareSnapSyncCount(const std::string &share, const std::string &snapPath);

}  // namespace KestBtrfsReplica
