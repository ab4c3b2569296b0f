// The receive server: the daemon, the session of a connection process, its
// "btrfs receive" child and the clean-up. The command handlers are in
// snap_receive_handlers.cpp.
#include "kestbtrfsreplica/snap_receive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kest_btrfs.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/file.h"
#include "kestcore/platform_proc.h"
#include "kestcore/platform_service.h"
#include "kestcore/proc.h"
#include "receive/recv_session_gate.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

std::string _gToken;
std::string _gSnapRecvDir;
std::string _gSnapRecvBackupDir;
std::string _gSnapRecvPath;
std::string _gSnapRecvBackupPath;
pid_t _gRecvPid = -1;
int _gRecvExitCode = 0;
bool _isRecvDone = false;
bool _isBkupPathSet = false;
ReplicaCmd cmd_recv = {{0, 0, 0}, nullptr};
SnapReceiver *_gpInstance = nullptr;

using namespace Receive;

namespace {

// The session's payload buffer, with room for a terminating NUL.
char g_payload[SNAP_REPLICA_MAX_PAYLOAD + 1];

// The signals that end a connection process after its clean-up.
const int kEndingSignals[] = {SIGTERM, SIGPIPE, SIGSYS, SIGXFSZ};
// The "btrfs receive" pipe holds this much, so that the child keeps
// applying while the next blocks are on their way.
constexpr int kRecvPipeSize = 1 << 20;

bool endingSignalMarked() {
    for (int sig : kEndingSignals)
        if (SignalPipe::marked(sig)) return true;
    return false;
}

const char *commandName(uint32_t cmd) {
    switch (cmd) {
        case CMD_STOP:
            return "CMD_STOP";
        case CMD_COUNT:
            return "CMD_COUNT";
        case CMD_TEST_CONNECT:
            return "CMD_TEST_CONNECT";
        case CMD_SSL:
            return "CMD_SSL";
        case CMD_VERSION:
            return "CMD_VERSION";
        case CMD_TOKEN:
            return "CMD_TOKEN";
        case CMD_LOCK:
            return "CMD_LOCK";
        case CMD_NAME:
            return "CMD_NAME";
        case CMD_SEND:
            return "CMD_SEND";
        case CMD_UPDATE:
            return "CMD_UPDATE";
        case CMD_END:
            return "CMD_END";
        default:
            return "unknown command";
    }
}

// This unit's node id from the node identity file; "" when there is none.
std::string localNodeId() {
    char id[128] = {};
    if (WLIBCFileGetKeyValue(kNodeInfoFile, "node_id", id, sizeof(id), 0) <= 0) return "";
    return id;
}

enum class ChildState { Running, Ended, Lost };

// Waits up to waitMs for the child to end.
ChildState waitChild(pid_t pid, int waitMs, int &status) {
    int64_t deadline = nowMs() + waitMs;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return ChildState::Ended;
        if (r < 0 && errno != EINTR) return ChildState::Lost;
        if (nowMs() >= deadline) return ChildState::Running;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// Stops a "btrfs receive" child that still runs and waits for it, so that
// nothing writes into the receive directory while it is cleaned.
void stopRecvChild() {
    if (_gRecvPid > 0 && !_isRecvDone) {
        int status;
        kill(_gRecvPid, SIGTERM);
        if (waitChild(_gRecvPid, kChildStopWaitMs, status) == ChildState::Running) {
            kill(_gRecvPid, SIGKILL);
            while (waitpid(_gRecvPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    _isRecvDone = true;
    _gRecvPid = -1;
}

void removeOwnPidFile() {
    if (WLIBCProcPidFileRead(kPidFile) == getpid()) unlink(kPidFile);
}

// A whole-file record lock on the daemon's instance lock file: taken by one
// daemon at a time, and not inherited by the connection processes.
int takeInstanceLock() {
    int fd = open(kInstanceLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace Receive {

std::string configValue(const char *key) {
    char value[256] = {};
    if (WLIBCFileGetKeyValue(kConfigFile, key, value, sizeof(value), 0) <= 0) return "";
    return value;
}

unsigned long long configNumber(const char *key, unsigned long long fallback) {
    std::string text = configValue(key);
    if (text.empty() || text[0] == '-') return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n == 0) return fallback;
    return n;
}

std::string forLog(const std::string &text) {
    if (_gToken.empty()) return text;
    std::string out = text;
    const std::string shortened = tokenForLog(_gToken);
    for (size_t at = out.find(_gToken); at != std::string::npos; at = out.find(_gToken, at))
        out.replace(at, _gToken.size(), shortened);
    return out;
}

bool isSnapshotName(const char *data, uint32_t len) {
    return len > 0 && len <= kMaxNameLength && strlen(data) == len &&
           Utils::isPathComponent(std::string(data, len));
}

bool makeDir(const std::string &path, bool privateDir) {
    if (privateDir ? makePrivateDirectory(path)
                   : (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST))
        return true;
    int err = errno;
    WLIBCErrSetEx(WLIBC_ERR_MKDIR, __FILE_NAME__, __LINE__);
    ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", forLog(path).c_str(),
               strerror(err), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    return false;
}

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace Receive

SnapReceiver::SnapReceiver() : SnapReceiver(-1) {}

SnapReceiver::SnapReceiver(int port) : TCPSocket(port), _sendVersion(SNAP_REPLICA_VERSION_BASE) {}

SnapReceiver::~SnapReceiver() {
    closeWriteFd();
    if (_instanceLockFd >= 0) close(_instanceLockFd);
    for (int fd : _sessionFds) close(fd);
}

void SnapReceiver::closeWriteFd() {
    if (_writeFd >= 0) close(_writeFd);
    _writeFd = -1;
}

// ---- The daemon ----

int SnapReceiver::start() {
    if (WLIBCProcAliveByPidFile(kPidFile) == 1) {
        ENGINE_PLOG(LOG_DEBUG, "Daemon is running");
        return 1;
    }
    makeDir(kLockDir);
    _instanceLockFd = takeInstanceLock();
    if (_instanceLockFd < 0) {
        ENGINE_PLOG(LOG_DEBUG, "Daemon is running");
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
    for (;;) {
        // Sessions beyond the bound wait in the listen backlog.
        bool accepting = _sessionFds.size() < kMaxSessions;
        std::vector<struct pollfd> fds;
        fds.push_back({SignalPipe::readFd(), POLLIN, 0});
        fds.push_back({accepting ? _sockFd : -1, POLLIN, 0});
        for (int fd : _sessionFds) fds.push_back({fd, POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), -1);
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
        std::vector<int> live;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                close(fds[i].fd);
            else
                live.push_back(fds[i].fd);
        }
        _sessionFds.swap(live);
        if (fds[1].revents == 0) continue;

        std::unique_ptr<SnapReceiver> conn = acceptClient();
        if (!conn) {
            if (errno == ECONNABORTED || errno == EAGAIN || errno == EINTR) continue;
            return 1;
        }
        pid_t pid = WLIBCProcForkChildNoWait();
        if (pid < 0) {
            ENGINE_PLOG(LOG_ERR, "Fail to fork child proc, err: (%s)", strerror(errno));
            return 1;
        }
        if (pid == 0) {
            dropDaemonResources();
            int result = conn->receiveSubvol();
            conn.reset();
            _exit(result);
        }
        trackSession(pid);
    }
}

void SnapReceiver::trackSession(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) _sessionFds.push_back(fd);
}

// In a new connection process: nothing of the daemon stays open or armed.
void SnapReceiver::dropDaemonResources() {
    signal(SIGTERM, SIG_DFL);
    SignalPipe::close();
    closeSocket();
    if (_instanceLockFd >= 0) close(_instanceLockFd);
    _instanceLockFd = -1;
    for (int fd : _sessionFds) close(fd);
    _sessionFds.clear();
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

// ---- Signals of a connection process ----

void SnapReceiver::recvSignalHandler(int signum) {
    if (signum == SIGSEGV) {
        // Nothing but async-signal-safe calls can follow a fault: stop the
        // child and leave. The token stays locked.
        if (_gRecvPid > 0) kill(_gRecvPid, SIGTERM);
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
    if (_gRecvPid <= 0 || _isRecvDone) return;
    int status = 0;
    ChildState state = waitChild(_gRecvPid, waitMs, status);
    if (state == ChildState::Running) return;
    if (state == ChildState::Lost) {
        ENGINE_PLOG(LOG_ERR, "waitpid failed, err:(%s)", strerror(errno));
        _isRecvDone = true;
        _gRecvPid = -1;
        endProcess(255);
    }
    _isRecvDone = true;
    _gRecvPid = -1;
    closeWriteFd();
    if (WIFEXITED(status)) {
        _gRecvExitCode = WEXITSTATUS(status);
        if (_gRecvExitCode == 0) return;
    }
    // A child ended by a signal has no status: it failed like any other.
    uint32_t result = WIFEXITED(status) && WEXITSTATUS(status) == 28 ? 35 : 7;
    ENGINE_PLOG(LOG_ERR, "btrfs receive failed, status:(%d), answer:(%u)", status, result);
    sendAck(cmd_recv.header.cmd, cmd_recv.header.seq, result);
    endProcess(255);
}

void SnapReceiver::endProcess(int status) {
    if (!_lockedSnaps.empty() && unlockShareSnaps() != 0)
        ENGINE_PLOG(LOG_ERR, "Failed to unlocked snaps token: %s", tokenForLog(_gToken).c_str());
    clearTempData(false);
    shutdown(_sockFd, SHUT_RDWR);
    _exit(status);
}

// ---- The session ----

int SnapReceiver::prepareToRecv() {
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

    _idleBeforeToken = configNumber("receiver_idle_timeout", kIdleBeforeToken);
    _idleAfterToken = configNumber("receiver_transfer_idle_timeout", kIdleAfterToken);
    _gate = std::make_unique<RecvSessionGate>();
    // A peer that stops in the middle of a command is cut off as well.
    setSocketRecvTimeout(_idleBeforeToken);
    return 0;
}

int SnapReceiver::receiveSubvol() {
    memset(g_payload, 0, sizeof(g_payload));
    cmd_recv = {{0, 0, 0}, g_payload};
    _sendVersion = SNAP_REPLICA_VERSION_BASE;
    _gpInstance = this;
    bool removed = false;
    int result;
    if (prepareToRecv() != 0) {
        ENGINE_PLOG(LOG_ERR, " Failed to prepare recv");
        result = 1;
    } else {
        result = runSession(removed);
    }
    if (!_lockedSnaps.empty() && unlockShareSnaps() != 0)
        ENGINE_PLOG(LOG_ERR, "Failed to unlocked snaps token: %s", tokenForLog(_gToken).c_str());
    clearTempData(removed);
    shutdown(_sockFd, SHUT_RDWR);
    return result;
}

int SnapReceiver::waitForCommand() {
    unsigned idle = _gToken.empty() ? _idleBeforeToken : _idleAfterToken;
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
    ReplicaCmdHeader wire;
    int rc = receiveMessage(&wire, sizeof(wire));
    if (rc != 0) {
        ENGINE_PLOG(LOG_ERR, "recevieMessage failed, ret:(%d)", rc);
        return rc;
    }
    cmd.header = swapReplicaWords(wire);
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
    ReplicaAck ack = swapReplicaWords(ReplicaAck{cmd, seq, result});
    int rc = sendMessage(&ack, sizeof(ack));
    if (rc != 0) ENGINE_PLOG(LOG_ERR, "sendMessage failed, ret:(%d)", rc);
    return rc;
}

int SnapReceiver::runSession(bool &removed) {
    uint32_t expectedSeq = 0;
    for (;;) {
        int rc = waitForCommand();
        if (rc == 0) rc = recvCmd(cmd_recv);
        if (rc != 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to recvCmd");
            return rc;
        }
        serviceSignals();
        const uint32_t cmd = cmd_recv.header.cmd;
        const uint32_t seq = cmd_recv.header.seq;
        const char *data = cmd_recv.data;
        if (!_gate->allows(cmd)) {
            ENGINE_PLOG(LOG_ERR, "%s is not taken at this point of the session", commandName(cmd));
            sendAck(cmd, seq, 25);
            return 25;
        }

        if (cmd == CMD_SEND) {
            if (expectedSeq == 0) ENGINE_PLOG(LOG_DEBUG, "Get CMD_SEND");
            if (seq != expectedSeq) {
                ENGINE_PLOG(LOG_ERR, "Wrong seq no, seq=%d, recv.seq=%d", expectedSeq, seq);
                sendAck(CMD_SEND, seq, 25);
                return 25;
            }
            rc = handleCMDSEND(cmd_recv);
            if (rc != 0) {
                ENGINE_PLOG(LOG_ERR, "Failed to handle CMD_SEND, ret = %d", rc);
                // A connection that failed within a block gets no answer,
                // as one that failed between commands.
                if (rc != 5 && rc != 37) sendAck(CMD_SEND, seq, rc);
                return rc;
            }
            expectedSeq = seq + 1;
            continue;
        }

        cmd_recv.data[cmd_recv.header.len] = '\0';
        switch (cmd) {
            case CMD_TOKEN:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_TOKEN: %s", tokenForLog(data).c_str());
                rc = handleCMDTOKEN(data);
                if (rc == 0) {
                    _gate->tokenAccepted();
                    setSocketRecvTimeout(_idleAfterToken);
                }
                break;
            case CMD_LOCK:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_LOCK: %s", data);
                rc = handleCMDLOCK(data);
                break;
            case CMD_NAME:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_NAME: %s", data);
                rc = *data == '\0' || isSnapshotName(data, cmd_recv.header.len)
                         ? handleCMDNAME(data)
                         : 14;
                if (rc == 14) ENGINE_PLOG(LOG_ERR, "Invalid snapshot name");
                if (rc == 0) {
                    expectedSeq = 0;
                    _gate->snapshotNamed();
                }
                break;
            case CMD_UPDATE:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_UPDATE: %s", data);
                rc = handleCMDUPDATE(data);
                if (rc == 0) _gate->snapshotPlaced();
                break;
            case CMD_COUNT:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_COUNT:");
                rc = handleCMDCOUNT(data);
                if (rc == 0) {
                    sendAck(CMD_COUNT, static_cast<uint32_t>(_totalCmdCount), 0);
                    continue;
                }
                break;
            case CMD_SSL:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_SSL: %s", data);
                rc = handleCMDSSL(data);  // answers by itself
                if (rc != 0) return rc;
                _gate->tlsChosen();
                continue;
            case CMD_VERSION: {
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_VERSION : %s", data);
                char *end = nullptr;
                long long version = strtoll(data, &end, 0);
                if (end == data || version < SNAP_REPLICA_VERSION_BASE) {
                    sendAck(CMD_VERSION, seq, 0);
                    return 0;
                }
                _sendVersion = static_cast<int>(std::min<long long>(version, INT32_MAX));
                sendAck(CMD_VERSION, seq, SNAP_REPLICA_VERSION);
                continue;
            }
            case CMD_TEST_CONNECT: {
                std::string local = localNodeId();
                bool same = !local.empty() && local == data;
                sendAck(CMD_TEST_CONNECT, seq, same ? 0 : 1);
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_TEST_CONNECT. data: %s, localID: %s", data,
                            local.c_str());
                return 0;
            }
            case CMD_STOP:
                ENGINE_PLOG(LOG_DEBUG, "Get CMD_STOP: %s", tokenForLog(data).c_str());
                rc = handleCMDSTOP(data);
                if (rc == 0) return endToken(CMD_STOP, removed);
                // A token without a resume point is gone already.
                if (rc == 1) removed = true;
                break;
            case CMD_END:
                return endToken(CMD_END, removed);
            default:
                ENGINE_PLOG(LOG_ERR, "Unknown command %u", cmd);
                rc = 25;
                break;
        }
        sendAck(cmd, seq, rc);
        if (rc != 0) return rc;
    }
}

int SnapReceiver::endToken(uint32_t cmd, bool &removed) {
    ENGINE_PLOG(LOG_DEBUG, "Get CMD_END");
    std::string output = kOutputPrefix + _gToken;
    if (unlink(output.c_str()) != 0 && errno != ENOENT)
        ENGINE_PLOG(LOG_ERR, "Failed to unlink %s , err:(%s)", forLog(output).c_str(),
                    strerror(errno));
    ENGINE_PLOG(LOG_DEBUG, "SnapReciever remove the token (%s)", tokenForLog(_gToken).c_str());
    if (!RecvToken::removeRecvTokenAttr(_gToken)) {
        ENGINE_PLOG(LOG_ERR, "Failed to remove token(%s), err:(%s)", tokenForLog(_gToken).c_str(),
                    strerror(errno));
        sendAck(cmd, cmd_recv.header.seq, 3);
        return 3;
    }
    sendAck(cmd, cmd_recv.header.seq, 0);
    removed = true;
    return 0;
}

// ---- The "btrfs receive" child ----

int SnapReceiver::forkRecvProcess(int &writeFd) {
    _isRecvDone = false;
    _isBkupPathSet = false;
    closeWriteFd();

    bool verbose = configValue("enable_btrfs_recv_debug").rfind("true", 0) == 0;
    std::string trigger =
        std::to_string(configNumber("backup_snap_trigger_size", kDefaultTriggerSize));
    std::string output = kOutputPrefix + _gToken;
    std::vector<std::string> args = {"btrfs", "receive", verbose ? "-vv" : "-v", "-e",
                                     _gSnapRecvDir};
    if (_sendVersion >= SNAP_REPLICA_VERSION_RESUME) {
        args.insert(args.end(), {"-S", _gSnapRecvBackupDir, "-s", trigger});
        ENGINE_PLOG(LOG_DEBUG, "execl: btrfs receive -v -e %s -S %s -s %s",
                    forLog(_gSnapRecvDir).c_str(), forLog(_gSnapRecvBackupDir).c_str(),
                    trigger.c_str());
    } else {
        ENGINE_PLOG(LOG_DEBUG, "execl: btrfs receive -v -e %s", forLog(_gSnapRecvDir).c_str());
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ENGINE_PLOG(LOG_ERR, "pipe faied, err: %s", strerror(errno));
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ENGINE_PLOG(LOG_ERR, "fork failed, err: %s", strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        for (int sig : kEndingSignals) signal(sig, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        close(fds[1]);
        if (!makePrivateStateDirectory(kWorkDir)) {
            ENGINE_PLOG(LOG_ERR, "mkdir [%s] failed, err: %s", kWorkDir, strerror(errno));
            _exit(1);
        }
        int out = open(output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        dup2(fds[0], STDIN_FILENO);
        execv(kBtrfs, argv.data());
        ENGINE_PLOG(LOG_ERR, "execl failed, err: %s", strerror(errno));
        _exit(1);
    }
    close(fds[0]);
    // A smaller pipe only costs throughput.
    fcntl(fds[1], F_SETPIPE_SZ, kRecvPipeSize);
    _gRecvPid = pid;
    _gpInstance = this;
    _writeFd = writeFd = fds[1];
    return 0;
}

int _Write(int fd, const char *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) {
            // A signal that ends the process is handled by the caller.
            if (endingSignalMarked()) return 1;
            continue;
        }
        if (n < 0) {
            ENGINE_PLOG(LOG_ERR, "write failed, err:(%s)", strerror(errno));
            return 1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int SnapReceiver::forwardPayload(uint32_t len) {
    while (len > 0) {
        // The socket's receive time-out bounds a wait for the peer; a full
        // pipe waits for the child.
        ssize_t n = splice(_sockFd, nullptr, _writeFd, nullptr, len, 0);
        if (n > 0) {
            len -= static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            ENGINE_PLOG(LOG_ERR, "peer shutdown");
            return 5;
        }
        if (errno == EINTR) {
            if (endingSignalMarked()) return 7;
            continue;
        }
        ENGINE_PLOG(LOG_ERR, "splice failed, err:(%s)", strerror(errno));
        // Only a child that stopped reading breaks the pipe.
        return errno == EPIPE ? 7 : 37;
    }
    return 0;
}

// ---- Clean-up ----

void clearTempData(bool removed) {
    stopRecvChild();
    if (!removed && !_gToken.empty()) {
        if (!RecvToken::setTokenLocked(_gToken, false))
            ENGINE_PLOG(LOG_DEBUG, "Failed to unlock token:(%s), err:(%s)",
                        tokenForLog(_gToken).c_str(), strerror(errno));
        std::string backup;
        if ((!RecvToken::getRecvBkupPath(_gToken, backup) || backup.empty()) &&
            !RecvToken::removeRecvTokenAttr(_gToken))
            ENGINE_PLOG(LOG_DEBUG, "Failed to remove token(%s), err:(%s)",
                        tokenForLog(_gToken).c_str(), strerror(errno));
    }
    if (!_gSnapRecvPath.empty() && KESTBtrfsIsSubVol(_gSnapRecvPath.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(_gSnapRecvPath.c_str()) != 0)
        ENGINE_PLOG(LOG_DEBUG, "Failed to delete subvol:(%s)", forLog(_gSnapRecvPath).c_str());
    if (!_gSnapRecvDir.empty() && isDirectory(_gSnapRecvDir) &&
        (_gSnapRecvBackupPath.empty() || KESTBtrfsIsSubVol(_gSnapRecvBackupPath.c_str()) != 1)) {
        bool failed = !_gSnapRecvBackupDir.empty() && rmdir(_gSnapRecvBackupDir.c_str()) != 0 &&
                      errno != ENOENT;
        if (failed || rmdir(_gSnapRecvDir.c_str()) != 0)
            ENGINE_PLOG(LOG_DEBUG, "Failed to remove dirs, err:(%s)", strerror(errno));
    }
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
    Utils::deleteBackupSnap(volume, volume + "/" + kReceiveRoot, token);
}

}  // namespace KestBtrfsReplica
