// The transfers of the abstract replica: send, export and import, each begun
// in the calling process and run by a worker that nobody waits for, and the
// progress that combines the transfer's status file with the worker's end.
#include <errno.h>
#include <section_file.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "exportfile/snap_export.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/replica_base.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/platform_proc.h"
#include "replica/dead_transfer.h"
#include "send/snap_send.h"
#include "state/engine_log.h"
#include "state/worker_exit.h"

namespace KestSnapReplica {

using KestBtrfsReplica::detachWorkerStdio;
using KestBtrfsReplica::exitWorker;
using KestBtrfsReplica::RecvToken;
using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::Utils;
namespace EngineERR = KestBtrfsReplica::ERR;

namespace {

// A step that failed because the peer could not be reached says so (1054),
// not what the step was for: a lost link is no refused record or missing
// base, and the caller may wait for the link and try again.
int unlessUnreachable(int ret, int code) {
    // Meant for failures only: a ret of 0 would come back as code too, so callers test ret before
    // calling this.
    return ret == EngineERR::ERR_SERVER_CONNECT ? ret : code;
}

// These two keys carry the worker's outcome back to the process that polls: setSyncStart and
// setSyncEnd write them, isSyncFinished reads them.
const char kSyncStartedKey[] = "is_sync_started";
const char kSyncErrKey[] = "sync_err";
// The snapshot whose send the counters of the record's token count.
const char kSyncSnapshotKey[] = "sync_snapshot";
// SendLocal passes this address to Send, so a local replica takes the same path as a remote one,
// over the loopback connection.
const char kLocalHost[] = "127.0.0.1";
constexpr uint32_t kLocalPort = 5566;

// When the plan-info file was last read by isSyncFinished, for every object
// of this process.
time_t gLastSyncRead = 0;

// "sync_err" as the worker wrote it ("%d"); anything else is a failure, never
// a success.
int parseSyncErr(const std::string &text) {
    // Empty text counts as no error, not as a malformed number.
    if (text.empty()) return 0;
    // strtol reports overflow through errno and does not clear it on success, so an old value must
    // go first.
    errno = 0;
    char *end = nullptr;
    const long value = strtol(text.c_str(), &end, 10);
    // For example "12x" stops at the x and "abc" consumes nothing, so both give ERR_UNKNOWN.
    // "3000000000" fits a 64-bit long but not an int, and is refused by the INT_MAX test before
    // the cast could change its value.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return ERR::ERR_UNKNOWN;
    return static_cast<int>(value);
}

// Lets a unique_ptr free the table through its own library call on every way out of
// doImportSnapshot.
struct HashFree {
    void operator()(WLIBSZHASH *hash) const { WLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<WLIBSZHASH, HashFree>;

// Ends a transfer that was begun but never ran: its status file shows the
// failure, an import gives back the receive token it took, and the record is
// back to normal, so that neither a poller nor the next transfer finds it
// running.
void abandonTransfer(ReplicaConf &conf, bool isSend, int err) {
    const std::string token = conf.getToken();
    // isSend is false for imports as well as exports: both have their failure recorded through
    // SnapExport.
    const int stopped = isSend ? KestBtrfsReplica::SnapSender::stopSendWithErr(token, err)
                               : KestBtrfsReplica::SnapExport::stopExportWithErr(token, err);
    // A failure to write the status file is only logged, because the token and the record below
    // must be given back in any case.
    if (stopped != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to record the failure of a begun transfer. replicaID:(%s)",
                   conf.getID().c_str());
    }
    if (conf.isImport()) KestBtrfsReplica::DeadTransfer::releaseImportToken(token);
    conf.setNormal();
    if (conf.Update(KestBtrfsReplica::UPDATE_PLAN_STATUS) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to update config");
    }
}

// The counters of a token go on only for the snapshot they counted (a send
// resumed); a token the receiver hands out again for another snapshot
// counts from nothing, so that no send reports another's bytes.
void restartCounters(const std::string &token) {
    // The steps run in turn and stop at the first that fails. A failure is only logged: counters
    // matter to the progress shown, not to whether the send may go on.
    KestBtrfsReplica::SyncStatus status;
    if (!KestBtrfsReplica::SyncStatus::initSyncStatus(status, token) || !status.setSyncedSize(0) ||
        !status.setTotalSize(static_cast<uint64_t>(0)))
        ENGINE_LOG(LOG_ERR, "Failed to restart the counters of token (%s)",
                   KestBtrfsReplica::tokenForLog(token).c_str());
}

}  // namespace

// Send, Export and Import call this before they fork. Were it left to the worker, a poll that came
// before the worker's first write could take the end of the previous transfer for the end of this
// one.
int ReplicaBase::setSyncStart() {
    // The transfer this object starts has not finished, whatever an earlier
    // read within the second said: its worker's last steps are still to come.
    _blSyncFinished = false;
    for (const auto &kv :
         {std::make_pair(kSyncStartedKey, "true"), std::make_pair(kSyncErrKey, "0")}) {
        if (!_planInfo.SetKeyValue(kv.first, kv.second)) {
            ENGINE_LOG(LOG_ERR, "Failed to set value for (%s), replicaID: %s", kv.first,
                       _conf.getID().c_str());
            return ERR::ERR_UNKNOWN;
        }
    }
    return 0;
}

// The worker calls this once the transfer's work is over, and the calling process does when the
// fork fails. Until "false" is written, GetSyncProgress keeps showing a status file that says done
// as still in process.
int ReplicaBase::setSyncEnd(const int &result) {
    const std::string text = std::to_string(result);
    // Both pairs must have the same type for the braced list to be deduced, hence the explicit
    // std::string beside text.
    for (const auto &kv : {std::make_pair(kSyncStartedKey, std::string("false")),
                           std::make_pair(kSyncErrKey, text)}) {
        if (!_planInfo.SetKeyValue(kv.first, kv.second)) {
            ENGINE_LOG(LOG_ERR, "Failed to set value for (%s), replicaID: %s", kv.first,
                       _conf.getID().c_str());
            return ERR::ERR_UNKNOWN;
        }
    }
    return 0;
}

bool ReplicaBase::isSyncFinished(int &error) {
    const time_t now = time(nullptr);
    // At most one read a second: until then the answer is the one this object last kept, and error
    // stays as the caller passed it.
    if (difftime(now, gLastSyncRead) >= 1.0) {
        gLastSyncRead = now;
        // Just the exact text "true" means running; any other value, an empty one included, counts
        // as finished.
        _blSyncFinished = _planInfo.GetKeyValue(kSyncStartedKey) != "true";
        error = parseSyncErr(_planInfo.GetKeyValue(kSyncErrKey));
    }
    return _blSyncFinished;
}

// Takes the state from the status file and, when that says finished, lets the worker's own record
// decide between still in process, finished and failed.
int ReplicaBase::GetSyncProgress(SnapReplicaSyncState &state, uint64_t &syncedSize,
                                 uint64_t &totalSize, int &error) {
    int raw = -1;
    const int ret = GetProgress(raw, syncedSize, totalSize, error);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to GetProgress. err: %d, replicaID: %s", ret,
                   _conf.getID().c_str());
        return ERR::ERR_GET_PROGRESS;
    }
    // Maps the status file's code only. In the finish branch isSyncFinished may replace error with
    // the worker's recorded result, which is not mapped again.
    if (error != 0) error = ErrCodeMap(error);
    // The range is tested before the cast, so that an unknown number never becomes an enum value;
    // it ends in the last branch as a failure.
    if (raw >= SYNC_STATE_STANDBY && raw <= SYNC_STATE_PAUSE) {
        state = static_cast<SnapReplicaSyncState>(raw);
    } else if (raw == SYNC_STATE_FINISH) {
        // The status file says done before the worker has run its last steps.
        if (!isSyncFinished(error))
            state = SYNC_STATE_PROCESS;
        else
            state = error == 0 ? SYNC_STATE_FINISH : SYNC_STATE_FAIL;
    } else {
        state = SYNC_STATE_FAIL;
    }
    // A failed transfer is still a successful query: the failure is told by state and error, while
    // a non-zero return means that the progress could not be read.
    return 0;
}

// The checks that Send makes for its snapshot and Export for each of its own. They run in order
// and the first refusal is the one returned, before any transfer has begun.
int ReplicaBase::preSendExport(const std::string &snapshot) {
    if (!isValid()) return ERR::ERR_REPLICA_INVALID;
    if (!isValidSnap(snapshot)) return ERR::ERR_SNAP_INVALID;
    if (isRemoteHasSnap(snapshot)) return ERR::ERR_REMOTE_HAS_SNAP;
    // Both are filled by the call and then dropped; the decision rests on ret alone.
    Json::Value conf;
    int remoteErr = 0;
    const int ret = GetRemoteAndValidate(conf, remoteErr);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Get failed. err: %d, replicaID: %s", ret, _conf.getID().c_str());
        return unlessUnreachable(ret, ERR::ERR_GET_REMOTE);
    }
    return 0;
}

// Whatever can refuse the send before the fork runs in the caller, so its error is returned
// directly. After the fork a return of 0 says just that the worker was started; how the send went
// is learned from GetSyncProgress.
int ReplicaBase::Send(const std::string &host, const uint32_t &port, std::string snapshot,
                      const Json::Value &info, const std::vector<std::string> &options) {
    const bool tls = Utils::hasMember(options, "ssl");
    if (host.empty() || snapshot.empty()) return ERR::ERR_BAD_PARAMETERS;
    int ret = preSendExport(snapshot);
    if (ret != 0) return ret;
    const std::string id = _conf.getID();
    std::string parent;
    std::vector<std::string> clones;
    ret = FindParentAndCloneSrcSnap(parent, clones);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to find parent & clonesrc. err(%d), replicaID(%s)", ret,
                   id.c_str());
        return unlessUnreachable(ret, ERR::ERR_FIND_PARENT);
    }
    // Asked only once a parent search has succeeded, so the receiver is not made to prepare for a
    // send that fails on this side first. Its error is passed on unmapped.
    ret = askRecvPreAction();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Replica recv pre action failed. err(%d). replicaID(%s)", ret,
                   id.c_str());
        return ret;
    }
    // Token and snapshot are read before SnapSendBegin, which may leave another token in the
    // record; the comparison below needs the earlier values.
    const std::string lastToken = _conf.getToken();
    const std::string lastSnapshot = _planInfo.GetKeyValue(kSyncSnapshotKey);
    ret = SnapSendBegin(host, port, tls);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to send begin. snap:(%s), err:(%d). replicaID:(%s)",
                   snapshot.c_str(), ret, id.c_str());
        // At this step an unreachable peer gets a code of its own, unlike the earlier steps, which
        // pass ERR_SERVER_CONNECT on as it is.
        return ret == EngineERR::ERR_SERVER_CONNECT ? ERR::ERR_SEND_BEGIN_UNREACHABLE
                                                    : ERR::ERR_SEND_BEGIN;
    }
    // Both must match for the counters to go on. If the same token comes back for the same
    // snapshot, they are kept; the same token for another snapshot, or a new token, starts them
    // from zero. This happens before the fork, so the worker cannot have counted anything yet.
    if (_conf.getToken() != lastToken || lastSnapshot != snapshot) {
        restartCounters(_conf.getToken());
        _planInfo.SetKeyValue(kSyncSnapshotKey, snapshot);
    }
    ENGINE_LOG(LOG_DEBUG, "Start to send %s, token: %s, err(%d)", snapshot.c_str(),
               KestBtrfsReplica::tokenForLog(_conf.getToken()).c_str(), 0);
    ret = setSyncStart();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to seySyncStart, err: %d, replicaID: %s", ret, id.c_str());
        // SnapSendBegin has succeeded, so from here on a plain return would leave a transfer that
        // looks begun; each failure has to close it first.
        abandonTransfer(_conf, true, ret);
        releaseSender();
        return ret;
    }
    const pid_t pid = WLIBCProcForkChildNoWait();
    if (pid == 0) {
        detachWorkerStdio();
        // exitWorker ends the child here, so it never runs the caller's code below.
        exitWorker(doSendSnapshot(snapshot, parent, clones, info));
    }
    // The worker holds the connection now; this copy must go, or a paused
    // send's receiver would never see the end of its session.
    releaseSender();
    // setSyncStart has already written "true" and no worker exists to take it back, so the caller
    // records the end itself.
    if (pid < 0) {
        abandonTransfer(_conf, true, ERR::ERR_FORK_WORKER);
        setSyncEnd(ERR::ERR_FORK_WORKER);
        return ERR::ERR_FORK_WORKER;
    }
    return 0;
}

int ReplicaBase::SendLocal(std::string snapshot, const Json::Value &info,
                           const std::vector<std::string> &options) {
    if (!_conf.isLocalDirection()) return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    return Send(kLocalHost, kLocalPort, snapshot, info, options);
}

// Runs in the worker: fetches the metadata, sends the snapshot, then has the receiver run its post
// action. Each stage that fails gives its own code, and all paths meet at setSyncEnd, which is how
// the polling process learns the result.
int ReplicaBase::doSendSnapshot(const std::string &snapshot, const std::string &parent,
                                std::vector<std::string> clones, const Json::Value &info) {
    const std::string id = _conf.getID();
    int result = ERR::ERR_UNKNOWN;
    Json::Value meta;
    int ret = getRemoteSnapMeta(snapshot, info, meta);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to get snap meta. err: %d, snap: %s, repID: %s", ret,
                   snapshot.c_str(), id.c_str());
        result = ERR::ERR_SNAP_META;
        // SnapSendStart is not reached on this path, so the begun transfer is closed here.
        abandonTransfer(_conf, true, result);
    } else {
        // Empty metadata is no error: the snapshot is then sent without any. Otherwise it is
        // wrapped in an object under the snapshot's name.
        if (!meta.empty()) {
            Json::Value keyed(Json::objectValue);
            keyed[snapshot] = meta;
            SetSnapSendMeta(keyed);
        }
        ret = SnapSendStart({snapshot}, parent, clones);
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR, "Replica send snapshot failed. err(%d). replicaID(%s)", ret,
                       id.c_str());
            result = ERR::ERR_SEND;
        } else {
            ret = askRecvPostAction(snapshot, info);
            if (ret != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to ascRecvPostAction. snap:%s, replicaID: %s, err: %d",
                           snapshot.c_str(), id.c_str(), ret);
                // The same rule as unlessUnreachable: a lost link keeps its own code, and any
                // other failure is named after the step.
                result = ret == EngineERR::ERR_SERVER_CONNECT ? ret : ERR::ERR_RECV_POST_ACTION;
                // Not common to both sides: the next send must not use it.
                const int deleted = DeleteSnap(snapshot, true);
                // A failed delete is only logged; result keeps the post action's error, which is
                // the cause.
                if (deleted != 0) {
                    ENGINE_LOG(LOG_ERR, "Failed to delete remote snap: %s, err: %d , replicaID: %s",
                               snapshot.c_str(), deleted, id.c_str());
                }
            } else {
                result = 0;
            }
        }
    }
    // Written after the post action and any delete, so that a poller is not told of the end while
    // those still run.
    if (setSyncEnd(result) != 0) ENGINE_LOG(LOG_ERR, "Failed to setSyncEnd");
    return result;
}

namespace {

// Lets go of the file of an export or import when the call that began it
// returns in the caller's process: its worker, which never returns, holds
// its own, and the caller's next transfer names its own file.
class TransferFilesRelease {
public:
    explicit TransferFilesRelease(KestBtrfsReplica::SnapReplica &replica) : replica_(replica) {}
    ~TransferFilesRelease() { replica_.setTransferFiles(nullptr); }
    // No copies: each copy's destructor would let go of the replica's file too, perhaps while it
    // is still in use.
    TransferFilesRelease(const TransferFilesRelease &) = delete;
    TransferFilesRelease &operator=(const TransferFilesRelease &) = delete;

private:
    // Not owned: the replica must outlive this object, as it does in Export and Import, where it
    // is the object whose method is running.
    KestBtrfsReplica::SnapReplica &replica_;
};

}  // namespace

// Returns true when the replica holds a transfer file, either one set beforehand or one resolved
// here. On false the reason is in the log only, and both callers answer ERR_BAD_PARAMETERS.
bool ReplicaBase::resolveTransferFile(const std::string &path,
                                      KestBtrfsReplica::TransferAccess access) {
    if (transferFile()) return true;  // resolved by the caller; checked where used
    KestBtrfsReplica::TransferRefusal why;
    auto file = KestBtrfsReplica::TransferFile::Resolve(path, access, &why);
    if (!file) {
        ENGINE_LOG(LOG_ERR, "Refused the file of the transfer: %s. replicaID: %s",
                   why.words().c_str(), _conf.getID().c_str());
        return false;
    }
    setTransferFiles(std::move(file));
    return true;
}

// One result is carried through all the steps, each of which runs only while it is 0. Failures
// thus reach the single clean-up of the metadata file at the end, and a successful fork is the one
// way past it.
int ReplicaBase::Export(const std::string &outputPath, const std::vector<std::string> &snapshots,
                        const Json::Value &info, const std::vector<std::string> &) {
    const TransferFilesRelease release(*this);
    const std::string id = _conf.getID();
    std::string metaPath;
    int result = ERR::ERR_UNKNOWN;
    // Resolving comes last in the test, so an empty path or an empty list is refused without
    // touching any file.
    if (outputPath.empty() || snapshots.empty() ||
        !resolveTransferFile(outputPath, KestBtrfsReplica::TransferAccess::Write)) {
        result = ERR::ERR_BAD_PARAMETERS;
    } else if (_conf.isLocalDirection()) {
        result = EngineERR::ERR_INVALID_LOCAL_REPLICA;
    } else {
        result = 0;
        // Every snapshot is checked before the first step that prepares anything; one refusal
        // fails the whole export.
        for (const std::string &snapshot : snapshots) {
            result = preSendExport(snapshot);
            if (result != 0) break;
        }
        std::string parent;
        std::vector<std::string> clones;
        if (result == 0) {
            const int ret = FindParentAndCloneSrcSnap(parent, clones);
            if (ret != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to find parent & clonesrc. err: %d, replicaID: %s", ret,
                           id.c_str());
                result = unlessUnreachable(ret, ERR::ERR_FIND_PARENT);
            }
        }
        // metaPath is handed on from one snapshot to the next, and what it holds after the loop is
        // the one path the worker exports and cleans up.
        for (size_t i = 0; result == 0 && i < snapshots.size(); ++i) {
            const int ret = getExportSnapMetaFilePath(snapshots[i], info, metaPath);
            if (ret != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to prepare snap meta. err: %d, snap: %s, replicaID: %s",
                           ret, snapshots[i].c_str(), id.c_str());
                result = ERR::ERR_SNAP_META;
            }
        }
        if (result == 0) {
            const int ret = SnapExportBegin();
            if (ret != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to begin export snaps. err: %d. replicaID: %s", ret,
                           id.c_str());
                result = ERR::ERR_EXPORT_BEGIN;
            }
        }
        if (result == 0) {
            result = setSyncStart();
            if (result != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to seySyncStart, err: %d, replicaID: %s", result,
                           id.c_str());
                // The first failure that needs this: earlier ones come before SnapExportBegin has
                // succeeded.
                abandonTransfer(_conf, false, result);
            }
        }
        if (result == 0) {
            const pid_t pid = WLIBCProcForkChildNoWait();
            if (pid == 0) {
                detachWorkerStdio();
                const int ret = SnapExportStart(outputPath, metaPath, snapshots, parent, clones);
                // The result is recorded before the metadata file is removed and the worker exits,
                // since nothing after exitWorker would run.
                if (setSyncEnd(ret) != 0) ENGINE_LOG(LOG_ERR, "Failed to setSyncEnd");
                cleanMetaFile(metaPath);
                exitWorker(ret);
            }
            if (pid > 0) return 0;  // the worker owns the metadata file now
            // With no worker to own it, the metadata file stays the caller's, and control falls
            // through to the clean-up below.
            result = ERR::ERR_FORK_WORKER;
            abandonTransfer(_conf, false, result);
            setSyncEnd(result);
        }
    }
    // metaPath is still empty if the export was refused before its metadata was prepared.
    cleanMetaFile(metaPath);
    return result;
}

int ReplicaBase::Import(const std::string &inputPath, std::vector<std::string> &snapshots,
                        const std::vector<std::string> &) {
    // Declared before the first check, so that every return below lets go of the file.
    const TransferFilesRelease release(*this);
    if (inputPath.empty() ||
        !resolveTransferFile(inputPath, KestBtrfsReplica::TransferAccess::Read)) {
        return ERR::ERR_BAD_PARAMETERS;
    }
    if (!isValid()) return ERR::ERR_REPLICA_INVALID;
    const std::string id = _conf.getID();
    std::string metaPath;
    int ret = getImportSnapMetaFilePath(metaPath);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to get meta file path. err: %d, replicaID: %s", ret,
                   id.c_str());
        return ERR::ERR_SNAP_META;
    }
    // Must pass before SnapImportBegin, so a refused import has begun nothing that would need
    // abandonTransfer.
    ret = importPreAction();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Cannot import err: %d replicaID: %s", ret, id.c_str());
        return ret;
    }
    ret = SnapImportBegin(inputPath, snapshots);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to begin import snaps. err: %d. replicaID: %s", ret,
                   id.c_str());
        return ret;
    }
    ret = setSyncStart();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to seySyncStart. err: %d, repliaID: %s", ret, id.c_str());
        // For an import record this also gives back the receive token, which the next import would
        // otherwise find taken.
        abandonTransfer(_conf, false, ret);
        return ret;
    }
    const pid_t pid = WLIBCProcForkChildNoWait();
    if (pid == 0) {
        detachWorkerStdio();
        const int result = doImportSnapshot(inputPath, metaPath);
        if (result != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to import snaps. err: %d. replicaID: %s", result,
                       id.c_str());
        }
        exitWorker(result);
    }
    if (pid < 0) {
        abandonTransfer(_conf, false, ERR::ERR_FORK_WORKER);
        setSyncEnd(ERR::ERR_FORK_WORKER);
        return ERR::ERR_FORK_WORKER;
    }
    return 0;
}

// Runs in the worker: receives the snapshots into a temporary directory, reads each one's metadata
// section, and passes both to importPostAction. Whatever fails, control comes down to the same
// end, which records the result and removes the directory and the metadata file.
int ReplicaBase::doImportSnapshot(const std::string &inputPath, const std::string &metaPath) {
    const std::string id = _conf.getID();
    const std::string token = _conf.getToken();
    // Stays if the preparation fails, if no snapshot name comes back from a successful import, or
    // if a metadata section cannot be read.
    int result = ERR::ERR_UNKNOWN;
    std::string recvDir, recvVol;
    HashPtr hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed. [0x%04X %s:%d]", ENGINE_CORE_ERR);
    } else if (!RecvToken::getOrCreateReceiveTmpDir(token, recvDir)) {
        ENGINE_LOG(LOG_ERR,
                   "Failed to get import receive path, token: %s, replicaID: %s[0x%04X %s:%d]",
                   KestBtrfsReplica::tokenForLog(token).c_str(), id.c_str(), ENGINE_CORE_ERR);
    } else if (!RecvToken::getRecvVolPath(token, recvVol)) {
        ENGINE_LOG(LOG_ERR, "Faild to get recv vol path");
    } else {
        // The import writes every snapshot's section into an empty file.
        cleanMetaFile(metaPath);
        std::vector<std::string> names;
        const int ret = SnapImportStart(inputPath, metaPath, _conf.getSrcPath(), recvDir, names);
        // A failed import does not end the work: the snapshots named in names still go through the
        // post action. With two of three received, for instance, those two are completed and the
        // result is still ERR_IMPORT.
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to import snaps. err: %d. replicaID: %s", ret, id.c_str());
            result = ERR::ERR_IMPORT;
        }
        std::vector<Json::Value> metas;
        bool haveMetas = !names.empty();
        for (size_t i = 0; haveMetas && i < names.size(); ++i) {
            // The table is reused for each snapshot; without this, keys of the previous section
            // would show up in the next one's metadata.
            WLIBCHashRemoveAll(hash.get());
            // The call takes the address of the table pointer and may change it, so ownership is
            // let go before the call and whatever pointer comes back is taken over after it.
            WLIBSZHASH *table = hash.release();
            const int pairs = WLIBCFileGetSection(metaPath.c_str(), names[i].c_str(), &table);
            hash.reset(table);
            Json::Value section(Json::objectValue);
            if (pairs < 0) {
                ENGINE_LOG(LOG_ERR,
                           "Failed to get section from: %s, snap: %s, repID: %s[0x%04X %s:%d]",
                           metaPath.c_str(), names[i].c_str(), id.c_str(), ENGINE_CORE_ERR);
                // One unreadable section ends the loop and skips the post action for all
                // snapshots, so importPostAction never gets fewer metas than names.
                haveMetas = false;
            } else if (!Utils::hashToJson(hash.get(), section)) {
                ENGINE_LOG(LOG_ERR, "Failed to convert hash to json");
                haveMetas = false;
            } else {
                // Pushed in the order of names, so metas[i] belongs to names[i].
                metas.push_back(section);
            }
        }
        if (haveMetas) {
            const int post = importPostAction(recvDir, names, metas);
            if (post != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to perform recv post action. err: %d, repID: %s", post,
                           id.c_str());
                // Replaces even ERR_IMPORT: when both steps fail, the later one is reported.
                result = ERR::ERR_RECV_POST_ACTION;
            } else if (result != ERR::ERR_IMPORT) {
                // A post action that went well does not hide an import that failed.
                result = 0;
            }
        }
    }
    if (setSyncEnd(result) != 0) ENGINE_LOG(LOG_ERR, "Failed to setSyncEnd");
    // recvVol is empty if the preparation stopped before the volume path was found; the removal
    // then has only the token to go by. A failed removal is logged and leaves the result as it is.
    const bool removed = recvVol.empty() ? RecvToken::removeReceiveTmpDir(token)
                                         : RecvToken::removeReceiveTmpDir(recvVol, token);
    if (!removed) {
        ENGINE_LOG(LOG_ERR,
                   "Failed to remove import receive path , token: %s, replicaID: %s[0x%04X %s:%d]",
                   KestBtrfsReplica::tokenForLog(token).c_str(), id.c_str(), ENGINE_CORE_ERR);
    }
    cleanMetaFile(metaPath);
    return result;
}

}  // namespace KestSnapReplica
