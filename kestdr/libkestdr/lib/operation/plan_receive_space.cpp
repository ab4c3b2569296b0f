// The space a failed receive of a plan holds on its DR site, and where the
// next sync resumes from it.
#include <btrfsutil.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "kestbtrfsreplica/receive_end.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "plan_check.h"
#include "plan_replica.h"

namespace KestDR {
namespace Operation {

namespace {

// How long btrfs is given to clean the deleted subvolumes up (below the
// time a peer's request waits for its answer).
constexpr time_t kCleanSeconds = 240;

// A deleted subvolume's space comes back only once btrfs has cleaned it in
// the background: waits for that on the file system of path (its deletes
// committed first, the freed space committed after). False when it did not
// happen in time or cannot be told.
bool waitDeletesCleaned(const std::string &path) {
    uint64_t transid = 0;
    if (btrfs_util_start_sync(path.c_str(), &transid) != BTRFS_UTIL_OK ||
        btrfs_util_wait_sync(path.c_str(), transid) != BTRFS_UTIL_OK)
        return false;
    const time_t until = time(nullptr) + kCleanSeconds;
    for (;;) {
        uint64_t *ids = nullptr;
        size_t count = 0;
        const bool listed =
            btrfs_util_deleted_subvolumes(path.c_str(), &ids, &count) == BTRFS_UTIL_OK;
        free(ids);
        if (!listed) return false;
        if (count == 0) break;
        if (time(nullptr) >= until) return false;
        usleep(200 * 1000);
    }
    return btrfs_util_start_sync(path.c_str(), &transid) == BTRFS_UTIL_OK &&
           btrfs_util_wait_sync(path.c_str(), transid) == BTRFS_UTIL_OK;
}

// The plan as its DR site receives it here, and the receive token the main
// site gave this unit's record for its sends: 0; for a plan this unit does
// not receive as its own replica, the code with its cause in why, or -1
// when op's error is set already.
int receivedPlan(const std::string &planId, DROperation &op, DRPlan &plan, std::string &token,
                 std::string &why) {
    if (!LoadPlan(planId, plan, op) || !CheckDataTarget(plan, op)) return -1;
    if (plan.GetRole() != DR_ROLE_DR_SITE) {
        why = "only the DR site of the plan receives";
        return ERR::WRONG_ROLE;
    }
    if (!PlanOwnsReplica(plan, why)) return ERR::REPLICA_ERROR;
    token = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId())->getConf().getToken();
    return 0;
}

}  // namespace

bool DRSiteFreeReceive::Run(bool /*isAsync*/) {
    DRPlan plan;
    std::string token, why;
    if (const int refused = receivedPlan(planId_, *this, plan, token, why))
        return refused > 0 && Fail(refused, why);
    response_ = Json::Value(Json::objectValue);
    response_["freed"] = false;
    // A copy that failed over receives nothing more of the plan: a receive
    // still under way (its sender cut off by a lost link, never told) ends
    // here now rather than hold its checkpoint until it times out.
    if (plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED && !token.empty() &&
        !KestBtrfsReplica::EndReceiveSessions(token))
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 2,
                          {"plan", planId_, "a receive of the failed over plan did not end"});
    Json::Value entry;
    if (token.empty() || !KestBtrfsReplica::RecvToken::getRecvTokenAttr(token, entry) ||
        !entry.isObject())
        return true;
    if (entry["lock"].isString() && entry["lock"].asString() == "yes")
        return Fail(ERR::PLAN_BUSY, "a receive of the plan runs");
    std::string volume;
    KestBtrfsReplica::RecvToken::getRecvVolPath(token, volume);
    KestBtrfsReplica::SnapReceiver::clearBkpSnap(token);
    // Freed means usable: the answer waits for the space to be back.
    if (!volume.empty() && !waitDeletesCleaned(volume))
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 2,
                          {"plan", planId_, "the freed space of", volume, "is not back yet"});
    response_["freed"] = true;
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 2,
                      {"plan", planId_, "freed what a failed receive held on a full volume"});
    return true;
}

bool DRSiteResumePoint::Run(bool /*isAsync*/) {
    DRPlan plan;
    std::string token, why;
    if (const int refused = receivedPlan(planId_, *this, plan, token, why))
        return refused > 0 && Fail(refused, why);
    const KestBtrfsReplica::ReceiveResumePoint point = KestBtrfsReplica::ResumePointOf(token);
    response_ = Json::Value(Json::objectValue);
    response_["known"] = point.known;
    response_["running"] = point.running;
    response_["snapshot"] = point.snapshot;
    response_["every"] = static_cast<Json::UInt64>(point.every);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
