#include "plan_data_sync.h"

#include <syslog.h>

#include "kestdr/err.h"
#include "kestdr/task.h"
#include "kestdr/utils.h"
#include "plan_replica.h"

namespace KestDR {

namespace {

// Sends one snapshot and waits for its end; ERR::SUCCESS or a code.
int sendOne(KestSnapReplica::ReplicaBase &replica, const ReplicaConn &conn,
            const std::string &snapshot, const Json::Value &meta, bool encrypted, PlanTask &task,
            Json::Value base) {
    const std::vector<std::string> options =
        encrypted ? std::vector<std::string>{"ssl"} : std::vector<std::string>{};
    const int started = replica.Send(conn.GetAddr(), static_cast<uint32_t>(conn.GetPort()),
                                     snapshot, meta, options);
    if (started != 0) {
        syslog(LOG_ERR, "%s:%d send of [%s] failed to start: %d", __FILE__, __LINE__,
               snapshot.c_str(), started);
        return ERR::REPLICA_ERROR;
    }
    base["snapshot"] = snapshot;
    return FollowTransfer(replica, task, base, "send of [" + snapshot + "]");
}

}  // namespace

int SyncPlanData(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                 SyncReport &report) {
    const ReplicaConn conn = Utils::GetPlanRemoteReplicaConn(plan.GetPlanId());
    if (!conn.IsValid()) return ERR::PEER_UNREACHABLE;
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return ERR::NOT_SUPPORTED;
    PendingSnapReporter pending(plan.GetPlanId());
    std::vector<Operation::Snapshot> snapshots;
    if (!pending.List(snapshots)) return ERR::DB_ERROR;
    std::vector<std::string> names;
    for (const Operation::Snapshot &s : snapshots) names.push_back(s.GetVersion());
    if (param.IsTakeSnapshot()) {
        std::string taken;
        if (!TakePlanSnapshot(plan, taken)) return ERR::TARGET_NOT_FOUND;
        names.push_back(taken);
    }
    PlanTask task(taskId);
    const Json::Value meta = param.GetSnapshotMeta().ToJson();
    for (size_t i = 0; i < names.size(); ++i) {
        Json::Value base(Json::objectValue);
        base["index"] = static_cast<Json::UInt>(i);
        base["count"] = static_cast<Json::UInt>(names.size());
        const int ret =
            sendOne(*replica, conn, names[i], meta, param.IsSendEncrypted(), task, base);
        if (ret != ERR::SUCCESS) return ret;
        // Sent: it leaves the pending list.
        pending.Remove(names[i]);
        report.snapshots.push_back(names[i]);
    }
    return ERR::SUCCESS;
}

}  // namespace KestDR
