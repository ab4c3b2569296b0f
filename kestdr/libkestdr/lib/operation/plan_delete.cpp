#include <unistd.h>

#include "json_ext.h"
#include "kestbtrfsreplica/receive_end.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "kestdrcore/uuid.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_replica.h"
#include "retention_lock.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

namespace {

// The other site's half, through the method of the role it has there: the
// DR site's delete from the main site; from the DR site, the site delete of
// that half alone. A site that refuses the role asked is asked the other way
// (a half-done switchover leaves both naming one main site).
bool askRemoteDelete(const DRPlan &plan, bool dataDeleted, KestDRCore::Response &answer,
                     DROperation &op) {
    const std::string cred = PlanDB::GetPlanRemoteCredId(plan.GetPlanId());
    const KestDRCore::Request asDRSite = WebAPI::DRSiteDeleteAPI(plan.GetPlanId(), dataDeleted);
    const KestDRCore::Request asSite = WebAPI::SiteDeleteAPI(plan.GetPlanId(), dataDeleted, false);
    const bool drSiteThere = plan.GetRole() == DR_ROLE_MAIN_SITE;
    if (CallPeer(cred, drSiteThere ? asDRSite : asSite, answer, op)) return true;
    int code = 0;
    Json::Value why;
    if (!drSiteThere || !PeerRefusal(answer, code, why) || code != ERR::WRONG_ROLE) return false;
    return CallPeer(cred, asSite, answer, op);
}

// The other site's half: deleted there, or already gone there; a site that
// cannot be asked keeps its half, which its own checkers then report as a
// plan gone here and its own delete removes. The answer says which.
void deleteRemoteHalf(const DRPlan &plan, bool dataDeleted, Json::Value &response) {
    SiteHalfDelete remote(plan.GetPlanId(), dataDeleted);
    KestDRCore::Response answer;
    if (askRemoteDelete(plan, dataDeleted, answer, remote)) {
        response["remote_deleted"] = true;
        return;
    }
    int code = 0;
    Json::Value why;
    if (PeerRefusal(answer, code, why) && code == ERR::PLAN_NOT_FOUND) {
        response["remote_deleted"] = true;
        response["remote_msg"] = "the other site had no such plan";
        return;
    }
    response["remote_msg"] = "the other site (" + plan.GetRemoteSiteId() +
                             ") did not delete its half (" + ERR::ToString(remote.GetErrCode()) +
                             "): it stays there, its checkers report the plan gone here once "
                             "they reach this unit, and \"kestdr plan delete " +
                             plan.GetPlanId() + "\" on that unit deletes it";
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 5,
                      {"plan", plan.GetPlanId(), "remote half not deleted",
                       ERR::ToString(remote.GetErrCode()), "delete it on", plan.GetRemoteSiteId()});
}

// Both halves: the other site's when asked (a site that cannot be asked is
// no failure), then this unit's.
bool deleteBoth(const DRPlan &plan, bool dataDeleted, bool remoteDeleted, DROperation &op,
                Json::Value &response) {
    response = Json::Value(Json::objectValue);
    response["remote_deleted"] = false;
    if (remoteDeleted && !plan.IsToLocal()) deleteRemoteHalf(plan, dataDeleted, response);
    SiteHalfDelete local(plan.GetPlanId(), dataDeleted);
    if (!local.Run(false)) {
        op.SetErr(local.GetErrCode(), local.GetErrMsg());
        return false;
    }
    // The test copies that went with this half, or stayed.
    const Json::Value half = local.GetResponse();
    for (const char *name : {"tests_deleted", "tests_kept"})
        if (half.isMember(name)) response[name] = half[name];
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 6, {"plan", plan.GetPlanId(), "deleted"});
    return true;
}

// The plan's test failover copies go with it: once its rows are gone no
// plan can clean them up. The shares deleted are named in the answer.
void deleteTestCopies(const DRPlan &plan, Json::Value &response) {
    Json::Value deleted(Json::arrayValue);
    for (const TestInfo &test : PlanAPI::ListTestTasks(plan.GetPlanId())) {
        const std::string name = test.GetTargetId();
        if (!IsShareName(name) || !ShareNameTaken(name)) continue;
        if (KestShareReplica::Utils::deleteShare(name) == 0) {
            deleted.append(name);
            continue;
        }
        response["tests_kept"].append(name);
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 5,
                          {"plan", plan.GetPlanId(), "test copy not deleted", name});
    }
    if (!deleted.empty()) {
        response["tests_deleted"] = deleted;
        KestDRLog::AddLog(
            KestDRLog::LEVEL_INFO, 1, 5,
            {"plan", plan.GetPlanId(), "test copies deleted", JsonExt::toString(deleted)});
    }
}

// A receive of the main site's sync that a lost link cut keeps its session
// and the locks it asked on the copy's snapshots until it times out (a
// locked snapshot keeps the copy from being deleted, and one of a copy kept
// from being deleted by its owner): the DR site's delete ends the session and
// lifts those locks first.
void endReceives(const DRPlan &plan, KestSnapReplica::ReplicaBase &replica) {
    const std::string token = replica.getConf().getToken();
    if (!token.empty() && !KestBtrfsReplica::EndReceiveSessions(token))
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 5,
                          {"plan", plan.GetPlanId(), "a receive of the plan did not end"});
    std::vector<Snapshot> held;
    const std::string copy = LocalTargetName(plan);
    if (plan.GetTargetType() != DR_TARGET_SHARE ||
        !ListLocalSnapshots(plan.GetTargetType(), copy, held) || held.empty())
        return;
    std::vector<std::string> names;
    for (const Snapshot &snapshot : held) names.push_back(snapshot.GetVersion());
    KestShareReplica::Utils::unlockRecvShareSnaps(copy, names);
}

// What a delete with the data leaves of this unit's copy: its name when the
// copy is still there, after its replica said it deleted it.
std::string copyLeft(const DRPlan &plan) {
    const std::string copy = LocalTargetName(plan);
    return plan.GetTargetType() == DR_TARGET_SHARE && ShareNameTaken(copy) ? copy : std::string();
}

}  // namespace

bool SiteHalfDelete::Run(bool /*isAsync*/) {
    // Asked by the other site's delete: this half's own operation is tested
    // and held meanwhile (the asking site holds its own).
    if (role_ == 0) return deleteHalf();
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::DELETE_HALF, planId_, plan, *this)) return false;
    ReplicaOPInfoAccessor accessor(planId_);
    if (!accessor.Claim(PlanOPStatus(DR_OP_DELETE), getpid(), "")) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    if (deleteHalf()) return true;
    accessor.Release(PlanOPStatus(DR_OP_DELETE));
    return false;
}

bool SiteHalfDelete::deleteHalf() {
    if (!KestDRCore::IsUUID(planId_)) return Fail(ERR::BAD_PARAMETER, "plan id");
    // Only what this unit's own row of the plan names is deleted.
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    if (role_ != 0 && plan.GetRole() != role_)
        return Fail(ERR::WRONG_ROLE,
                    std::string("this unit is the plan's ") +
                        (plan.GetRole() == DR_ROLE_MAIN_SITE ? "main site" : "DR site") +
                        ": its half is not deleted this way");
    response_ = Json::Value(Json::objectValue);
    // No lock of the plan outlives it, so that its target can go.
    ReleaseRetentionLocks(plan);
    // A replica record that is not the plan's own (another copy's, or one
    // another row names too) and its data stay.
    std::string why;
    auto replica = plan.GetReplicaId().empty()
                       ? nullptr
                       : MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    const bool owned = replica && PlanOwnsReplica(plan, why);
    const bool onDRSite = owned && plan.GetRole() == DR_ROLE_DR_SITE;
    if (onDRSite) endReceives(plan, *replica);
    const bool dropsCopy = onDRSite && dataDeleted_;
    if (owned)
        response_["replica_code"] = replica->Delete(dataDeleted_);
    else if (replica)
        response_["replica_kept"] = why;
    deleteTestCopies(plan, response_);
    AsyncSchedHandler(planId_).Remove();
    PlanDB db;
    if (!db.Delete(planId_)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return false;
    }
    // No plan can clean up a copy left now: said as a failure, never as a
    // delete done with the data.
    const std::string left = dropsCopy ? copyLeft(plan) : std::string();
    if (!left.empty()) {
        response_["copy_kept"] = left;
        SetErr(ERR::REPLICA_ERROR,
               ERR::ReplicaFailure(plan.GetTargetType(), KestShareReplica::ERR::ERR_SHARE_DELETE,
                                   "the plan is deleted on this unit, but its copy, the share " +
                                       left + ", stays here: it could not be deleted"));
        return false;
    }
    return true;
}

PlanDelete::PlanDelete(const std::string &planId, bool dataDeleted, bool remoteDeleted,
                       bool checkReady)
    : planId_(planId),
      dataDeleted_(dataDeleted),
      remoteDeleted_(remoteDeleted),
      checkReady_(checkReady) {}

bool PlanDelete::Run(bool /*isAsync*/) {
    DRPlan plan;
    const std::vector<Check::Test> waived =
        checkReady_ ? std::vector<Check::Test>{} : std::vector<Check::Test>{Check::OP_READY};
    // Only this half (what the other site's delete asks): the other site's
    // operation is not asked, since that site holds its own delete.
    const Check::Step step = remoteDeleted_ ? Check::Step::DELETE : Check::Step::DELETE_HALF;
    if (!Check::RunPreconditions(step, planId_, plan, *this, waived)) return false;
    ReplicaOPInfoAccessor accessor(planId_);
    if (checkReady_ && !accessor.Claim(PlanOPStatus(DR_OP_DELETE), getpid(), "")) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    if (deleteBoth(plan, dataDeleted_, remoteDeleted_, *this, response_)) return true;
    if (checkReady_) accessor.Release(PlanOPStatus(DR_OP_DELETE));
    return false;
}

PlanForceDelete::PlanForceDelete(const std::string &planId, bool dataDeleted, bool remoteDeleted)
    : planId_(planId), dataDeleted_(dataDeleted), remoteDeleted_(remoteDeleted) {}

bool PlanForceDelete::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    // Whatever runs on the plan ends first (not another plan's transfer).
    std::string why;
    if (PlanOwnsReplica(plan, why)) StopPlanTransfer(plan.GetTargetType(), plan.GetReplicaId());
    ReplicaOPInfoAccessor(planId_).KillWorker();
    return deleteBoth(plan, dataDeleted_, remoteDeleted_, *this, response_);
}

}  // namespace Operation
}  // namespace KestDR
