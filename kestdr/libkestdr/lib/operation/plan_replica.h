// What a plan's data operations need of its target type: the replica its
// data goes through (share or volume replica), snapshots of its target, and
// a transfer followed to its end.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "kestbtrfsreplica/replica_base.h"
#include "kestdr/plan.h"
#include "kestdr/task.h"

namespace KestDR {

// The replica of a share or volume plan (null for any other type).
std::unique_ptr<KestSnapReplica::ReplicaBase> MakePlanReplica(int targetType,
                                                              const std::string &replicaId);

// This unit's side of its replica record replicaId of a plan of that type:
// the share or volume here ("" when there is no valid record).
std::string ReplicaLocalTarget(int targetType, const std::string &replicaId);

// Whether this unit's replica record replicaId is the one of its copy name
// (share or volume) of a plan of that type: a valid record whose side here
// is that name and, for a share that exists, that share's snapshot directory
// as it is now. False with what differs in why.
bool ReplicaNamesCopy(int targetType, const std::string &replicaId, const std::string &name,
                      std::string &why);

// The plan of this unit, other than planId, whose row names the replica
// ("" for none); false when the plan database fails.
bool OtherPlanOfReplica(const std::string &replicaId, const std::string &planId,
                        std::string &other);

// Whether the plan's replica record is the plan's own: the one of this
// unit's copy (ReplicaNamesCopy), named by no other row of this unit. Only
// then may the plan's operations delete it or stop its transfers. False with
// why.
bool PlanOwnsReplica(const DRPlan &plan, std::string &why);

// The newest snapshot this unit's copy and the other site's share, as the
// replica picks the base of its next incremental send ("" when they share
// none); false when the other site's snapshots cannot be listed.
bool NewestSharedSnapshot(const DRPlan &plan, std::string &name);

// Stops the replica's running transfer (send, export or import).
void StopPlanTransfer(int targetType, const std::string &replicaId);

// A new snapshot of the plan's target, recorded as taken by a plan.
bool TakePlanSnapshot(const DRPlan &plan, std::string &taken);

// How a transfer ended: the replica's code of its failure (0 when it
// finished), and the bytes it went through.
struct TransferEnd {
    KestSnapReplica::SnapReplicaSyncState state = KestSnapReplica::SYNC_STATE_STANDBY;
    int replicaCode = 0;
    uint64_t total = 0;
    // The bytes of its stream that went out, as it last told.
    uint64_t synced = 0;
};

// Asked at every look at a running transfer with the bytes of its stream it
// went through and the stream's size: true cuts it off (the follower pauses
// it and ends).
using TransferWatch = std::function<bool(uint64_t synced, uint64_t total)>;

// Follows the replica's running transfer to its end, writing its progress
// (base plus sizes) to the task; ERR::SUCCESS or a code, with how it ended
// in end when given. A transfer that watch cuts off ends in the pause state.
int FollowTransfer(KestSnapReplica::ReplicaBase &replica, PlanTask &task, const Json::Value &base,
                   const std::string &what, TransferEnd *end = nullptr,
                   const TransferWatch &watch = TransferWatch());

// Whether the replica has a transfer under way (one left by a worker that
// was killed goes on in the engine).
bool TransferRunning(KestSnapReplica::ReplicaBase &replica);

}  // namespace KestDR
