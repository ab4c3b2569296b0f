#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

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
#include "plan_replica.h"
#include "site_copy.h"
#include "taken_snapshots.h"

namespace KestDR {
namespace Operation {

namespace {

// An absolute path without "." or ".." components.
bool isPlainAbsolutePath(const std::string &path) {
    if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

using KestBtrfsReplica::TransferFileScope;

TransferFileScope scopeFor(PlanFileRequester requester) {
    return requester == PlanFileRequester::LocalTool ? TransferFileScope::AnyPath
                                                     : TransferFileScope::NoLinks;
}

// A path below a shared folder of this unit: "/volumeN/<share>/..." where
// that share lies at "/volumeN/<share>".
bool isInsideShare(const std::string &path) {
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
    return found;
}

// Whether a file a remote request named may be exported to (a new file) or
// imported from (a regular file), inside a share and reached without links.
bool isReachableFromRemote(const std::string &path, bool exporting) {
    if (!isInsideShare(path)) return false;
    if (!exporting) {
        const int fd = KestBtrfsReplica::OpenTransferInput(path, TransferFileScope::NoLinks);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    std::string name;
    const int dir = KestBtrfsReplica::OpenTransferDir(path, TransferFileScope::NoLinks, name);
    if (dir < 0) return false;
    struct stat st;
    const bool free = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    close(dir);
    return free;
}

// Whoever names it, an export or import file lies inside a shared folder
// of this unit: its directory resolved (links followed), then the share's
// own path as a prefix of it; a file that is itself a link is not followed.
// resolved is the path through that directory. A directory that is not
// there is left to the checks of the file, which name it.
bool resolveInsideShare(const std::string &path, bool exporting, std::string &resolved,
                        DROperation &op) {
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    std::unique_ptr<char, void (*)(void *)> dir(
        realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr), free);
    resolved = path;
    if (!dir) return true;
    resolved = std::string(dir.get()) + "/" + name;
    if (!isInsideShare(resolved)) {
        op.SetErr(ERR::FILE_ERROR,
                  path + " lies outside every shared folder of this unit: " +
                      (exporting ? "an export writes its file" : "an import reads its file") +
                      " inside one");
        return false;
    }
    struct stat st {};
    if (lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        op.SetErr(ERR::FILE_ERROR, path + " is a link: " +
                                       (exporting ? "an export writes a new file"
                                                  : "an import reads the export file itself"));
        return false;
    }
    return true;
}

// The plan, checked for a file operation: its step's preconditions, then
// the file; resolved is the path the operation then uses.
bool loadForFile(const std::string &planId, const std::string &path, Check::Step step,
                 PlanFileRequester requester, DRPlan &plan, std::string &resolved,
                 DROperation &op) {
    if (!Check::RunPreconditions(step, planId, plan, op)) return false;
    const bool exporting = step == Check::Step::EXPORT;
    if (!isPlainAbsolutePath(path)) {
        op.SetErr(ERR::BAD_PARAMETER, "path");
        return false;
    }
    if (!resolveInsideShare(path, exporting, resolved, op)) return false;
    if (requester != PlanFileRequester::LocalTool && !isReachableFromRemote(path, exporting)) {
        op.SetErr(ERR::BAD_PARAMETER, "path");
        return false;
    }
    return true;
}

// An export writes a new file into a directory that exists: said before
// anything starts, rather than as a failed export.
bool exportPathUsable(const std::string &path, DROperation &op) {
    const std::string dir = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        op.SetErr(ERR::FILE_ERROR, "the directory " + dir + " of the export file does not exist");
        return false;
    }
    if (lstat(path.c_str(), &st) == 0) {
        op.SetErr(ERR::FILE_ERROR, path + " exists already: an export writes a new file");
        return false;
    }
    return true;
}

// An import reads an export file that is there: said before anything
// starts, rather than as a code of the replica.
bool importFileUsable(const std::string &path, DROperation &op) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        op.SetErr(ERR::FILE_ERROR, "there is no file " + path + " to import");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        op.SetErr(ERR::FILE_ERROR, path + " is no regular file: an import reads an export file");
        return false;
    }
    if (st.st_size == 0) {
        op.SetErr(ERR::FILE_ERROR, path + " is empty: it is no export file of this system");
        return false;
    }
    const int fd = KestBtrfsReplica::OpenTransferInput(path, TransferFileScope::AnyPath);
    if (fd < 0) {
        op.SetErr(ERR::FILE_ERROR, path + " cannot be read: " + strerror(errno));
        return false;
    }
    const bool exportFile = KestBtrfsReplica::StartsAsExportFile(fd);
    close(fd);
    if (!exportFile) {
        op.SetErr(ERR::FILE_ERROR,
                  path +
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

// An export that failed takes its snapshot back: it was sent nowhere, is
// pending for no sync and kept by no one. One that cannot be deleted is
// named in the result.
int exportFailed(const DRPlan &plan, const std::string &snapshot, int code, Json::Value &result) {
    if (DeleteTakenSnapshot(plan.GetTargetType(), plan.GetTargetId(), snapshot)) {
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

int exportData(const DRPlan &plan, const std::string &path, TransferFileScope scope,
               const std::string &taskId, Json::Value &result) {
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    replica->setTransferFileScope(scope);
    std::string snapshot;
    if (!TakePlanSnapshot(plan, snapshot)) return ERR::TARGET_NOT_FOUND;
    result["snapshots"].append(snapshot);
    result["path"] = path;
    const int code = exportSnapshot(plan, *replica, path, snapshot, taskId, result);
    return code == ERR::SUCCESS ? code : exportFailed(plan, snapshot, code, result);
}

int importData(const DRPlan &plan, const std::string &path, TransferFileScope scope,
               const std::string &taskId, Json::Value &result) {
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    replica->setTransferFileScope(scope);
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
    std::string path;
    if (!loadForFile(planId_, path_, Check::Step::EXPORT, requester_, plan, path, *this) ||
        !exportPathUsable(path, *this))
        return false;
    const TransferFileScope scope = scopeFor(requester_);
    return RunLongOperation(
        *this, planId_, DR_OP_EXPORT, isAsync,
        [plan, path, scope](const std::string &taskId, Json::Value &result) {
            return exportData(plan, path, scope, taskId, result);
        },
        response_);
}

bool PlanImport::Run(bool isAsync) {
    DRPlan plan;
    std::string path;
    if (!loadForFile(planId_, path_, Check::Step::IMPORT, requester_, plan, path, *this) ||
        !importFileUsable(path, *this))
        return false;
    const TransferFileScope scope = scopeFor(requester_);
    return RunLongOperation(
        *this, planId_, DR_OP_IMPORT, isAsync,
        [plan, path, scope](const std::string &taskId, Json::Value &result) {
            return importData(plan, path, scope, taskId, result);
        },
        response_);
}

}  // namespace Operation
}  // namespace KestDR
