/*
 * Ties a plan to the replica that carries its data, for shares and volumes alike. The target type
 * picks the replica class, and the other functions build a fresh replica object from the stored id
 * whenever they need one. Ownership is checked in two steps: the replica's record must name the
 * plan's local copy, then no other plan may use the same replica. A sync's snapshot is taken here
 * too, and a transfer is followed by polling its progress until it ends or the caller's watch cuts
 * it off.
 */
#include "plan_replica.h"

#include <syslog.h>
#include <unistd.h>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestdr/err.h"
#include "kestsharereplica/replica.h"
#include "kestvolumereplica/replica.h"
#include "site_copy.h"
#include "taken_snapshots.h"

namespace KestDR {

namespace {

// How often a transfer's progress is read.
constexpr useconds_t kPollMicros = 200 * 1000;

// An empty name counts as a failure even when the call succeeds, since the snapshot could not be
// found again without it. taken is written only on success.
bool takeShareSnapshot(const std::string &shareName, std::string &taken) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(shareName.c_str(), &share) != 0 || share == nullptr) return false;
    char name[256] = {0};
    const bool ok = KESTShareSnapCreate(share, nullptr, name, sizeof(name)) == 0 && name[0] != '\0';
    KESTShareFree(share);
    if (ok) taken = name;
    return ok;
}

bool takeVolumeSnapshot(const std::string &volume, std::string &taken) {
    char name[256] = {0};
    if (KESTVolumeSnapCreate(volume.c_str(), nullptr, name, sizeof(name)) != 0 || name[0] == '\0')
        return false;
    taken = name;
    return true;
}

}  // namespace

// Null for any other target type, so a caller that has not checked the type must test the result.
std::unique_ptr<KestSnapReplica::ReplicaBase> MakePlanReplica(int targetType,
                                                              const std::string &replicaId) {
    switch (targetType) {
        case DR_TARGET_SHARE:
            return std::make_unique<KestShareReplica::ShareReplica>(replicaId);
        case DR_TARGET_VOLUME:
            return std::make_unique<KestVolumeReplica::VolumeReplica>(replicaId);
        default:
            return nullptr;
    }
}

namespace {

bool shareSnapDir(const std::string &shareName, std::string &dir) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(shareName.c_str(), &share) != 0 || share == nullptr) return false;
    char buf[4096] = {0};
    const bool ok = KESTShareSnapGetOrCreateSnapDir(share, buf, sizeof(buf), 0) == 0;
    KESTShareFree(share);
    if (ok) dir = buf;
    return ok;
}

}  // namespace

// Empty when there is no id, the type is unknown or the record is not valid; callers read that as
// "no such replica". The casts hold because the same targetType chose the class in
// MakePlanReplica.
std::string ReplicaLocalTarget(int targetType, const std::string &replicaId) {
    auto replica = replicaId.empty() ? nullptr : MakePlanReplica(targetType, replicaId);
    if (!replica || !replica->isValid()) return std::string();
    if (targetType == DR_TARGET_SHARE)
        return static_cast<const KestShareReplica::ShareReplica &>(*replica).getSrcShare();
    return static_cast<const KestVolumeReplica::VolumeReplica &>(*replica).getSrcVolume();
}

// Compares the name first and, for a share, then the snapshot directory: a replica whose record
// has the right share name but another path is refused too. A volume is judged by its name alone.
bool ReplicaNamesCopy(int targetType, const std::string &replicaId, const std::string &name,
                      std::string &why) {
    const std::string side = ReplicaLocalTarget(targetType, replicaId);
    if (side.empty()) {
        why = "no replica record " + replicaId;
        return false;
    }
    if (side != name) {
        why = "replica " + replicaId + " is the one of " + side + ", not of " + name;
        return false;
    }
    // A share that is gone has no place to compare (the target tests report it).
    std::string dir;
    if (targetType != DR_TARGET_SHARE || !shareSnapDir(name, dir)) return true;
    const std::string kept = MakePlanReplica(targetType, replicaId)->getConf().getSrcPath();
    if (kept != dir) {
        why = "replica " + replicaId + " keeps " + kept + ", share " + name +
              " keeps its snapshots in " + dir;
        return false;
    }
    return true;
}

// False means the plans could not be listed, not that none was found: on true, an empty other says
// the replica is used by no other plan. With several such plans, other is the last one listed.
bool OtherPlanOfReplica(const std::string &replicaId, const std::string &planId,
                        std::string &other) {
    std::vector<DRPlan> plans;
    if (!PlanDB().List(plans)) return false;
    other.clear();
    for (const DRPlan &plan : plans)
        if (plan.GetPlanId() != planId && plan.GetReplicaId() == replicaId)
            other = plan.GetPlanId();
    return true;
}

// A database failure counts as not owning the replica, so a caller never goes on without knowing
// whether another plan shares it.
bool PlanOwnsReplica(const DRPlan &plan, std::string &why) {
    if (!ReplicaNamesCopy(plan.GetTargetType(), plan.GetReplicaId(), LocalTargetName(plan), why))
        return false;
    std::string other;
    if (!OtherPlanOfReplica(plan.GetReplicaId(), plan.GetPlanId(), other)) {
        why = "the plan database failed";
        return false;
    }
    if (other.empty()) return true;
    why = "replica " + plan.GetReplicaId() + " serves plan " + other + " too";
    return false;
}

// name is cleared first, so a missing or invalid replica leaves no stale name behind. The clone
// sources are asked for only because the call returns them as well.
bool NewestSharedSnapshot(const DRPlan &plan, std::string &name) {
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    std::vector<std::string> clones;
    name.clear();
    return replica && replica->isValid() && replica->FindParentAndCloneSrcSnap(name, clones) == 0;
}

void StopPlanTransfer(int targetType, const std::string &replicaId) {
    if (replicaId.empty()) return;
    if (targetType == DR_TARGET_SHARE) KestShareReplica::ShareReplica(replicaId).StopSync();
    if (targetType == DR_TARGET_VOLUME) KestVolumeReplica::VolumeReplica(replicaId).StopSync();
}

bool TakePlanSnapshot(const DRPlan &plan, std::string &taken) {
    const auto take = [&] {
        return plan.GetTargetType() == DR_TARGET_SHARE
                   ? takeShareSnapshot(plan.GetTargetId(), taken)
                   : plan.GetTargetType() == DR_TARGET_VOLUME &&
                         takeVolumeSnapshot(plan.GetTargetId(), taken);
    };
    // A snapshot is named after its second: one taken in the same second
    // (a sync right after another) has the name, the next second is free.
    bool ok = take();
    // Any failure gets one more try, as the cause is not told apart here; a target that is gone
    // fails at once, without the wait.
    if (!ok && LocalTargetExists(plan.GetTargetType(), plan.GetTargetId())) {
        sleep(1);
        ok = take();
    }
    // Kept so that clearing plans' snapshots finds it, and only such ones.
    if (ok) RecordTakenSnapshot(plan.GetTargetType(), plan.GetTargetId(), taken, plan.GetPlanId());
    return ok;
}

// Blocks until the transfer ends. Only a finished one returns SUCCESS; stopped, paused and failed
// ones all give REPLICA_ERROR, and a caller that must tell them apart reads the state from end,
// which may be null.
int FollowTransfer(KestSnapReplica::ReplicaBase &replica, PlanTask &task, const Json::Value &base,
                   const std::string &what, TransferEnd *end, const TransferWatch &watch) {
    TransferEnd ended;
    for (;;) {
        uint64_t &synced = ended.synced;
        const int got =
            replica.GetSyncProgress(ended.state, synced, ended.total, ended.replicaCode);
        // Progress that cannot be read ends the wait as a failure, with the code of the query in
        // place of the transfer's own.
        if (got != 0) {
            ended.state = KestSnapReplica::SYNC_STATE_FAIL;
            ended.replicaCode = got;
            break;
        }
        // Starts from base on each round, so the caller's own fields stay beside the sizes. It is
        // stored before the state is looked at, so the final sizes are shown as well.
        Json::Value progress = base;
        progress["synced_size"] = static_cast<Json::UInt64>(synced);
        progress["total_size"] = static_cast<Json::UInt64>(ended.total);
        task.SetProgress(progress);
        if (ended.state == KestSnapReplica::SYNC_STATE_FINISH) {
            ended.replicaCode = 0;
            break;
        }
        if (ended.state == KestSnapReplica::SYNC_STATE_FAIL ||
            ended.state == KestSnapReplica::SYNC_STATE_STOP ||
            ended.state == KestSnapReplica::SYNC_STATE_PAUSE) {
            syslog(LOG_ERR, "%s:%d %s ended in state %d, error %d", __FILE__, __LINE__,
                   what.c_str(), ended.state, ended.replicaCode);
            break;
        }
        // Asked only after the end states, so a transfer that has just finished is not cut off.
        // The state is set by hand because the loop ends without reading it again.
        if (watch && watch(synced, ended.total)) {
            syslog(LOG_WARNING, "%s:%d %s cut off", __FILE__, __LINE__, what.c_str());
            replica.Pause();
            ended.state = KestSnapReplica::SYNC_STATE_PAUSE;
            break;
        }
        usleep(kPollMicros);
    }
    if (end != nullptr) *end = ended;
    return ended.state == KestSnapReplica::SYNC_STATE_FINISH ? ERR::SUCCESS : ERR::REPLICA_ERROR;
}

// A transfer in standby counts as running, so one that has not begun to send is not taken for
// ended. If the progress cannot be read, the answer is false.
bool TransferRunning(KestSnapReplica::ReplicaBase &replica) {
    KestSnapReplica::SnapReplicaSyncState state = KestSnapReplica::SYNC_STATE_STANDBY;
    uint64_t synced = 0, total = 0;
    int error = 0;
    return replica.GetSyncProgress(state, synced, total, error) == 0 &&
           (state == KestSnapReplica::SYNC_STATE_STANDBY ||
            state == KestSnapReplica::SYNC_STATE_PROCESS);
}

}  // namespace KestDR
