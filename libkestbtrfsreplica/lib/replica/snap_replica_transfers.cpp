// The transfers of one replica: a send to the peer, an export to a file and
// an import from one, each prepared by a begin and run by a start; stop,
// pause and progress act on the token's status file and its process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exportfile/output_file.h"
#include "exportfile/snap_export.h"
#include "exportfile/snap_import.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "replica/dead_transfer.h"
#include "replica/replica_decisions.h"
#include "send/snap_send.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace ERR;
namespace Decide = ReplicaDecisions;

namespace {

// A stopped or paused transfer leaves the record's plan status normal.
int storeNormalPlan(ReplicaConf &conf, const std::string &id) {
    // Only the plan status is written. The token stays in the record, so GetProgress can still
    // find the status file of the transfer that was stopped or paused.
    conf.setNormal();
    const int ret = conf.Update(UPDATE_PLAN_STATUS);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to update config. err(%d) replicaID:(%s)", ret, id.c_str());
        return ERR_CONFIG_UPDATE;
    }
    return ERR_SUCCESS;
}

// OR-ing two enum values gives an integer, hence the cast. The begin methods use it to store the
// new status and its token in one Update, so neither is written without the other being asked for.
const ReplicaConfUpdateFlag kPlanAndToken =
    static_cast<ReplicaConfUpdateFlag>(UPDATE_PLAN_STATUS | UPDATE_TOKEN);

// Maps a transfer result to its engine code, logging a generic failure.
int mapLogged(Decide::TransferKind kind, int result, const std::string &replicaId) {
    if (Decide::isAbnormalEnd(kind, result))
        ENGINE_LOG(LOG_ERR, "sending process exit abnormaly. exitcode:(%d), replicaID(%s)", result,
                   replicaId.c_str());
    return Decide::mapTransferResult(kind, result);
}

// A worker's result as its exit status: a failure never reads as 0.
[[noreturn]] void exitWorker(int result) {
    // An exit status keeps just the low eight bits: 256 would arrive as 0 and read as success, so
    // it becomes 255, while -1 already arrives as 255. _exit also skips the exit handlers and
    // stdio buffers the child inherited from its parent.
    _exit(result != 0 && (result & 0xff) == 0 ? 255 : result);
}

// Waits for the worker pid; its engine code, or 1099 when the wait fails.
int waitWorker(pid_t pid, Decide::TransferKind kind, const std::string &replicaId) {
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, 0);
        if (got == pid) break;
        // A signal handled by this process can interrupt the wait while the worker still runs, so
        // the wait is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ENGINE_LOG(LOG_ERR, "Failed to waitpid. err:%s, replicaID:(%s)", strerror(errno),
                       replicaId.c_str());
            return ERR_UNKNOWN;
        }
    }
    // The value here is 0 to 255, so a worker's negative result has been folded: -1 is mapped as
    // 255.
    if (WIFEXITED(status)) return mapLogged(kind, WEXITSTATUS(status), replicaId);
    ENGINE_LOG(LOG_ERR, "sending process exit abnormaly. exitcode:(%d), replicaID(%s)", status,
               replicaId.c_str());
    // The worker was ended by a signal and has no exit code, so the raw wait status is mapped
    // instead; for SIGKILL without a core dump that is 9.
    return Decide::mapWorkerStatus(kind, status);
}

}  // namespace

// Takes over both references. Passing null empties a slot, and the next heldFileFor on it then
// resolves the path it is given.
void SnapReplica::setTransferFiles(TransferFileRef file, TransferFileRef metaFile) {
    _transferFile = std::move(file);
    _metaFile = std::move(metaFile);
}

bool SnapReplica::transferFileFor(const std::string &path, TransferAccess access) {
    return heldFileFor(_transferFile, path, access);
}

bool SnapReplica::metaFileFor(const std::string &metaPath, TransferAccess fileAccess) {
    // An export reads its metadata file, an import writes the sections it
    // finds into its own.
    const TransferAccess access =
        fileAccess == TransferAccess::Write ? TransferAccess::Read : TransferAccess::Write;
    // No path and no held file means the transfer has no metadata, which is allowed. An empty path
    // while a file is held still goes on to the comparison in heldFileFor.
    if (metaPath.empty() && !_metaFile) return true;
    return heldFileFor(_metaFile, metaPath, access);
}

// Makes sure the slot holds the file for this path and access. A file already held is kept and
// compared rather than resolved again, so a file set through setTransferFiles is used only for the
// very path and access it was resolved for.
bool SnapReplica::heldFileFor(TransferFileRef &held, const std::string &path,
                              TransferAccess access) {
    const std::string id = _conf.getID();
    TransferRefusal why;
    // held is a reference to the member, so what is resolved here stays in place for the later
    // setFiles call of the transfer.
    if (!held) held = TransferFile::Resolve(path, access, &why);
    if (!held) {
        ENGINE_LOG(LOG_ERR, "Refused the file of the transfer: %s. replicaID: (%s)",
                   why.words().c_str(), id.c_str());
        return false;
    }
    // Access counts as much as the path: a file resolved for reading is refused for an export to
    // the same path.
    if (held->path() != path || held->access() != access) {
        ENGINE_LOG(LOG_ERR,
                   "Refused the file of the transfer: %s is not the file resolved for it. "
                   "replicaID: (%s)",
                   path.c_str(), id.c_str());
        return false;
    }
    return true;
}

// Prepares a send and leaves two things for SnapSendStart: the connected sender in _pClient and
// the token in the record. The chain stops at its first failure with the code in ret. The local
// checks and the peer lookup come before AskToken, so no token is asked for when the send is
// already ruled out.
int SnapReplica::SnapSendBegin(std::string host, const uint32_t port, bool tls) {
    const std::string id = _conf.getID();
    int ret = ERR_SUCCESS;
    std::string token, receiverCert;
    ReplicaConf peer;
    int peerErr = 0;
    if (host.empty()) {
        ret = ERR_BAD_PARAMETERS;
    } else if ((ret = GetRemote(_conf, peer, peerErr)) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Get failed. replicaID: (%s), err:(%d)", id.c_str(), ret);
    } else if ((ret = SendPreCheck()) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Can't send err: (%d). replicaID: (%s)", ret, id.c_str());
    } else if (_conf.getDirection() == REPLICA_DIRECTION_IN) {
        ret = ERR_REPLICA_RECEIVER_CANNT_SEND;
    } else if ((ret = AskToken(token, receiverCert)) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to AskToken. replicaID: (%s), err:(%d)", id.c_str(), ret);
    } else {
        const std::string old = _conf.getToken();
        // The status file of the previous transfer goes, unless AskToken returned the same token
        // again; then the file belongs to this transfer too and must stay.
        if (!old.empty() && old != token) SyncStatus::cleanFile(old);
        // A sender left from an earlier begin is released before the pointer is overwritten, since
        // nothing else here would still refer to it.
        releaseSender();
        _pClient = new SnapSender();
        // The receiver's certificate came with the token and must be set before prepareToSend is
        // given the host and port.
        _pClient->pinReceiver(receiverCert);
        const int prepared = _pClient->prepareToSend(token, host, static_cast<int>(port), tls);
        if (prepared != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to prepareToSend. replicaID:(%s), err: (%d)", id.c_str(),
                       prepared);
            releaseSender();
            // Result 4 is the one case reported as a connection error; another nonzero result,
            // such as 5, becomes ERR_REPLICA_SEND_INIT.
            ret = prepared == 4 ? ERR_SERVER_CONNECT : ERR_REPLICA_SEND_INIT;
        } else {
            _conf.setSync();
            _conf.setToken(token);
            ret = _conf.Update(kPlanAndToken);
            if (ret != ERR_SUCCESS) {
                ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s), err:(%d)", id.c_str(),
                           ret);
                // Without a stored record the send must not start: with the sender gone,
                // SnapSendStart answers ERR_REPLICA_SEND_NOT_INIT.
                releaseSender();
            } else {
                SetToken(token);
            }
        }
    }
    ENGINE_LOG(LOG_DEBUG, "SendBegin retval (%d)", ret);
    return ret;
}

// Runs the send prepared by SnapSendBegin and waits for it in this process. The lists come by
// value because validation turns names into paths in place. Every outcome passes through the same
// ending of unlock, normal plan status and released sender, so each start needs its own begin.
int SnapReplica::SnapSendStart(std::vector<std::string> snapshots, const std::string &parent,
                               std::vector<std::string> clones) {
    const std::string id = _conf.getID();
    const std::string token = _conf.getToken();
    std::vector<std::string> allNames, baseNames;
    std::string parentPath = parent;
    // Each step of the chain below assigns its code here inside the condition, which is why the
    // branch for a failed validation has an empty body.
    int result = ERR_UNKNOWN;
    // Tells a failure before the send from one during it. Only the former is reported through
    // stopSendWithErr below.
    bool ran = false;
    if (_pClient == nullptr) {
        result = ERR_REPLICA_SEND_NOT_INIT;
    } else if ((result = getAndValidateSnapPath(snapshots, parentPath, clones, allNames,
                                                baseNames)) != ERR_SUCCESS) {
    } else if ((result = LockSyncSnap(allNames, baseNames)) != ERR_SUCCESS) {
        // A lost connection keeps its own code so the caller can tell it from a snapshot that
        // could not be locked; other lock errors are merged into one.
        result = result == ERR_SERVER_CONNECT ? ERR_SERVER_CONNECT : ERR_REPLICA_LOCK_SNAP;
    } else {
        ran = true;
        // Metadata is handed over only when SetSnapSendMeta stored something with content, and it
        // has to be set before sendSnapshot.
        if (!_snapSendMeta.isNull() && !_snapSendMeta.empty()) _pClient->setSnapMeta(_snapSendMeta);
        const int sent = _pClient->sendSnapshot(token, snapshots, parentPath, clones);
        result = ERR_SUCCESS;
        if (sent != 0) {
            ENGINE_LOG(LOG_ERR, "_pClient failed to send snap token(%s), ret(%d) replicaID:(%s)",
                       tokenForLog(token).c_str(), sent, id.c_str());
            result = mapLogged(Decide::TransferKind::Send, sent, id);
        }
    }
    if (!ran && SnapSender::stopSendWithErr(token, result) != 0)
        ENGINE_LOG(LOG_ERR, "Failed to stop send snaps with err. replicaID:(%s)", id.c_str());
    // Locks go by bare names, not by the paths the sender used, which is why validation filled the
    // two name lists.
    const int unlocked = UnlockSyncSnap(allNames, baseNames);
    if (unlocked != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to unlock syncing snaps. replicaID:(%s)", id.c_str());
        // A connection lost during the unlock replaces the result, even that of a send that went
        // well; other unlock errors are only logged.
        if (unlocked == ERR_SERVER_CONNECT) result = ERR_SERVER_CONNECT;
    }
    _conf.setNormal();
    if (_conf.Update(UPDATE_PLAN_STATUS) != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to update config");
    // Ends the pairing with this begin: a second start finds _pClient empty and is refused.
    releaseSender();
    return result;
}

// Prepares an export. The token is made on this side rather than asked from the peer, though the
// peer's record is still fetched first. The exporter is a local object, so what SnapExportStart
// relies on is the token and the plan status in the record, not an object in memory.
int SnapReplica::SnapExportBegin() {
    const std::string id = _conf.getID();
    ReplicaConf peer;
    int peerErr = 0;
    int ret = GetRemote(_conf, peer, peerErr);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Get failed. replicaID: (%s)", id.c_str());
        return ret;
    }
    if ((ret = SendPreCheck()) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Can't send err: (%d). replicaID: (%s)", ret, id.c_str());
        return ret;
    }
    if (_conf.getDirection() == REPLICA_DIRECTION_IN) return ERR_REPLICA_RECEIVER_CANNT_SEND;
    std::string token;
    if (!Utils::genToken(token)) {
        ENGINE_LOG(LOG_ERR, "Failed to getToken. replicaID: (%s)", id.c_str());
        return ERR_REPLICA_GEN_TOKEN;
    }
    const std::string old = _conf.getToken();
    // The new token was just generated, so the old status file can go without the comparison that
    // a send or an import makes.
    if (!old.empty()) SyncStatus::cleanFile(old);
    SnapExport exporter;
    if ((ret = exporter.prepareToExport(token)) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to prepare to export. err: (%d) replicaID: (%s)", ret,
                   id.c_str());
        return ERR_REPLICA_EXPORT_INIT;
    }
    _conf.setExport();
    _conf.setToken(token);
    if ((ret = _conf.Update(kPlanAndToken)) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s)", id.c_str());
        // Puts the status in memory back as well, so a start on this same object is refused as not
        // initialized.
        _conf.setNormal();
        return ret;
    }
    return ERR_SUCCESS;
}

// Runs a prepared export in a forked worker and blocks until it ends. The file checks, the plan
// status and the locks are settled before the fork. The parent alone then cleans up, and it
// returns the worker's mapped result.
int SnapReplica::SnapExportStart(const std::string &outputPath, const std::string &metaPath,
                                 std::vector<std::string> snapshots, const std::string &parent,
                                 std::vector<std::string> clones) {
    const std::string id = _conf.getID();
    const std::string token = _conf.getToken();
    std::vector<std::string> allNames, baseNames;
    std::string parentPath = parent;
    int result = ERR_UNKNOWN;
    // Stays -1 while no worker exists, so after the chain a negative value covers both a refused
    // request and a failed fork.
    pid_t pid = -1;
    // metaFileFor is given the access of the main file, not its own: Write here makes it resolve
    // the metadata file for reading.
    if (outputPath.empty() || snapshots.empty() ||
        !transferFileFor(outputPath, TransferAccess::Write) ||
        !metaFileFor(metaPath, TransferAccess::Write)) {
        result = ERR_BAD_PARAMETERS;
    } else if (_conf.getPlanStatus() != REPLICA_PLAN_EXPORT || token.empty()) {
        result = ERR_REPLICA_EXPORT_NOT_INIT;
    } else if ((result = getAndValidateSnapPath(snapshots, parentPath, clones, allNames,
                                                baseNames)) != ERR_SUCCESS) {
    } else if (LockSyncSnap(allNames, baseNames) != ERR_SUCCESS) {
        result = ERR_REPLICA_LOCK_SNAP;
    } else if ((pid = fork()) < 0) {
        // The checks before left ERR_SUCCESS in result, so a failed fork has to set its own error
        // or it would be returned as a success.
        result = ERR_UNKNOWN;
    } else if (pid == 0) {
        SnapExport exporter;
        // The worker gets the files the parent resolved before the fork instead of resolving the
        // paths a second time.
        exporter.setFiles(_transferFile, _metaFile);
        const int ret =
            exporter.exportSnap(token, snapshots, clones, parentPath, metaPath, outputPath);
        if (ret != 0)
            ENGINE_LOG(LOG_ERR, "Failed to exportSnap. token: %s, replicaID: %s, ret: %d",
                       tokenForLog(token).c_str(), id.c_str(), ret);
        // The child must end here. Going on would make it unlock the snapshots and update the
        // record as if it were the parent.
        exitWorker(ret);
    } else {
        result = waitWorker(pid, Decide::TransferKind::Export, id);
        // A worker killed before its end leaves a part file nobody can
        // trust, which goes as a failed export's goes; the output's name
        // never held it. A reader of the progress may have told the failure
        // first, as soon as the worker was gone: the part goes all the same.
        DeadTransfer::failWhenWorkerGone(token);
        // Needs _transferFile, which is surely set on this branch, so it must run before the
        // references are dropped below.
        if (result != ERR_SUCCESS) ExportOutputFile::removePart(*_transferFile, token);
    }
    // The next transfer names its own file.
    setTransferFiles(nullptr);
    // With no worker there is nobody else to write the error into the token's status, so the
    // parent does it.
    if (pid < 0 && SnapExport::stopExportWithErr(token, result) != 0)
        ENGINE_LOG(LOG_ERR, "Failed to stop export snaps with err. replicaID:(%s)", id.c_str());
    _conf.setNormal();
    if (_conf.Update(UPDATE_PLAN_STATUS) != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to update config");
    if (UnlockSyncSnap(allNames, baseNames) != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to unlock syncing snaps. replicaID:(%s)", id.c_str());
    return result;
}

// Prepares an import and fills snapshots with the names found in the file. It works on this side
// alone and does not fetch the peer's record. The receive token is tied to the source path, and
// the later start finds it through the record.
int SnapReplica::SnapImportBegin(const std::string &inputPath,
                                 std::vector<std::string> &snapshots) {
    const std::string id = _conf.getID();
    if (inputPath.empty() || !transferFileFor(inputPath, TransferAccess::Read))
        return ERR_BAD_PARAMETERS;
    int ret = SendPreCheck();
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Can't import err: (%d). replicaID: (%s)", ret, id.c_str());
        return ret;
    }
    // The mirror of the check for a send or an export: a side recorded as sender does not receive.
    if (_conf.getDirection() == REPLICA_DIRECTION_OUT) return ERR_REPLICA_RECEIVER_CANNT_SEND;
    std::string token;
    const int issued = RecvToken::genRecvToken(_conf.getSrcPath(), token);
    // A result of -2 is told apart as a transfer already under way; other nonzero results count as
    // a token that could not be made.
    if (issued == -2) return ERR_REPLICA_SYNCING;
    if (issued != 0) return ERR_REPLICA_GEN_TOKEN;
    const std::string old = _conf.getToken();
    if (!old.empty() && old != token) SyncStatus::cleanFile(old);
    SnapImport importer;
    // Only the main file is read at this stage, so no metadata file is passed.
    importer.setFiles(_transferFile, nullptr);
    // The names are read before the import is prepared, so the caller has them even when the
    // preparation then fails.
    if ((ret = importer.getImportFileSnapshotNames(snapshots, inputPath)) != 0) {
        ENGINE_LOG(LOG_ERR,
                   "Failed to get snapshot names of the import file. err: (%d) "
                   "replicaID: (%s)",
                   ret, id.c_str());
        return ret;
    }
    if ((ret = importer.prepareToImport(token, inputPath, _conf.getSrcPath())) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to prepare to import. err: (%d) replicaID: (%s)", ret,
                   id.c_str());
        // Result 21 is reported as lack of space; 20, for example, would give the general init
        // error.
        return ret == 21 ? ERR_REMOTE_VOLUME_NO_SPACE : ERR_REPLICA_EXPORT_INIT;
    }
    _conf.setImport();
    _conf.setToken(token);
    if ((ret = _conf.Update(kPlanAndToken)) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s)", id.c_str());
        return ret;
    }
    return ERR_SUCCESS;
}

// Runs a prepared import in a forked worker. Its results come back by two ways: the exit status
// gives the engine code, and the token's status file gives the names of the snapshots received.
// Without access to that file no worker is started and ERR_UNKNOWN is returned.
int SnapReplica::SnapImportStart(const std::string &inputPath, const std::string &metaPath,
                                 const std::string &snapshotDir, const std::string &recvDir,
                                 std::vector<std::string> &importedNames) {
    const std::string id = _conf.getID();
    const std::string token = _conf.getToken();
    int result = ERR_UNKNOWN;
    SyncStatus status;
    const bool bound = SyncStatus::initSyncStatus(status, token);
    if (bound) {
        // A failed fork also leaves a negative value. It matches neither fork branch, so result
        // keeps its ERR_UNKNOWN and the error is written to the status below.
        pid_t pid = -1;
        const int planStatus = _conf.getPlanStatus();
        if (inputPath.empty() || !transferFileFor(inputPath, TransferAccess::Read) ||
            !metaFileFor(metaPath, TransferAccess::Read)) {
            result = ERR_BAD_PARAMETERS;
        } else if (planStatus != REPLICA_PLAN_IMPORT || token.empty()) {
            ENGINE_LOG(LOG_ERR, "Import not initialized, planst: %d, token: %s", planStatus,
                       tokenForLog(token).c_str());
            result = ERR_REPLICA_IMPORT_NOT_INIT;
        } else if ((pid = fork()) == 0) {
            SnapImport importer;
            importer.setFiles(_transferFile, _metaFile);
            // This list lives in the child's own memory and is gone when it exits; the parent
            // reads the names from the status file instead.
            std::vector<std::string> names;
            const int ret =
                importer.importSnap(token, recvDir, snapshotDir, inputPath, metaPath, names);
            if (ret != 0)
                ENGINE_LOG(LOG_ERR, "Failed to importSnap. err: %d token: %s replicaID: %s", ret,
                           tokenForLog(token).c_str(), id.c_str());
            exitWorker(ret);
        } else if (pid > 0) {
            result = waitWorker(pid, Decide::TransferKind::Import, id);
            // The token is released only when failWhenWorkerGone answers true, that is, not after
            // a worker that recorded its own end.
            if (DeadTransfer::failWhenWorkerGone(token)) DeadTransfer::releaseImportToken(token);
        }
        // The child never gets here, as exitWorker ends it, so in practice this means that no
        // worker was started.
        if (pid <= 0 && SnapExport::stopExportWithErr(token, result) != 0)
            ENGINE_LOG(LOG_ERR, "Failed to stop import snaps with err. replicaID:(%s)", id.c_str());
    }
    // The next transfer names its own file.
    setTransferFiles(nullptr);
    // The names are read before result is looked at, so a failed import still reports the
    // snapshots that did arrive. Names that cannot be read turn a success into ERR_UNKNOWN but
    // never replace an earlier error.
    if ((!bound || !status.getSuccessSnapshots(importedNames)) && result == ERR_SUCCESS)
        result = ERR_UNKNOWN;
    _conf.setNormal();
    if (_conf.Update(UPDATE_PLAN_STATUS) != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s)", id.c_str());
    // This method locked no snapshots by name, so both lists are empty.
    if (UnlockSyncSnap({}, {}) != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to unlock syncing snaps. replicaID:(%s)", id.c_str());
    return result;
}

// Picks the stop call by plan status; export and import share one. The status becomes normal only
// after that call succeeded, so after a failure the record still shows the transfer and Stop can
// be called again.
int SnapReplica::Stop() {
    const std::string id = _conf.getID();
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica conf (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    const int planStatus = _conf.getPlanStatus();
    const std::string token = _conf.getToken();
    if (planStatus == REPLICA_PLAN_NORMAL) return ERR_REPLICA_NOT_SYNCING;
    if (planStatus == REPLICA_PLAN_SYNC) {
        const int ret = SnapSender::stopSend(token);
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR,
                       "Failed to stop sending process. err(%d), token (%s), replicaID:(%s)", ret,
                       tokenForLog(token).c_str(), id.c_str());
            return ERR_REPLICA_CANT_STOP_SYNC;
        }
    } else if (planStatus == REPLICA_PLAN_EXPORT || planStatus == REPLICA_PLAN_IMPORT) {
        const int ret = SnapExport::stopExport(token);
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR,
                       "Failed to stop sending process. err(%d) token (%s), replicaID:(%s)", ret,
                       tokenForLog(token).c_str(), id.c_str());
            return ERR_REPLICA_CANT_STOP_IMPORT_EXPORT;
        }
    }
    return storeNormalPlan(_conf, id);
}

// Only a send can be paused. Export and import are answered like an idle replica, with
// ERR_REPLICA_NOT_SYNCING, and are left running.
int SnapReplica::Pause() {
    const std::string id = _conf.getID();
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica conf (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    const int planStatus = _conf.getPlanStatus();
    const std::string token = _conf.getToken();
    if (planStatus == REPLICA_PLAN_NORMAL || planStatus == REPLICA_PLAN_EXPORT ||
        planStatus == REPLICA_PLAN_IMPORT)
        return ERR_REPLICA_NOT_SYNCING;
    if (planStatus == REPLICA_PLAN_SYNC) {
        const int ret = SnapSender::pauseSend(token);
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR,
                       "Failed to stop sending process. err(%d), token (%s), replicaID:(%s)", ret,
                       tokenForLog(token).c_str(), id.c_str());
            return ERR_REPLICA_CANT_STOP_SYNC;
        }
    }
    return storeNormalPlan(_conf, id);
}

// Looks at the token, not the plan status, so the end of a finished transfer can still be read
// until a later begin replaces the token. The return value says whether the progress could be
// read; how the transfer itself fared is in error.
int SnapReplica::GetProgress(int &state, uint64_t &synced, uint64_t &total, int &error) {
    const std::string id = _conf.getID();
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica conf (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    const std::string token = _conf.getToken();
    if (token.empty()) {
        ENGINE_LOG(LOG_ERR, "Token is empty (%s)", id.c_str());
        return ERR_PROGRESS_EMPTY_TOKEN;
    }
    // Must come before the status is read: a worker that died without recording its end would
    // otherwise still appear to be running.
    DeadTransfer::settle(_conf);
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return ERR_UNKNOWN;
    if (!status.getStateAndProgress(state, error, synced, total)) {
        ENGINE_LOG(LOG_ERR, "Failed to getStateAndProgress for token (%s) replicaID:(%s)",
                   tokenForLog(token).c_str(), id.c_str());
        return ERR_PROGRESS_GET_FAILED;
    }
    // The status file holds the raw transfer code, which callers must not see, so it is mapped to
    // an engine code here.
    error = ErrCodeMap(error);
    return ERR_SUCCESS;
}

int SnapReplica::ErrCodeMap(const int code) {
    return Decide::mapTransferResult(Decide::TransferKind::Status, code);
}

// Kept for the next SnapSendStart, which does not clear it: a second send from this object uses
// the same metadata unless it is set again.
void SnapReplica::SetSnapSendMeta(const Json::Value &meta) { _snapSendMeta = meta; }

}  // namespace KestBtrfsReplica
