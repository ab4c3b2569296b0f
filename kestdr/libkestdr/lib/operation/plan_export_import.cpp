#include <ctime>

#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/utils.h"
#include "long_operation.h"
#include "plan_check.h"
#include "plan_replica.h"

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

// The plan, checked for a file operation on the given side.
bool loadForFile(const std::string &planId, const std::string &path, int role, DRPlan &plan,
                 DROperation &op) {
    if (!LoadPlan(planId, plan, op)) return false;
    if (!isPlainAbsolutePath(path)) {
        op.SetErr(ERR::BAD_PARAMETER, "path");
        return false;
    }
    if (plan.GetRole() != role) {
        op.SetErr(ERR::WRONG_ROLE, ERR::ToMessage(ERR::WRONG_ROLE));
        return false;
    }
    return CheckDataTarget(plan, op);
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

int exportData(const DRPlan &plan, const std::string &path, const std::string &taskId,
               Json::Value &result) {
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    std::string snapshot;
    if (!TakePlanSnapshot(plan, snapshot)) return ERR::TARGET_NOT_FOUND;
    Json::Value meta(Json::objectValue);
    meta["desc"] = "Export by DR plan";
    if (replica->Export(path, {snapshot}, meta, {}) != 0) return ERR::REPLICA_ERROR;
    PlanTask task(taskId);
    Json::Value base(Json::objectValue);
    base["snapshot"] = snapshot;
    const int ret = FollowTransfer(*replica, task, base, "export of [" + snapshot + "]");
    result["snapshots"].append(snapshot);
    result["path"] = path;
    return ret;
}

int importData(const DRPlan &plan, const std::string &path, const std::string &taskId,
               Json::Value &result) {
    recordFile(plan, path, std::string());
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    std::vector<std::string> snapshots;
    if (replica->Import(path, snapshots, {}) != 0) return ERR::REPLICA_ERROR;
    PlanTask task(taskId);
    const int ret =
        FollowTransfer(*replica, task, Json::Value(Json::objectValue), "import of [" + path + "]");
    result["snapshots"] = Json::Value(Json::arrayValue);
    for (const std::string &s : snapshots) result["snapshots"].append(s);
    return ret;
}

}  // namespace

bool PlanExport::Run(bool isAsync) {
    DRPlan plan;
    if (!loadForFile(planId_, path_, DR_ROLE_MAIN_SITE, plan, *this)) return false;
    const std::string path = path_;
    return RunLongOperation(
        *this, planId_, DR_OP_EXPORT, isAsync,
        [plan, path](const std::string &taskId, Json::Value &result) {
            return exportData(plan, path, taskId, result);
        },
        response_);
}

bool PlanImport::Run(bool isAsync) {
    DRPlan plan;
    if (!loadForFile(planId_, path_, DR_ROLE_DR_SITE, plan, *this)) return false;
    const std::string path = path_;
    return RunLongOperation(
        *this, planId_, DR_OP_IMPORT, isAsync,
        [plan, path](const std::string &taskId, Json::Value &result) {
            return importData(plan, path, taskId, result);
        },
        response_);
}

}  // namespace Operation
}  // namespace KestDR
