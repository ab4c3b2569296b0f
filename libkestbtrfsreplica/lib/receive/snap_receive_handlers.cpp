// The command handlers of the receive server's session, and the share
// snapshot locks and metadata that senders of the first protocol version use.
#include <fcntl.h>
#include <libgen.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kest_btrfs.h"
#include "kest_share.h"
#include "kest_snapshot.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore/proc.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

// Holds an exclusive flock on the token claim lock while it lives, so that
// two sessions presenting one token cannot both find it valid and lock it.
class TokenClaim {
public:
    TokenClaim() {
        makeDir(kLockDir);
        _fd = open(kTokenClaimLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (_fd >= 0 && flock(_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(_fd);
                _fd = -1;
            }
        }
    }
    ~TokenClaim() {
        if (_fd >= 0) close(_fd);
    }
    TokenClaim(const TokenClaim &) = delete;
    TokenClaim &operator=(const TokenClaim &) = delete;
    bool held() const { return _fd >= 0; }

private:
    int _fd = -1;
};

// Owners of a core-library list or hash, freed on every path.
struct ListHolder {
    PWLIBSZLIST list;
    explicit ListHolder(int size) : list(WLIBCSzListAlloc(size)) {}
    ~ListHolder() { WLIBCSzListFree(list); }
};

struct HashHolder {
    PWLIBSZHASH hash;
    explicit HashHolder(int size) : hash(WLIBCSzHashAlloc(size)) {}
    ~HashHolder() { WLIBCSzHashFree(hash); }
};

struct ShareHolder {
    PKESTSHARE share = nullptr;
    ~ShareHolder() { KESTShareFree(share); }
};

bool deleteSubvol(const std::string &path) {
    return KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) == 0;
}

bool isSubvol(const std::string &path) {
    return !path.empty() && KESTBtrfsIsSubVol(path.c_str()) == 1;
}

// Raises or lowers the receive's system lock on a share snapshot.
int changeShareSnapSyncCount(const char *function, const std::string &shareName,
                             const std::string &snapPath, bool raise) {
    char copy[4096] = {};
    strncpy(copy, snapPath.c_str(), sizeof(copy) - 1);
    const char *snap = basename(copy);
    ShareHolder share;
    if (KESTShareGet(shareName.c_str(), &share.share) < 0) {
        ENGINE_PLOG_AS(LOG_ERR, function, "KESTShareGet failed. share=%s.[0x%04X %s:%d]",
                       shareName.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    int rc = raise ? KESTShareSnapSysLockIncrement(share.share, snap, kShareLockOwner)
                   : KESTShareSnapSysLockDecrement(share.share, snap, kShareLockOwner);
    if (rc < 0) {
        ENGINE_PLOG_AS(LOG_ERR, function, "Failed to get snap sys lock, snap=%s, share=%s", snap,
                       shareName.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int addShareSnapSyncCount(const std::string &share, const std::string &snapPath) {
    return changeShareSnapSyncCount("addShareSnapSyncCount", share, snapPath, true);
}

int minusShareSnapSyncCount(const std::string &share, const std::string &snapPath) {
    return changeShareSnapSyncCount("minusShareSnapSyncCount", share, snapPath, false);
}

// ---- CMD_TOKEN ----

int SnapReceiver::handleCMDTOKEN(const char *token) {
    if (*token == '\0') return 14;
    const std::string claimed = token;
    // The token names files and directories: only UUID text gets that far.
    if (!Utils::isUUIDText(claimed)) {
        ENGINE_PLOG(LOG_ERR, "token %s is invalid", tokenForLog(claimed).c_str());
        return 32;
    }
    {
        TokenClaim claim;
        if (!claim.held()) {
            ENGINE_PLOG(LOG_ERR, "Failed to lock recv token (%s)", tokenForLog(claimed).c_str());
            return 3;
        }
        if (!RecvToken::isValidToken(claimed)) {
            ENGINE_PLOG(LOG_ERR, "token %s is invalid", tokenForLog(claimed).c_str());
            return 32;
        }
        if (!RecvToken::setTokenLocked(claimed, true)) {
            ENGINE_PLOG(LOG_ERR, "Failed to lock recv token (%s)", tokenForLog(claimed).c_str());
            return 3;
        }
    }
    // Only a token this session holds is unlocked or removed by its clean-up.
    _gToken = claimed;
    if (!setSnapRecvAndDestDir(claimed)) {
        ENGINE_PLOG(LOG_ERR, "Failed to setSnapRecvAndDestDir");
        return 3;
    }
    return 0;
}

bool SnapReceiver::setSnapRecvAndDestDir(const std::string &token) {
    std::string recvPath, volume;
    if (!RecvToken::getRecvPath(token, recvPath)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get snap recv path");
        return false;
    }
    if (!RecvToken::getRecvVolPath(token, volume)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
        return false;
    }
    const std::string root = volume + "/" + kReceiveRoot;
    _gSnapRecvDir = root + "/" + token;
    _snapDestDir = recvPath;
    if (!makeDir(root, true) || !makeDir(_gSnapRecvDir)) return false;
    if (_sendVersion > SNAP_REPLICA_VERSION_SSL) {
        _gSnapRecvBackupDir = _gSnapRecvDir + "/" + kBackupDir;
        if (!makeDir(_gSnapRecvBackupDir)) return false;
        ENGINE_PLOG(LOG_DEBUG, "snapBkpDir = %s", forLog(_gSnapRecvBackupDir).c_str());
    }
    return true;
}

// ---- CMD_NAME ----

int SnapReceiver::handleCMDNAME(const char *name) {
    if (*name == '\0') return 14;
    _sendingSnap = name;
    _gSnapRecvPath = _gSnapRecvDir + "/" + _sendingSnap;
    _snapDestPath = _snapDestDir + "/" + _sendingSnap;
    ENGINE_PLOG(LOG_DEBUG, "_sendingSnap = %s", _sendingSnap.c_str());
    ENGINE_PLOG(LOG_DEBUG, "_gSnapRecvPath = %s", forLog(_gSnapRecvPath).c_str());
    ENGINE_PLOG(LOG_DEBUG, "_snapDestPath = %s", _snapDestPath.c_str());

    // A snapshot already in place stays until the new one has arrived whole.
    if (isSubvol(_snapDestPath))
        ENGINE_PLOG(LOG_INFO, "Subvol (%s) has existed. It is replaced once received",
                    _snapDestPath.c_str());
    if (isSubvol(_gSnapRecvPath) && !deleteSubvol(_gSnapRecvPath)) {
        ENGINE_PLOG(LOG_ERR, "Failed to delete subvol[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    if (_sendVersion < SNAP_REPLICA_VERSION_RESUME) return startRecvChild();

    _gSnapRecvBackupPath = _gSnapRecvBackupDir + "/" + _sendingSnap;
    ENGINE_PLOG(LOG_DEBUG, "_gSnapRecvBackupPath = %s", forLog(_gSnapRecvBackupPath).c_str());
    if (isSubvol(_gSnapRecvBackupPath)) {
        // An earlier attempt got this far: the receive goes on from its copy.
        if (KESTBtrfsSnapshotTake(_gSnapRecvBackupPath.c_str(), _gSnapRecvPath.c_str()) < 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to take a snapshot from recv. backup path (%s).",
                        forLog(_gSnapRecvBackupPath).c_str());
            return 10;
        }
        if (!RecvToken::setRecvBkupPath(_gToken, _gSnapRecvBackupPath)) {
            ENGINE_PLOG(LOG_ERR, "Failed to set recv backup path (%s) to the token (%s).",
                        forLog(_gSnapRecvBackupPath).c_str(), tokenForLog(_gToken).c_str());
            return 3;
        }
    } else if (!RecvToken::setRecvBkupPath(_gToken, "")) {
        ENGINE_PLOG(LOG_ERR, "Failed to set empty recv backup path  to the token (%s).",
                    tokenForLog(_gToken).c_str());
        return 3;
    }

    std::string volume;
    if (!RecvToken::getRecvVolPath(_gToken, volume)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
        return 3;
    }
    ListHolder backups(1024);
    if (backups.list == nullptr) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzListAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(),
                   WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    if (KESTBtrfsListSubvol(volume.c_str(), _gSnapRecvBackupDir.c_str(), &backups.list) < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to list btrfs subvol in %s [0x%04X %s:%d]",
                   forLog(_gSnapRecvBackupDir).c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                   WLIBCErrorGetLine());
        return 1;
    }
    // Only the copy of the snapshot now being received stays.
    for (int i = 0; i < backups.list->nItem; ++i) {
        const std::string path = WLIBCSzListGet(backups.list, i);
        if (path != _gSnapRecvBackupPath && !deleteSubvol(path))
            ENGINE_PLOG(LOG_ERR, "Failed to delete subvolume %s", forLog(path).c_str());
    }
    return startRecvChild();
}

int SnapReceiver::startRecvChild() {
    int writeFd = -1;
    if (forkRecvProcess(writeFd) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to fork recv process");
        return 17;
    }
    return 0;
}

// ---- CMD_SEND ----

int SnapReceiver::handleCMDSEND(const ReplicaCmd &cmd) {
    reapRecvChild(0);
    if (_isRecvDone) {
        ENGINE_PLOG(LOG_ERR, "btrfs receive exits abnormally. exitcode:(%d)", _gRecvExitCode);
        return 7;
    }
    const int rc = _unreadPayload != 0 ? forwardPayload(_unreadPayload)
                                       : (_Write(_writeFd, cmd.data, cmd.header.len) != 0 ? 7 : 0);
    _unreadPayload = 0;
    if (rc == 7) {
        ENGINE_PLOG(LOG_ERR, "Failed to write, err:(%s).", strerror(errno));
        // The child stopped reading: how it ended decides the answer.
        reapRecvChild(kChildStopWaitMs);
        serviceSignals();
        return 7;
    }
    if (rc != 0) return rc;
    if (_sendVersion >= SNAP_REPLICA_VERSION_RESUME && !_isBkupPathSet &&
        isSubvol(_gSnapRecvBackupPath)) {
        if (!RecvToken::setRecvBkupPath(_gToken, _gSnapRecvBackupPath)) {
            ENGINE_PLOG(LOG_ERR, "Failed to set recv backup path (%s) to the token (%s).",
                        forLog(_gSnapRecvBackupPath).c_str(), tokenForLog(_gToken).c_str());
            return 3;
        }
        _isBkupPathSet = true;
    }
    return 0;
}

// ---- CMD_COUNT ----

int SnapReceiver::handleCMDCOUNT(const char *) {
    if (!isSubvol(_gSnapRecvBackupPath)) {
        ENGINE_PLOG(LOG_DEBUG, "Backup path [%s] does not exists.",
                    forLog(_gSnapRecvBackupPath).c_str());
        _totalCmdCount = 0;
        return 0;
    }
    ENGINE_PLOG(LOG_DEBUG, "lanuch \"btrfs\" to check cmd. count");
    FILE *out = WLIBCPopen(kBtrfs, "r", "receive", "-G", _gSnapRecvBackupPath.c_str(),
                           static_cast<char *>(nullptr));
    if (out == nullptr) {
        ENGINE_PLOG(LOG_ERR, "Failed to check cmd. count via btrfs receive [%s]",
                    forLog(_gSnapRecvPath).c_str());
        return 1;
    }
    char line[256];
    std::string last;
    while (WLIBCProcFgets(line, sizeof(line), out) != nullptr) last = line;
    WLIBCPclose(out);
    _totalCmdCount = last.empty() ? 0 : strtoull(last.c_str(), nullptr, 0);
    ENGINE_PLOG(LOG_DEBUG, "_totalCmdCount be set as [%llu]",
                static_cast<unsigned long long>(_totalCmdCount));
    return 0;
}

// ---- CMD_STOP ----

int SnapReceiver::handleCMDSTOP(const char *token) {
    if (*token == '\0') return 14;
    // A session stops its own token, no other.
    if (_gToken != token) {
        ENGINE_PLOG(LOG_ERR, "token %s is invalid", tokenForLog(token).c_str());
        return 32;
    }
    std::string backup;
    if (RecvToken::getRecvBkupPath(_gToken, backup) && !backup.empty()) {
        if (isSubvol(backup) && !deleteSubvol(backup))
            ENGINE_PLOG(LOG_DEBUG, "Failed to delete subvol:(%s)", forLog(backup).c_str());
        return 0;
    }
    if (!RecvToken::removeRecvTokenAttr(_gToken))
        ENGINE_PLOG(LOG_DEBUG, "Failed to remove token(%s), err:(%s)", tokenForLog(_gToken).c_str(),
                    strerror(errno));
    return 1;
}

// ---- CMD_LOCK and the share snapshot locks ----

int SnapReceiver::handleCMDLOCK(const char *name) {
    if (_sendVersion != SNAP_REPLICA_VERSION_BASE) return 0;
    if (!isSnapshotName(name, cmd_recv.header.len)) {
        ENGINE_PLOG(LOG_ERR, "Invalid snapshot name");
        return 14;
    }
    std::string share;
    if (!Utils::findShareName(_snapDestDir, share)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    if (addShareSnapSyncCount(share, name) != 0) return 22;
    _lockedSnaps.push_back(name);
    return 0;
}

int SnapReceiver::unlockShareSnaps() {
    if (_sendVersion != SNAP_REPLICA_VERSION_BASE) return 0;
    std::string share;
    if (!Utils::findShareName(_snapDestDir, share)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    for (const std::string &snap : _lockedSnaps)
        if (minusShareSnapSyncCount(share, snap) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to unlocke snap : %s[0x%04X %s:%d]", snap.c_str(),
                        WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    _lockedSnaps.clear();
    return 0;
}

// ---- CMD_UPDATE ----

int SnapReceiver::waitRecvDone() {
    const int64_t deadline = nowMs() + kUpdateWaitMs;
    for (;;) {
        serviceSignals();
        reapRecvChild(0);
        if (_isRecvDone) return 0;
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            ENGINE_PLOG(LOG_ERR, "btrfs recv doest not finish.");
            return 7;
        }
        struct pollfd wake = {SignalPipe::readFd(), POLLIN, 0};
        poll(&wake, 1, static_cast<int>(left < 1000 ? left : 1000));
    }
}

int SnapReceiver::handleCMDUPDATE(const char *meta) {
    // The snapshot's stream is over. A whole one ends "btrfs receive" at its
    // end command; a cut one would keep it waiting for more for as long as
    // the pipe stays open, so the end of input tells it at once.
    closeWriteFd();
    int rc = waitRecvDone();
    if (rc != 0) return rc;
    if (_sendVersion == SNAP_REPLICA_VERSION_BASE) {
        rc = updateShareSnapMeta(meta);
        if (rc != 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to update sharesnap meta for (%s) err: %d",
                        _sendingSnap.c_str(), rc);
            return rc;
        }
    }
    return placeSnapshot();
}

// Moves the received snapshot to its final place. Linux moves a directory to
// another parent only when it may write it (its ".." changes), so the
// snapshot's read-only flag is lifted for the move and set again; its
// received UUID stays. A snapshot of the same name already in place is set
// aside in its own directory and deleted only once the new one is in place.
int SnapReceiver::placeSnapshot() {
    const std::string aside = _snapDestDir + "/." + _sendingSnap + ".replaced";
    const char *recv = _gSnapRecvPath.c_str();
    const char *dest = _snapDestPath.c_str();
    bool replacing = false;
    if (access(dest, F_OK) == 0) {
        if (!isSubvol(_snapDestPath) ||
            renameat2(AT_FDCWD, dest, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            ENGINE_PLOG(LOG_ERR, "snap %s exists ", forLog(dest).c_str());
            return 9;
        }
        replacing = true;
    }
    auto putBack = [&]() {
        if (replacing && renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, dest, RENAME_NOREPLACE) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to put back (%s) from (%s)", forLog(dest).c_str(),
                        forLog(aside).c_str());
    };
    if (KESTBtrfsSubvolSetReadOnly(recv, 0) != 0 ||
        renameat2(AT_FDCWD, recv, AT_FDCWD, dest, RENAME_NOREPLACE) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(recv).c_str(),
                    forLog(dest).c_str());
        KESTBtrfsSubvolSetReadOnly(recv, 1);
        putBack();
        return 1;
    }
    if (KESTBtrfsSubvolSetReadOnly(dest, 1) != 0) {
        // Never leave a writable copy in place; the clean-up deletes it.
        ENGINE_PLOG(LOG_ERR, "Failed to make (%s) read-only", forLog(dest).c_str());
        if (renameat2(AT_FDCWD, dest, AT_FDCWD, recv, RENAME_NOREPLACE) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(dest).c_str(),
                        forLog(recv).c_str());
        putBack();
        return 1;
    }
    if (replacing && !deleteSubvol(aside))
        ENGINE_PLOG(LOG_ERR, "Failed to remove replaced snapshot (%s)", forLog(aside).c_str());
    if (isSubvol(_gSnapRecvBackupPath) && !deleteSubvol(_gSnapRecvBackupPath))
        ENGINE_PLOG(LOG_ERR, "Failed to remove backup snapshot (%s)",
                    forLog(_gSnapRecvBackupPath).c_str());
    if (!RecvToken::setRecvBkupPath(_gToken, ""))
        ENGINE_PLOG(LOG_ERR, "Failed to set empty recv backup path  to the token (%s).",
                    tokenForLog(_gToken).c_str());
    return 0;
}

int SnapReceiver::updateShareSnapMeta(const char *meta) {
    HashHolder attrs(1024), info(1024);
    if (attrs.hash == nullptr || info.hash == nullptr) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(),
                   WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    std::string shareName;
    if (!Utils::findShareName(_snapDestDir, shareName)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    ShareHolder share;
    if (KESTShareGet(shareName.c_str(), &share.share) < 0) {
        ENGINE_PLOG(LOG_ERR, "KESTShareGet failed. share=%s. [0x%04X %s:%d]", shareName.c_str(),
                    WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    if (!Utils::fillShareSnapMeta(meta, &attrs.hash)) return 19;
    if (KESTSnapFillSubvolInfoWithPath(_gSnapRecvPath.c_str(), &info.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to get snapshot [%s] info from subvol.[0x%04X %s:%d]",
                    forLog(_gSnapRecvPath).c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return 1;
    }
    const char *size = WLIBCSzHashGetValue(info.hash, "snap_size");
    if (size != nullptr && WLIBCSzHashSetValue(&attrs.hash, "snap_size", size) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to set share(%s) snapshot(%s) key(%s) value(%s)",
                    shareName.c_str(), _sendingSnap.c_str(), "snap_size", size);
        return 1;
    }
    if (KESTShareSnapDefaultAttr(&attrs.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "SnapDefaultAttr failed [0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    if (KESTShareSnapMetaSectionAdd(share.share, _sendingSnap.c_str(), attrs.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to add metadata for share [%s], snapshot [%s] [0x%04X %s:%d]",
                    shareName.c_str(), _sendingSnap.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return 1;
    }
    return 0;
}

// ---- CMD_SSL ----

int SnapReceiver::handleCMDSSL(const char *choice) {
    char *end = nullptr;
    errno = 0;
    long value = strtol(choice, &end, 10);
    bool known = end != choice && *end == '\0' && errno == 0 &&
                 (value == SNAP_REPLICA_SSL_ON || value == SNAP_REPLICA_SSL_OFF);
    if (!known) {
        // An unknown choice is answered in plain text and ends the session.
        sendAck(CMD_SSL, 0, 14);
        return 14;
    }
    sendAck(CMD_SSL, 0, 0);
    if (value == SNAP_REPLICA_SSL_OFF) return 0;
    if (!sslServerInit()) return 26;
    if (!sslServerStart()) return 27;
    return 0;
}

}  // namespace KestBtrfsReplica
