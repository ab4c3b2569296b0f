#include <syslog.h>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/schedule.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/node_db.h"
#include "kestsharereplica/replica.h"
#include "kestvolumereplica/replica.h"
#include "peer_call.h"
#include "plan_replica.h"

namespace KestDR {
namespace Operation {

namespace {

// "/volumeN": the volume a copy is made on.
bool isVolumePath(const std::string &path) {
    return path.size() > 7 && path.compare(0, 7, "/volume") == 0 &&
           path.find_first_not_of("0123456789", 7) == std::string::npos;
}

}  // namespace

MainSiteCreate::MainSiteCreate(const DRPlan &plan, const std::string &dstVolume,
                               const std::string &dstTargetName, const Json::Value &policy)
    : plan_(plan), dstVolume_(dstVolume), dstTargetName_(dstTargetName), policy_(policy) {}

bool MainSiteCreate::undo(const std::string &replicaId, bool rowInserted) {
    auto replica = replicaId.empty() ? nullptr : MakePlanReplica(plan_.GetTargetType(), replicaId);
    if (replica) {
        // The peer's record and copy first (its half has no row yet), then ours.
        SiteHalfDelete remote(plan_.GetPlanId(), replicaId, true, plan_.GetTargetType());
        KestDRCore::Response response;
        KestDRCore::Request request = WebAPI::DRSiteDeleteAPI(plan_.GetPlanId(), true);
        request.addParam("replica_id", replicaId);
        request.addParam("target_type", plan_.GetTargetType());
        CallPeer(plan_.GetCredInfo().GetSrcCredId(), request, response, remote);
        replica->Delete(false);
    }
    if (rowInserted) PlanDB().Delete(plan_.GetPlanId());
    return false;
}

bool MainSiteCreate::Run(bool /*isAsync*/) {
    const std::string local = KestDRNode::DRNode::getLocalNodeId();
    if (plan_.GetPlanId().empty()) plan_.SetPlanId(KestDRCore::GenerateUUID());
    if (plan_.GetMainSiteId().empty()) plan_.SetMainSite(local);
    if (dstTargetName_.empty()) dstTargetName_ = plan_.GetTargetId();
    if (!plan_.IsValid() || plan_.GetMainSiteId() != local || plan_.GetDRSiteId() == local ||
        !Utils::IsNameComponent(dstTargetName_) || !isVolumePath(dstVolume_))
        return Fail(ERR::BAD_PARAMETER, "invalid plan, target name or volume");
    AsyncSchedulePolicy policy;
    if (!policy_.isNull() && !policy.FromResponse(policy_))
        return Fail(ERR::BAD_PARAMETER, "invalid schedule policy");
    // The credential must lead to the plan's DR site.
    KestDRNode::DRNode node;
    if (!KestDRNode::DRNodeDB::GetCred(plan_.GetCredInfo().GetSrcCredId(), node) ||
        node.node_id != plan_.GetDRSiteId())
        return Fail(ERR::BAD_PARAMETER, "the credential does not lead to the DR site");
    // A volume plan's copy is the DR site's volume named by the destination.
    if (plan_.GetTargetType() == DR_TARGET_VOLUME) dstTargetName_ = dstVolume_.substr(1);

    std::string replicaId;
    if (plan_.GetTargetType() != DR_TARGET_LUN) {
        const int ret =
            plan_.GetTargetType() == DR_TARGET_SHARE
                ? KestShareReplica::ShareReplica::Create(plan_.GetTargetId(), dstTargetName_,
                                                         dstVolume_, plan_.GetDRSiteId(), replicaId,
                                                         false)
                : KestVolumeReplica::VolumeReplica::Create(plan_.GetTargetId(), dstTargetName_,
                                                           plan_.GetDRSiteId(), replicaId);
        if (ret != 0) {
            Json::Value msg(Json::objectValue);
            msg["replica_code"] = ret;
            SetErr(ERR::REPLICA_ERROR, msg);
            return false;
        }
    }
    plan_.SetReplicaId(replicaId);
    plan_.SetDRTargetId(dstTargetName_);
    plan_.SetDRVolume(dstVolume_);
    plan_.SetCreateTime(time(nullptr));
    PlanDB db;
    if (!db.Insert(plan_)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return undo(replicaId, false);
    }
    KestDRCore::Response response;
    if (!CallPeer(plan_.GetCredInfo().GetSrcCredId(),
                  WebAPI::DRSiteCreateAPI(plan_, replicaId, dstTargetName_), response, *this))
        return undo(replicaId, true);
    AsyncSchedHandler sched(plan_.GetPlanId());
    if (!policy_.isNull() && !sched.Set(policy)) {
        SetErr(sched.GetErrCode(), sched.GetErrMsg());
        KestDRCore::Response ignored;
        SiteHalfDelete remote(plan_.GetPlanId(), "", true);
        CallPeer(plan_.GetCredInfo().GetSrcCredId(),
                 WebAPI::DRSiteDeleteAPI(plan_.GetPlanId(), true), ignored, remote);
        return undo(replicaId, true);
    }
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 4, {"plan", plan_.GetPlanId(), "created"});
    response_ = Json::Value(Json::objectValue);
    response_["plan_id"] = plan_.GetPlanId();
    response_["replica_id"] = replicaId;
    return true;
}

DRSiteCreate::DRSiteCreate(const DRPlan &plan, const std::string &replicaId,
                           const std::string &dstTargetName)
    : plan_(plan), replicaId_(replicaId), dstTargetName_(dstTargetName) {}

bool DRSiteCreate::Run(bool /*isAsync*/) {
    if (!plan_.IsValid() || !KestDRNode::DRNode::isLocalNodeId(plan_.GetDRSiteId()) ||
        plan_.GetMainSiteId() == plan_.GetDRSiteId() || !Utils::IsNameComponent(dstTargetName_) ||
        (plan_.GetTargetType() != DR_TARGET_LUN && replicaId_.empty()))
        return Fail(ERR::BAD_PARAMETER, "invalid plan for this DR site");
    // The row names what the main site made, not what the request claims
    // about our own state.
    DRPlan plan = plan_;
    plan.SetReplicaId(replicaId_);
    plan.SetDRTargetId(dstTargetName_);
    plan.SetReplicaConn(ReplicaConn());
    PlanDB db;
    if (!db.Insert(plan)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    response_["plan_id"] = plan.GetPlanId();
    return true;
}

}  // namespace Operation
}  // namespace KestDR
