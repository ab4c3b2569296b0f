/*
 * Sends a share plan's snapshots to its remote replica connection, one after another.
 * SyncSharePlan builds the list of names, the pending ones first and a newly taken one last, and
 * hands each to sendOne, which starts the transfer and then waits in FollowShareTransfer until the
 * replica reports an end. Progress goes to the task on each poll. The first failure ends the run,
 * with the snapshots sent before it already off the pending list and in the report.
 */
#include "share_sync.h"

#include <syslog.h>
#include <unistd.h>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestdr/err.h"
#include "kestdr/task.h"
#include "kestdr/utils.h"
#include "kestsharereplica/replica.h"
#include "taken_snapshots.h"

namespace KestDR {

namespace {

using KestShareReplica::ShareReplica;

// How often the worker reads the transfer's progress.
constexpr useconds_t kPollMicros = 200 * 1000;

bool takeSnapshot(const std::string &shareName, std::string &taken) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(shareName.c_str(), &share) != 0 || share == nullptr) return false;
    char name[256] = {0};
    // No name is passed in, so the one made is read back from the buffer; an empty buffer counts
    // as a failure even when the call returns 0, so taken never becomes an empty name.
    const bool ok = KESTShareSnapCreate(share, nullptr, name, sizeof(name)) == 0 && name[0] != '\0';
    KESTShareFree(share);
    if (!ok) return false;
    taken = name;
    // Kept so that clearing plans' snapshots finds it, and only such ones.
    RecordTakenSnapshot(DR_TARGET_SHARE, shareName, taken);
    return true;
}

}  // namespace

int FollowShareTransfer(ShareReplica &replica, PlanTask &task, const Json::Value &base,
                        const std::string &what) {
    for (;;) {
        KestShareReplica::ShareReplicaSyncState state =
            KestShareReplica::SHARE_REPLICA_SYNC_STANDBY;
        uint64_t synced = 0, total = 0;
        int error = 0;
        if (replica.GetSyncProgress(state, synced, total, error) != 0) return ERR::REPLICA_ERROR;
        Json::Value progress = base;
        progress["synced_size"] = static_cast<Json::UInt64>(synced);
        progress["total_size"] = static_cast<Json::UInt64>(total);
        // Written before the state is looked at, so the sizes of the last round reach the task
        // too, whether the transfer finished or failed.
        task.SetProgress(progress);
        switch (state) {
            case KestShareReplica::SHARE_REPLICA_SYNC_FINISH:
                return ERR::SUCCESS;
            case KestShareReplica::SHARE_REPLICA_SYNC_FAIL:
            case KestShareReplica::SHARE_REPLICA_SYNC_STOP:
            case KestShareReplica::SHARE_REPLICA_SYNC_PAUSE:
                syslog(LOG_ERR, "%s:%d %s ended in state %d, error %d", __FILE__, __LINE__,
                       what.c_str(), state, error);
                return ERR::REPLICA_ERROR;
            // Any other state, standby included, counts as still under way. There is no time
            // limit: the loop lasts until an end state or a failed progress read.
            default:
                break;
        }
        usleep(kPollMicros);
    }
}

bool TakeShareSnapshot(const std::string &shareName, std::string &taken) {
    return takeSnapshot(shareName, taken);
}

namespace {

// Sends one snapshot and waits for its end; ERR::SUCCESS or a code.
int sendOne(ShareReplica &replica, const ReplicaConn &conn, const std::string &snapshot,
            const Json::Value &meta, bool encrypted, PlanTask &task, Json::Value base) {
    const std::vector<std::string> options =
        encrypted ? std::vector<std::string>{"ssl"} : std::vector<std::string>{};
    const int started = replica.Send(conn.GetAddr(), static_cast<unsigned>(conn.GetPort()),
                                     snapshot, meta, options);
    if (started != 0) {
        syslog(LOG_ERR, "%s:%d send of [%s] failed to start: %d", __FILE__, __LINE__,
               snapshot.c_str(), started);
        return ERR::REPLICA_ERROR;
    }
    // base is this function's own copy, so the name added here does not reach the caller's object.
    base["snapshot"] = snapshot;
    return FollowShareTransfer(replica, task, base, "send of [" + snapshot + "]");
}

}  // namespace

int SyncSharePlan(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                  SyncReport &report) {
    const ReplicaConn conn = Utils::GetPlanRemoteReplicaConn(plan.GetPlanId());
    // Checked before anything else, so that an unreachable peer does not cost the share a new
    // snapshot.
    if (!conn.IsValid()) return ERR::PEER_UNREACHABLE;
    PendingSnapReporter pending(plan.GetPlanId());
    std::vector<Operation::Snapshot> snapshots;
    if (!pending.List(snapshots)) return ERR::DB_ERROR;
    std::vector<std::string> names;
    for (const Operation::Snapshot &s : snapshots) names.push_back(s.GetVersion());
    if (param.IsTakeSnapshot()) {
        std::string taken;
        // Nothing has been sent yet at this point, so a failure here leaves the pending list as it
        // was.
        if (!takeSnapshot(plan.GetTargetId(), taken)) return ERR::TARGET_NOT_FOUND;
        names.push_back(taken);
    }
    ShareReplica replica(plan.GetReplicaId());
    PlanTask task(taskId);
    Json::Value meta = param.GetSnapshotMeta().ToJson();
    for (size_t i = 0; i < names.size(); ++i) {
        Json::Value base(Json::objectValue);
        base["index"] = static_cast<Json::UInt>(i);
        base["count"] = static_cast<Json::UInt>(names.size());
        const int ret = sendOne(replica, conn, names[i], meta, param.IsSendEncrypted(), task, base);
        // With three names and a failure on the second, the first is already removed and reported,
        // while the second and third are neither.
        if (ret != ERR::SUCCESS) return ret;
        // Sent: it leaves the pending list.
        pending.Remove(names[i]);
        report.snapshots.push_back(names[i]);
    }
    return ERR::SUCCESS;
}

}  // namespace KestDR
