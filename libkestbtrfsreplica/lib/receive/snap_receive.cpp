// The receive server's session in a connection process: its loop, the table
// of the commands it takes, the signals it handles and its clean-up. The
// daemon is in recv_daemon.cpp, the command handlers in
// snap_receive_handlers.cpp, the "btrfs receive" child in recv_child.cpp.
#include "kestbtrfsreplica/snap_receive.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kest_btrfs.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/file.h"
#include "kestdrnode/dr_node.h"
#include "receive/receive_leftovers.h"
#include "receive/recv_child.h"
#include "receive/recv_session_gate.h"
#include "receive/recv_session_table.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "receive/token_hold.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/state_dir.h"
#include "transport/replica_codec.h"

namespace KestBtrfsReplica {

using namespace Receive;

// A command the session takes (other than CMD_SEND), what it logs on
// arrival and how it is answered.
struct SessionCommand {
    enum class Answer {
        // The session answers with the step's result; 0 goes on, anything
        // else ends the session with it.
        Result,
        // The step answers by itself; 0 goes on, kSessionOver ends the
        // session with 0, anything else ends it with that result.
        ByStep,
    };
    static constexpr int kSessionOver = -1;

    uint32_t cmd;
    // The arrival's debug line ("Get CMD_X:"), followed by the payload when
    // shown; null: no line.
    const char *arrival;
    bool showPayload;
    int (SnapReceiver::*step)(const char *data);
    Answer answer;
};

namespace {

// Whether the peer of a connection that has sent nothing closed it: an
// orderly close, a reset or any other failure of the connection.
bool peerLeftSilent(int fd) {
    char byte;
    ssize_t n;
    do {
        n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// This unit's node id; "" when there is none.
std::string localNodeId() { return KestDRNode::DRNode::getLocalNodeId(); }

}  // namespace

const SessionCommand *SnapReceiver::commandOf(uint32_t cmd) {
    using A = SessionCommand::Answer;
    static const SessionCommand kCommands[] = {
        {CMD_TOKEN, "Get CMD_TOKEN:", true, &SnapReceiver::onToken, A::Result},
        {CMD_LOCK, "Get CMD_LOCK:", true, &SnapReceiver::handleCMDLOCK, A::Result},
        {CMD_NAME, "Get CMD_NAME:", true, &SnapReceiver::onName, A::Result},
        {CMD_UPDATE, "Get CMD_UPDATE:", true, &SnapReceiver::onUpdate, A::Result},
        {CMD_COUNT, "Get CMD_COUNT:", false, &SnapReceiver::onCount, A::ByStep},
        {CMD_SSL, "Get CMD_SSL:", true, &SnapReceiver::onSsl, A::ByStep},
        {CMD_VERSION, "Get CMD_VERSION :", true, &SnapReceiver::onVersion, A::ByStep},
        {CMD_TEST_CONNECT, nullptr, false, &SnapReceiver::onTestConnect, A::ByStep},
        {CMD_STOP, "Get CMD_STOP:", true, &SnapReceiver::onStop, A::ByStep},
        {CMD_END, nullptr, false, &SnapReceiver::onEnd, A::ByStep},
    };
    for (const SessionCommand &c : kCommands)
        if (c.cmd == cmd) return &c;
    return nullptr;
}

SnapReceiver::SnapReceiver() : SnapReceiver(-1) {}

SnapReceiver::SnapReceiver(int port)
    : TCPSocket(port),
      _sendVersion(SNAP_REPLICA_VERSION_BASE),
      _area(std::make_unique<SessionArea>()),
      _child(std::make_unique<RecvChild>()),
      _hold(std::make_unique<TokenHold>()),
      _sessions(std::make_unique<RecvSessionTable>(
          RecvRoomLimits{kMaxSessions, kMaxUnprovenPerAddress, kMaxHeldPerAddress, kMaxWaiting})) {}

SnapReceiver::~SnapReceiver() {
    if (_instanceLockFd >= 0) close(_instanceLockFd);
    if (_reportFd >= 0) close(_reportFd);
}

// ---- Signals of a connection process ----

void SnapReceiver::recvSignalHandler(int signum) {
    if (signum == SIGSEGV) {
        // Nothing but async-signal-safe calls can follow a fault: stop the
        // child and leave. The token stays locked.
        RecvChild::terminateFromSignal();
        _exit(0);
    }
    SignalPipe::notify(signum);
}

void SnapReceiver::sigchldHandler(int signum) {
    if (signum == SIGCHLD) SignalPipe::notify(signum);
}

void SnapReceiver::serviceSignals() {
    SignalPipe::drain();
    if (SignalPipe::take(SIGCHLD)) reapRecvChild(0);
    for (int sig : kEndingSignals)
        if (SignalPipe::take(sig)) endProcess(0);
}

void SnapReceiver::reapRecvChild(int waitMs) {
    if (_child->done()) return;
    RecvChild::Reaped state = _child->reap(waitMs);
    if (state == RecvChild::Reaped::Running) return;
    if (state == RecvChild::Reaped::Lost) {
        ENGINE_PLOG(LOG_ERR, "waitpid failed, err:(%s)", strerror(errno));
        endProcess(255);
    }
    const uint32_t result = recvChildAnswer(_child->waitStatus());
    if (result == 0) return;
    ENGINE_PLOG(LOG_ERR, "btrfs receive failed, status:(%d), answer:(%u)", _child->waitStatus(),
                result);
    sendAck(_cmd.header.cmd, _cmd.header.seq, result);
    endProcess(255);
}

void SnapReceiver::endProcess(int status) {
    _tokenRemoved = false;
    endSession();
    _exit(status);
}

// ---- The session ----

int SnapReceiver::prepareToRecv() {
    // Anyone can connect: under the daemon, a session writes no line of its
    // own until it shows a valid token (then it writes what it held back);
    // it tells the daemon how it ended, and the daemon sums such ends into
    // counted lines.
    if (_reportFd >= 0) {
        _loudMask = setlogmask(LOG_UPTO(LOG_CRIT));
        holdLogLines();
    }
    if (!setKeepAlive()) {
        ENGINE_PLOG(LOG_ERR, "Failed to set keep alive");
        return 1;
    }
    if (!SignalPipe::open()) return 1;
    for (int sig : kEndingSignals) SignalPipe::install(sig, recvSignalHandler, false);
    struct sigaction segv = {};
    segv.sa_handler = recvSignalHandler;
    segv.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(SIGSEGV, &segv, nullptr);
    SignalPipe::install(SIGCHLD, sigchldHandler, true);

    // Under the daemon, which cuts off a session at its deadline and counts
    // it, the session's own wait is only a backstop a little later; the
    // daemon tells the session its time (an expected sender's is longer).
    const unsigned tokenSeconds = _tokenSeconds != 0
                                      ? _tokenSeconds
                                      : configNumber("receiver_idle_timeout", kIdleBeforeToken);
    _idleBeforeToken = tokenSeconds + (_reportFd >= 0 ? kDaemonCutGrace : 0);
    _idleAfterToken = configNumber("receiver_transfer_idle_timeout", kIdleAfterToken);
    _gate = std::make_unique<RecvSessionGate>();
    // A peer that stops in the middle of a command is cut off as well.
    setSocketRecvTimeout(_idleBeforeToken);
    return 0;
}

int SnapReceiver::receiveSubvol() {
    _payload.assign(SNAP_REPLICA_MAX_PAYLOAD + 1, 0);
    _cmd = {{0, 0, 0}, _payload.data()};
    _sendVersion = SNAP_REPLICA_VERSION_BASE;
    _expectedSeq = 0;
    _tokenRemoved = false;
    int result;
    if (prepareToRecv() != 0) {
        ENGINE_PLOG(LOG_ERR, " Failed to prepare recv");
        result = 1;
    } else {
        result = runSession();
    }
    if (_end != 0) RecvSessionTable::reportEnd(_reportFd, static_cast<RecvEnd>(_end));
    endSession();
    return result;
}

void SnapReceiver::speakUp() {
    if (_loudMask >= 0) setlogmask(_loudMask);
    _loudMask = -1;
    writeHeldLogLines();
}

char SnapReceiver::endOf(uint32_t cmd, int rc) {
    RecvEnd how = RecvEnd::Broken;
    if (cmd == CMD_TOKEN)
        how = RecvEnd::Token;
    else if (cmd == CMD_SSL && rc != 14)
        how = RecvEnd::Tls;
    else if (rc == 25 || rc == 14)
        how = RecvEnd::Refused;
    return static_cast<char>(how);
}

// However the session ends: the share snapshot locks of an older sender are
// released, its traces cleaned and the connection shut down.
void SnapReceiver::endSession() {
    if (!_lockedSnaps.empty() && unlockShareSnaps() != 0)
        ENGINE_PLOG_AS(LOG_ERR, "receiveSubvol", "Failed to unlocked snaps token: %s",
                       tokenForLog(_area->token).c_str());
    clearTempData(_tokenRemoved);
    shutdown(_sockFd, SHUT_RDWR);
}

int SnapReceiver::waitForCommand() {
    unsigned idle = _area->token.empty() ? _idleBeforeToken : _idleAfterToken;
    int64_t deadline = nowMs() + static_cast<int64_t>(idle) * 1000;
    for (;;) {
        if (hasBufferedInput()) return 0;
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            ENGINE_PLOG(LOG_ERR, "peer idle for %u seconds", idle);
            return 37;
        }
        struct pollfd fds[2] = {{_sockFd, POLLIN, 0}, {SignalPipe::readFd(), POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (ready < 0 && errno != EINTR) {
            ENGINE_PLOG(LOG_ERR, "poll failed, err:(%s)", strerror(errno));
            return 37;
        }
        serviceSignals();
        if (ready > 0 && fds[0].revents != 0) return 0;
    }
}

int SnapReceiver::recvCmd(ReplicaCmd &cmd) {
    if (!isValidSocket()) {
        ENGINE_PLOG(LOG_ERR, "invalid socket ");
        return 15;
    }
    ReplicaCodec::Wire wire;
    int rc = receiveMessage(wire.bytes, sizeof(wire.bytes));
    if (rc != 0) {
        ENGINE_PLOG(LOG_ERR, "recevieMessage failed, ret:(%d)", rc);
        return rc;
    }
    cmd.header = ReplicaCodec::decodeHeader(wire.bytes);
    // Refused before a byte of the payload is read.
    if (cmd.header.len > SNAP_REPLICA_MAX_PAYLOAD) {
        ENGINE_PLOG(LOG_ERR, "buffer too large");
        return 25;
    }
    _unreadPayload = 0;
    if (cmd.header.len == 0) return 0;
    // A stream block of a plain connection goes from the socket straight
    // into the "btrfs receive" pipe (forwardPayload), never through here.
    if (cmd.header.cmd == CMD_SEND && !_blSSLStart) {
        _unreadPayload = cmd.header.len;
        return 0;
    }
    rc = receiveMessage(cmd.data, cmd.header.len);
    if (rc != 0) ENGINE_PLOG(LOG_ERR, "recevieMessage failed, ret:(%d)", rc);
    return rc;
}

int SnapReceiver::sendAck(uint32_t cmd, uint32_t seq, uint32_t result) {
    if (!isValidSocket()) return 15;
    const ReplicaCodec::Wire ack = ReplicaCodec::encodeAck({cmd, seq, result});
    int rc = sendMessage(ack.bytes, sizeof(ack.bytes));
    if (rc != 0) ENGINE_PLOG(LOG_ERR, "sendMessage failed, ret:(%d)", rc);
    return rc;
}

int SnapReceiver::runSession() {
    for (;;) {
        int rc = waitForCommand();
        // A stranger that leaves without a word ends its session without a
        // line of its own: the daemon counts such ends.
        if (rc == 0 && !_spokeReported && peerLeftSilent(_sockFd)) return 5;
        const bool waited = rc == 0;
        if (waited) rc = recvCmd(_cmd);
        if (rc != 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to recvCmd");
            _end = waited ? endOf(0, rc) : static_cast<char>(RecvEnd::Idle);
            return rc;
        }
        // A sender's session is served ahead of silent strangers.
        if (!_spokeReported) RecvSessionTable::reportSpoke(_reportFd);
        _spokeReported = true;
        serviceSignals();
        const uint32_t cmd = _cmd.header.cmd;
        if (!_gate->allows(cmd)) {
            ENGINE_PLOG(LOG_ERR, "%s is not taken at this point of the session",
                        ReplicaCodec::commandName(cmd));
            sendAck(cmd, _cmd.header.seq, 25);
            _end = static_cast<char>(RecvEnd::Refused);
            return 25;
        }
        if (cmd == CMD_SEND) {
            rc = takeBlock();
        } else if (const SessionCommand *command = commandOf(cmd)) {
            rc = takeCommand(*command);
        } else {
            ENGINE_PLOG(LOG_ERR, "Unknown command %u", cmd);
            sendAck(cmd, _cmd.header.seq, 25);
            _end = static_cast<char>(RecvEnd::Refused);
            return 25;
        }
        if (rc == SessionCommand::kSessionOver) return 0;
        if (rc != 0) {
            _end = endOf(cmd, rc);
            return rc;
        }
    }
}

int SnapReceiver::takeBlock() {
    const uint32_t seq = _cmd.header.seq;
    if (_expectedSeq == 0) ENGINE_PLOG_AS(LOG_DEBUG, "runSession", "Get CMD_SEND");
    if (seq != _expectedSeq) {
        ENGINE_PLOG_AS(LOG_ERR, "runSession", "Wrong seq no, seq=%d, recv.seq=%d", _expectedSeq,
                       seq);
        sendAck(CMD_SEND, seq, 25);
        return 25;
    }
    int rc = handleCMDSEND(_cmd);
    if (rc != 0) {
        ENGINE_PLOG_AS(LOG_ERR, "runSession", "Failed to handle CMD_SEND, ret = %d", rc);
        // A connection that failed within a block gets no answer, as one
        // that failed between commands.
        if (rc != 5 && rc != 37) sendAck(CMD_SEND, seq, rc);
        return rc;
    }
    _expectedSeq = seq + 1;
    return 0;
}

int SnapReceiver::takeCommand(const SessionCommand &command) {
    char *data = _cmd.data;
    data[_cmd.header.len] = '\0';
    if (command.arrival != nullptr) {
        const std::string shown =
            command.cmd == CMD_TOKEN || command.cmd == CMD_STOP ? tokenForLog(data) : data;
        ENGINE_PLOG_AS(LOG_DEBUG, "runSession", "%s%s%s", command.arrival,
                       command.showPayload ? " " : "", command.showPayload ? shown.c_str() : "");
    }
    const int rc = (this->*command.step)(data);
    if (command.answer == SessionCommand::Answer::Result)
        sendAck(command.cmd, _cmd.header.seq, static_cast<uint32_t>(rc));
    return rc;
}

int SnapReceiver::onToken(const char *data) {
    int rc = handleCMDTOKEN(data);
    if (rc == 0) {
        _gate->tokenAccepted();
        setSocketRecvTimeout(_idleAfterToken);
    }
    return rc;
}

int SnapReceiver::onName(const char *data) {
    int rc = *data == '\0' || isSnapshotName(data, _cmd.header.len) ? handleCMDNAME(data) : 14;
    if (rc == 14) ENGINE_PLOG_AS(LOG_ERR, "runSession", "Invalid snapshot name");
    if (rc == 0) {
        _expectedSeq = 0;
        _gate->snapshotNamed();
    }
    return rc;
}

int SnapReceiver::onUpdate(const char *data) {
    int rc = handleCMDUPDATE(data);
    if (rc == 0) _gate->snapshotPlaced();
    return rc;
}

int SnapReceiver::onCount(const char *data) {
    int rc = handleCMDCOUNT(data);
    // The count travels in the answer's seq.
    sendAck(CMD_COUNT, rc == 0 ? static_cast<uint32_t>(_totalCmdCount) : _cmd.header.seq,
            static_cast<uint32_t>(rc));
    return rc;
}

int SnapReceiver::onSsl(const char *data) {
    int rc = handleCMDSSL(data);  // answers by itself
    if (rc == 0) _gate->tlsChosen();
    return rc;
}

int SnapReceiver::onVersion(const char *data) {
    char *end = nullptr;
    long long version = strtoll(data, &end, 0);
    if (end == data || version < SNAP_REPLICA_VERSION_BASE) {
        sendAck(CMD_VERSION, _cmd.header.seq, 0);
        return SessionCommand::kSessionOver;
    }
    _sendVersion = static_cast<int>(std::min<long long>(version, INT32_MAX));
    sendAck(CMD_VERSION, _cmd.header.seq, SNAP_REPLICA_VERSION);
    return 0;
}

int SnapReceiver::onTestConnect(const char *data) {
    std::string local = localNodeId();
    bool same = !local.empty() && local == data;
    sendAck(CMD_TEST_CONNECT, _cmd.header.seq, same ? 0 : 1);
    ENGINE_PLOG_AS(LOG_DEBUG, "runSession", "Get CMD_TEST_CONNECT. data: %s, localID: %s",
                   excerptForLog(data).c_str(), local.c_str());
    return SessionCommand::kSessionOver;
}

int SnapReceiver::onStop(const char *data) {
    int rc = handleCMDSTOP(data);
    if (rc == 0) return endToken(CMD_STOP);
    // A token without a resume point is gone already.
    if (rc == 1) _tokenRemoved = true;
    sendAck(CMD_STOP, _cmd.header.seq, static_cast<uint32_t>(rc));
    return rc;
}

int SnapReceiver::onEnd(const char *) { return endToken(CMD_END); }

// The end of the token: its output file and its entry go; answered with 0,
// or 3 when the entry cannot be removed.
int SnapReceiver::endToken(uint32_t cmd) {
    ENGINE_PLOG(LOG_DEBUG, "Get CMD_END");
    const std::string &token = _area->token;
    std::string output = kOutputPrefix + token;
    if (unlink(output.c_str()) != 0 && errno != ENOENT)
        ENGINE_PLOG(LOG_ERR, "Failed to unlink %s , err:(%s)", forLog(output).c_str(),
                    strerror(errno));
    ENGINE_PLOG(LOG_DEBUG, "SnapReciever remove the token (%s)", tokenForLog(token).c_str());
    if (!RecvToken::removeRecvTokenAttr(token)) {
        ENGINE_PLOG(LOG_ERR, "Failed to remove token(%s), err:(%s)", tokenForLog(token).c_str(),
                    strerror(errno));
        sendAck(cmd, _cmd.header.seq, 3);
        return 3;
    }
    sendAck(cmd, _cmd.header.seq, 0);
    _tokenRemoved = true;
    return SessionCommand::kSessionOver;
}

// ---- The "btrfs receive" child ----

int SnapReceiver::forkRecvProcess(int &writeFd) {
    _area->backupPathSet = false;
    bool verbose = configValue("enable_btrfs_recv_debug").rfind("true", 0) == 0;
    std::string trigger =
        std::to_string(configNumber("backup_snap_trigger_size", kDefaultTriggerSize));
    std::vector<std::string> args = {"btrfs", "receive", verbose ? "-vv" : "-v", "-e", _area->dir};
    if (_sendVersion >= SNAP_REPLICA_VERSION_RESUME) {
        args.insert(args.end(), {"-S", _area->backupDir, "-s", trigger});
        ENGINE_PLOG(LOG_DEBUG, "execl: btrfs receive -v -e %s -S %s -s %s",
                    forLog(_area->dir).c_str(), forLog(_area->backupDir).c_str(), trigger.c_str());
    } else {
        ENGINE_PLOG(LOG_DEBUG, "execl: btrfs receive -v -e %s", forLog(_area->dir).c_str());
    }
    if (_child->start(kBtrfs, args, kWorkDir, kOutputPrefix + _area->token) != 0) return -1;
    writeFd = _child->inputFd();
    return 0;
}

int SnapReceiver::forwardPayload(uint32_t len) { return _child->forwardFrom(_sockFd, len); }

// ---- Clean-up ----

void SnapReceiver::clearTempData(bool removed) {
    _child->stop();
    const SessionArea &a = *_area;
    const bool holding = !removed && !a.token.empty();
    // A resume copy stays for a later send with the same token; everything
    // else the session put into the receive directory goes.
    const std::string keep = holding ? resumeCopyOf(a.token, a.backupDir) : "";
    clearReceiveDir(a.volume, a.dir, keep);
    // The token goes last: while it is locked, the daemon redoes this
    // clean-up for a session killed in the middle of it.
    if (holding) releaseToken(a.token, !keep.empty());
    _hold->release();
}

void SnapReceiver::clearBkpSnap(const std::string &token) {
    if (!Utils::isUUIDText(token)) return;
    std::string volume, backup;
    if (!RecvToken::getRecvVolPath(token, volume))
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
    if ((!RecvToken::getRecvBkupPath(token, backup) || backup.empty()) &&
        !RecvToken::removeRecvTokenAttr(token))
        ENGINE_PLOG(LOG_DEBUG, "Failed to remove token(%s), err:(%s)", tokenForLog(token).c_str(),
                    strerror(errno));
    Utils::deleteBackupSnap(volume, EnginePaths::receiveRootOf(volume), token);
}

}  // namespace KestBtrfsReplica
