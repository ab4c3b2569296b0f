#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kest_share.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/log_line.h"
#include "kestbtrfsreplica/transfer_file.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/utils.h"
#include "long_operation.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_file_path.h"
#include "plan_replica.h"
#include "site_copy.h"
#include "taken_snapshots.h"

namespace KestDR {
namespace Operation {

namespace {

using KestBtrfsReplica::TransferAccess;
using KestBtrfsReplica::TransferFile;
using KestBtrfsReplica::TransferFileRef;
using KestBtrfsReplica::TransferRefusal;

// The own directory "/volumeN/<share>" of the shared folder of this unit
// that path lies below; false when there is none.
bool shareDirOf(const std::string &path, std::string &shareDir) {
    const size_t volumeEnd = path.find('/', 1);
    const size_t shareEnd =
        volumeEnd == std::string::npos ? volumeEnd : path.find('/', volumeEnd + 1);
    if (shareEnd == std::string::npos || shareEnd + 1 >= path.size()) return false;
    const std::string share = path.substr(volumeEnd + 1, shareEnd - volumeEnd - 1);
    if (!IsShareName(share)) return false;
    PKESTSHARE record = nullptr;
    const bool found = KESTShareGet(share.c_str(), &record) == 0 && record != nullptr &&
                       path.compare(0, shareEnd, record->szPath) == 0 &&
                       record->szPath[shareEnd] == '\0';
    if (record != nullptr) KESTShareFree(record);
    if (found) shareDir = path.substr(0, shareEnd);
    return found;
}

// The plan's file, resolved once: beneath its shared folder's own
// directory, through no link; an export's a new file, an import's a
// regular file with no other name. Null when refused: BAD_PARAMETER for a
// path that is not absolute and plain, else FILE_ERROR; either naming the
// path and why.
TransferFileRef resolvePlanFile(const std::string &named, bool exporting, DROperation &op) {
    std::string path, cause, shareDir;
    if (!PlainPlanFilePath(named, exporting, path, cause)) {
        op.SetErr(ERR::BAD_PARAMETER, cause);
        return nullptr;
    }
    if (!shareDirOf(path, shareDir)) {
        op.SetErr(ERR::FILE_ERROR,
                  path + " lies outside every shared folder of this unit: " +
                      (exporting ? "an export writes its file" : "an import reads its file") +
                      " inside one");
        return nullptr;
    }
    TransferRefusal why;
    TransferFileRef file = TransferFile::ResolveBeneath(
        shareDir, path, exporting ? TransferAccess::Write : TransferAccess::Read, &why);
    if (!file) op.SetErr(ERR::FILE_ERROR, why.words());
    return file;
}

// An import reads an export file: said before anything starts, rather
// than as a code of the replica, from the file resolved.
bool importFileUsable(const TransferFile &file, DROperation &op) {
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) {
        op.SetErr(ERR::FILE_ERROR, file.path() + " cannot be read: " + strerror(errno));
        return false;
    }
    if (st.st_size == 0) {
        op.SetErr(ERR::FILE_ERROR, file.path() + " is empty: it is no export file of this system");
        return false;
    }
    if (!KestBtrfsReplica::StartsAsExportFile(file.fd())) {
        op.SetErr(ERR::FILE_ERROR,
                  file.path() +
                      " does not begin as an export file does: it is no export file of "
                      "this system");
        return false;
    }
    return true;
}

// The cause of a failed export or import, from the replica's code.
int transferFailed(const DRPlan &plan, int replicaCode, const std::string &cause,
                   Json::Value &result) {
    result["err_msg"] = ERR::ReplicaFailure(plan.GetTargetType(), replicaCode, cause);
    return ERR::REPLICA_ERROR;
}

// Whether this unit's copy holds every one of the snapshots already.
bool copyHolds(const DRPlan &plan, const std::vector<std::string> &names) {
    std::vector<Snapshot> held;
    if (names.empty() || !ListLocalSnapshots(plan.GetTargetType(), LocalTargetName(plan), held))
        return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string &name) {
        return std::any_of(held.begin(), held.end(),
                           [&](const Snapshot &s) { return s.GetVersion() == name; });
    });
}

// The file a running export or import works on, in the plan's operation
// state, so that the system's checks keep its shared folder in place meanwhile.
void recordFile(const DRPlan &plan, const std::string &path, const std::string &snapshot) {
    SyncRecord record;
    record.path = path;
    record.snapshot = snapshot;
    record.time = static_cast<long long>(time(nullptr));
    ReplicaOPInfoAccessor(plan.GetPlanId()).SetExtra(record.ToResponse());
}

// How long a failed export's snapshot is asked to go while it is held.
constexpr time_t kDropSeconds = 15;

// Deletes the snapshot an export took. The export's worker tells its end
// before it lets go of the snapshot's lock, so a delete right after the end
// may find it still held: asked again for a few seconds.
bool dropTakenSnapshot(const DRPlan &plan, const std::string &snapshot) {
    const time_t until = time(nullptr) + kDropSeconds;
    for (;;) {
        if (DeleteTakenSnapshot(plan.GetTargetType(), plan.GetTargetId(), snapshot)) return true;
        if (time(nullptr) >= until) return false;
        usleep(200 * 1000);
    }
}

// An export that failed takes its snapshot back: it was sent nowhere, is
// pending for no sync and kept by no one. One that cannot be deleted is
// named in the result.
int exportFailed(const DRPlan &plan, const std::string &snapshot, int code, Json::Value &result) {
    if (dropTakenSnapshot(plan, snapshot)) {
        result["snapshots"] = Json::Value(Json::arrayValue);
        result["snapshot_dropped"] = snapshot;
    } else {
        result["snapshot_kept"] = snapshot;
    }
    return code;
}

int exportSnapshot(const DRPlan &plan, KestSnapReplica::ReplicaBase &replica,
                   const std::string &path, const std::string &snapshot, const std::string &taskId,
                   Json::Value &result) {
    Json::Value meta(Json::objectValue);
    meta["desc"] = "Export by DR plan";
    const int started = replica.Export(path, {snapshot}, meta, {});
    if (started != 0) return transferFailed(plan, started, "", result);
    PlanTask task(taskId);
    Json::Value base(Json::objectValue);
    base["snapshot"] = snapshot;
    TransferEnd end;
    if (FollowTransfer(replica, task, base, "export of [" + snapshot + "]", &end) == ERR::SUCCESS)
        return ERR::SUCCESS;
    // The status maps a full volume of the file as it maps a full DR site.
    return transferFailed(plan, end.replicaCode,
                          end.replicaCode == KestBtrfsReplica::ERR::ERR_REMOTE_VOLUME_NO_SPACE
                              ? "the volume of the export file is full"
                              : std::string(),
                          result);
}

int exportData(const DRPlan &plan, const TransferFileRef &file, const std::string &taskId,
               Json::Value &result) {
    const std::string &path = file->path();
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    replica->setTransferFiles(file);
    std::string snapshot;
    if (!TakePlanSnapshot(plan, snapshot)) return ERR::TARGET_NOT_FOUND;
    result["snapshots"].append(snapshot);
    result["path"] = path;
    const int code = exportSnapshot(plan, *replica, path, snapshot, taskId, result);
    return code == ERR::SUCCESS ? code : exportFailed(plan, snapshot, code, result);
}

int importData(const DRPlan &plan, const TransferFileRef &file, const std::string &taskId,
               Json::Value &result) {
    const std::string &path = file->path();
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    replica->setTransferFiles(file);
    std::vector<std::string> snapshots;
    const int started = replica->Import(path, snapshots, {});
    result["snapshots"] = Json::Value(Json::arrayValue);
    for (const std::string &s : snapshots) result["snapshots"].append(s);
    if (started != 0) return transferFailed(plan, started, "", result);
    PlanTask task(taskId);
    TransferEnd end;
    // The path came from a caller: its log lines show it escaped.
    if (FollowTransfer(*replica, task, Json::Value(Json::objectValue),
                       "import of [" + KestBtrfsReplica::escapeControls(path) + "]",
                       &end) == ERR::SUCCESS)
        return ERR::SUCCESS;
    return transferFailed(plan, end.replicaCode,
                          copyHolds(plan, snapshots)
                              ? "the copy holds the file's snapshots already: it was imported "
                                "(or synced) before"
                              : std::string(),
                          result);
}

}  // namespace

bool PlanExport::Run(bool isAsync) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::EXPORT, planId_, plan, *this)) return false;
    const TransferFileRef file = resolvePlanFile(path_, true, *this);
    if (!file) return false;
    return RunLongOperation(*this, planId_, DR_OP_EXPORT, isAsync,
                            [plan, file](const std::string &taskId, Json::Value &result) {
                                return exportData(plan, file, taskId, result);
                            },
                            response_, {file->descriptor()});
}

bool PlanImport::Run(bool isAsync) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::IMPORT, planId_, plan, *this)) return false;
    const TransferFileRef file = resolvePlanFile(path_, false, *this);
    if (!file || !importFileUsable(*file, *this)) return false;
    return RunLongOperation(*this, planId_, DR_OP_IMPORT, isAsync,
                            [plan, file](const std::string &taskId, Json::Value &result) {
                                return importData(plan, file, taskId, result);
                            },
                            response_, {file->descriptor()});
}

}  // namespace Operation
}  // namespace KestDR
