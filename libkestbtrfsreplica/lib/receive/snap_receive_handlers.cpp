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
#include "receive/recv_child.h"
#include "receive/recv_session_table.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "receive/snapshot_placement.h"
#include "receive/token_hold.h"
#include "state/engine_log.h"
#include "state/transfer_failure.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

// Owners of a core-library list or hash, freed on every path.
struct ListHolder {
    PWLIBSZLIST list;
    explicit ListHolder(int size) : list(WLIBCSzListAlloc(size)) {}
    ~ListHolder() { WLIBCSzListFree(list); }
};

bool deleteSubvol(const std::string &path) {
    return KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) == 0;
}

bool isSubvol(const std::string &path) {
    return !path.empty() && KESTBtrfsIsSubVol(path.c_str()) == 1;
}

// Whether the token's receive directory is still the one it was issued for
// (a directory root's tool named): nothing is placed through a link or a
// directory another user put on its way since; logged with why when not.
bool receiveDirStands(const std::string &token) {
    std::string why;
    if (RecvToken::recvDirStands(token, why)) return true;
    ENGINE_PLOG_AS(LOG_ERR, "receiveDirStands", "Refused to receive with the token (%s): %s",
                   tokenForLog(token).c_str(), why.c_str());
    return false;
}

}  // namespace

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
        // The hold stays with this process and its "btrfs receive" child;
        // one that another session's process keeps means the token is busy.
        if (!_hold->tryTake(claimed, true)) {
            ENGINE_PLOG(LOG_ERR, "token: (%s) is locked", tokenForLog(claimed).c_str());
            return 32;
        }
        if (!RecvToken::isValidToken(claimed)) {
            ENGINE_PLOG(LOG_ERR, "token %s is invalid", tokenForLog(claimed).c_str());
            _hold->release();
            return 32;
        }
        // Told before the lock: however this process ends from here on, the
        // daemon learns which token to look at.
        RecvSessionTable::report(_reportFd, claimed);
        speakUp();
        if (!RecvToken::setTokenLocked(claimed, true)) {
            ENGINE_PLOG(LOG_ERR, "Failed to lock recv token (%s)", tokenForLog(claimed).c_str());
            return 3;
        }
    }
    // Only a token this session holds is unlocked or removed by its clean-up.
    _area->token = claimed;
    setLogToken(claimed);
    if (!receiveDirStands(claimed)) return TransferFailure::kRecvDirRefused;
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
    const std::string root = EnginePaths::receiveRootOf(volume);
    _area->volume = volume;
    _area->dir = EnginePaths::receiveDirOf(volume, token);
    _snapDestDir = recvPath;
    if (!makeDir(root, true) || !makeDir(_area->dir)) return false;
    if (_sendVersion > SNAP_REPLICA_VERSION_SSL) {
        _area->backupDir = _area->dir + "/" + kBackupDir;
        if (!makeDir(_area->backupDir)) return false;
        ENGINE_PLOG(LOG_DEBUG, "snapBkpDir = %s", forLog(_area->backupDir).c_str());
    }
    return true;
}

// ---- CMD_NAME ----

int SnapReceiver::handleCMDNAME(const char *name) {
    if (*name == '\0') return 14;
    _sendingSnap = name;
    _area->path = _area->dir + "/" + _sendingSnap;
    _snapDestPath = _snapDestDir + "/" + _sendingSnap;
    ENGINE_PLOG(LOG_DEBUG, "_sendingSnap = %s", _sendingSnap.c_str());
    ENGINE_PLOG(LOG_DEBUG, "_gSnapRecvPath = %s", forLog(_area->path).c_str());
    ENGINE_PLOG(LOG_DEBUG, "_snapDestPath = %s", _snapDestPath.c_str());

    if (!receiveDirStands(_area->token)) return TransferFailure::kRecvDirRefused;
    // What an interrupted placement left under a hidden name goes before
    // anything is received: it could pass for the parent of this snapshot.
    removeIncomingLeftovers(_snapDestDir);
    // What the unit keeps at the name is refused before a byte of the
    // stream; a snapshot received there earlier stays until the new one has
    // arrived whole.
    const int kept = mayPlaceAt(_snapDestDir, _sendingSnap);
    if (kept != 0) return kept;
    if (isSubvol(_snapDestPath))
        ENGINE_PLOG(LOG_INFO, "Subvol (%s) has existed. It is replaced once received",
                    _snapDestPath.c_str());
    if (isSubvol(_area->path) && !deleteSubvol(_area->path)) {
        ENGINE_PLOG(LOG_ERR, "Failed to delete subvol[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    if (_sendVersion < SNAP_REPLICA_VERSION_RESUME) return startRecvChild();

    int rc = useResumeCopy();
    if (rc == 0) rc = keepOnlyResumeCopy();
    return rc != 0 ? rc : startRecvChild();
}

// Where this snapshot's resume copy lives; an earlier attempt's copy starts
// the receive where it stopped. 0, or 10 / 3 on failure.
int SnapReceiver::useResumeCopy() {
    _area->backupPath = _area->backupDir + "/" + _sendingSnap;
    ENGINE_PLOG(LOG_DEBUG, "_gSnapRecvBackupPath = %s", forLog(_area->backupPath).c_str());
    if (isSubvol(_area->backupPath)) {
        // An earlier attempt got this far: the receive goes on from its copy.
        if (KESTBtrfsSnapshotTake(_area->backupPath.c_str(), _area->path.c_str()) < 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to take a snapshot from recv. backup path (%s).",
                        forLog(_area->backupPath).c_str());
            return 10;
        }
        if (!RecvToken::setRecvBkupPath(_area->token, _area->backupPath)) {
            ENGINE_PLOG(LOG_ERR, "Failed to set recv backup path (%s) to the token (%s).",
                        forLog(_area->backupPath).c_str(), tokenForLog(_area->token).c_str());
            return 3;
        }
    } else if (!RecvToken::setRecvBkupPath(_area->token, "")) {
        ENGINE_PLOG(LOG_ERR, "Failed to set empty recv backup path  to the token (%s).",
                    tokenForLog(_area->token).c_str());
        return 3;
    }
    return 0;
}

// Deletes every resume copy of the token but the current snapshot's: a
// session resumes the snapshot it names, no other. 0, or 3 / 1 on failure.
int SnapReceiver::keepOnlyResumeCopy() {
    std::string volume;
    if (!RecvToken::getRecvVolPath(_area->token, volume)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
        return 3;
    }
    ListHolder backups(1024);
    if (backups.list == nullptr) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzListAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(),
                   WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    if (KESTBtrfsListSubvol(volume.c_str(), _area->backupDir.c_str(), &backups.list) < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to list btrfs subvol in %s [0x%04X %s:%d]",
                   forLog(_area->backupDir).c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                   WLIBCErrorGetLine());
        return 1;
    }
    // Only the copy of the snapshot now being received stays.
    for (int i = 0; i < backups.list->nItem; ++i) {
        const std::string path = WLIBCSzListGet(backups.list, i);
        if (path != _area->backupPath && !deleteSubvol(path))
            ENGINE_PLOG(LOG_ERR, "Failed to delete subvolume %s", forLog(path).c_str());
    }
    return 0;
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
    if (_child->done()) {
        ENGINE_PLOG(LOG_ERR, "btrfs receive exits abnormally. exitcode:(%d)", _child->exitCode());
        return 7;
    }
    const int rc = _unreadPayload != 0
                       ? forwardPayload(_unreadPayload)
                       : (_Write(_child->inputFd(), cmd.data, cmd.header.len) != 0 ? 7 : 0);
    _unreadPayload = 0;
    if (rc == 7) {
        ENGINE_PLOG(LOG_ERR, "Failed to write, err:(%s).", strerror(errno));
        // The child stopped reading: how it ended decides the answer.
        reapRecvChild(kChildStopWaitMs);
        serviceSignals();
        return 7;
    }
    if (rc != 0) return rc;
    if (_sendVersion >= SNAP_REPLICA_VERSION_RESUME && !_area->backupPathSet &&
        isSubvol(_area->backupPath)) {
        if (!RecvToken::setRecvBkupPath(_area->token, _area->backupPath)) {
            ENGINE_PLOG(LOG_ERR, "Failed to set recv backup path (%s) to the token (%s).",
                        forLog(_area->backupPath).c_str(), tokenForLog(_area->token).c_str());
            return 3;
        }
        _area->backupPathSet = true;
    }
    return 0;
}

// ---- CMD_COUNT ----

int SnapReceiver::handleCMDCOUNT(const char *) {
    if (!isSubvol(_area->backupPath)) {
        ENGINE_PLOG(LOG_DEBUG, "Backup path [%s] does not exists.",
                    forLog(_area->backupPath).c_str());
        _totalCmdCount = 0;
        return 0;
    }
    ENGINE_PLOG(LOG_DEBUG, "lanuch \"btrfs\" to check cmd. count");
    FILE *out = WLIBCPopen(kBtrfs, "r", "receive", "-G", _area->backupPath.c_str(),
                           static_cast<char *>(nullptr));
    if (out == nullptr) {
        ENGINE_PLOG(LOG_ERR, "Failed to check cmd. count via btrfs receive [%s]",
                    forLog(_area->path).c_str());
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
    if (_area->token != token) {
        ENGINE_PLOG(LOG_ERR, "token %s is invalid", tokenForLog(token).c_str());
        return 32;
    }
    std::string backup;
    if (RecvToken::getRecvBkupPath(_area->token, backup) && !backup.empty()) {
        if (isSubvol(backup) && !deleteSubvol(backup))
            ENGINE_PLOG(LOG_DEBUG, "Failed to delete subvol:(%s)", forLog(backup).c_str());
        return 0;
    }
    if (!RecvToken::removeRecvTokenAttr(_area->token))
        ENGINE_PLOG(LOG_DEBUG, "Failed to remove token(%s), err:(%s)",
                    tokenForLog(_area->token).c_str(), strerror(errno));
    return 1;
}

// ---- CMD_UPDATE ----

int SnapReceiver::waitRecvDone() {
    const int64_t deadline = nowMs() + kUpdateWaitMs;
    for (;;) {
        serviceSignals();
        reapRecvChild(0);
        if (_child->done()) return 0;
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
    _child->closeInput();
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
    if (!receiveDirStands(_area->token)) return TransferFailure::kRecvDirRefused;
    rc = placeReceivedSnapshot(_area->path, _snapDestDir, _sendingSnap);
    if (rc != 0) return rc;
    // The snapshot is whole in its place: its resume copy has done its work.
    if (isSubvol(_area->backupPath) && !deleteSubvol(_area->backupPath))
        ENGINE_PLOG(LOG_ERR, "Failed to remove backup snapshot (%s)",
                    forLog(_area->backupPath).c_str());
    if (!RecvToken::setRecvBkupPath(_area->token, ""))
        ENGINE_PLOG(LOG_ERR, "Failed to set empty recv backup path  to the token (%s).",
                    tokenForLog(_area->token).c_str());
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
