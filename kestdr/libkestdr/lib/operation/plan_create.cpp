#include <syslog.h>

#include "json_ext.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/schedule.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/node_db.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/replica.h"
#include "kestvolumereplica/replica.h"
#include "peer_call.h"
#include "plan_replica.h"
#include "plan_roles.h"

namespace KestDR {
namespace Operation {

namespace {

// "/volumeN": the volume a copy is made on.
bool isVolumePath(const std::string &path) {
    return path.size() > 7 && path.compare(0, 7, "/volume") == 0 &&
           path.find_first_not_of("0123456789", 7) == std::string::npos;
}

// A creation checker's refusal, saying which site refused.
Json::Value refusalOf(const char *site, const Json::Value &why) {
    Json::Value msg = why.isObject() ? why : Json::Value(Json::objectValue);
    if (!why.isObject() && !why.isNull()) msg["msg"] = why;
    msg["site"] = site;
    return msg;
}

// A row may name only a replica that the plan's main site made for this
// unit's copy of that name by the plan's create (a LUN plan has none), and
// that no other plan of this unit has, so that a row never adopts an
// unrelated share or volume.
bool replicaOfMainSite(const DRPlan &plan, const std::string &replicaId, const std::string &copy,
                       DROperation &op) {
    if (plan.GetTargetType() == DR_TARGET_LUN) {
        if (replicaId.empty()) return true;
        op.SetErr(ERR::BAD_PARAMETER, "a LUN plan has no replica");
        return false;
    }
    std::string why;
    if (!ReplicaNamesCopy(plan.GetTargetType(), replicaId, copy, why)) {
        op.SetErr(ERR::BAD_PARAMETER, why);
        return false;
    }
    auto replica = MakePlanReplica(plan.GetTargetType(), replicaId);
    const KestBtrfsReplica::ReplicaConf &conf = replica->getConf();
    if (conf.getDirection() != KestBtrfsReplica::REPLICA_DIRECTION_IN ||
        conf.getDstNodeID() != plan.GetMainSiteId()) {
        op.SetErr(ERR::BAD_PARAMETER,
                  "replica " + replicaId + " does not receive from the plan's main site");
        return false;
    }
    // The plan's create made it a moment ago, and nothing was sent since: a
    // replica that carried snapshots already was made for something else.
    std::vector<std::string> received;
    if (replica->ListSnaps(received, false) != 0 || !received.empty()) {
        op.SetErr(ERR::BAD_PARAMETER, "replica " + replicaId +
                                          " has carried snapshots already: no create of this "
                                          "plan made it");
        return false;
    }
    std::string other;
    if (!OtherPlanOfReplica(replicaId, plan.GetPlanId(), other)) {
        op.SetErr(ERR::DB_ERROR, "the plan database failed");
        return false;
    }
    if (other.empty()) return true;
    op.SetErr(ERR::TARGET_PROTECTED, "replica " + replicaId + " serves plan " + other);
    return false;
}

}  // namespace

// The cause of a refused replica creation, in the plan's words.
std::string MainSiteCreate::replicaCreateCause(int code) const {
    const std::string &target = plan_.GetTargetId();
    if (plan_.GetTargetType() != DR_TARGET_SHARE) return std::string();
    if (code == KestShareReplica::ERR::ERR_REPLICA_CREATE)
        return "share " + target +
               " is already replicated by a replica of this unit that no DR plan names; delete "
               "that replica first";
    if (code == KestShareReplica::ERR::ERR_CREATE_INFO_INIT)
        return "share " + target + " or the DR site's volume " + dstVolume_ + " is missing";
    return std::string();
}

MainSiteCreate::MainSiteCreate(const DRPlan &plan, const std::string &dstVolume,
                               const std::string &dstTargetName, const Json::Value &policy)
    : plan_(plan), dstVolume_(dstVolume), dstTargetName_(dstTargetName), policy_(policy) {}

bool MainSiteCreate::checkBothSites() {
    Checker::MainSiteCreateChecker here(plan_.GetMainSiteId(), plan_.GetDRSiteId(), dstVolume_,
                                        plan_.GetTargetId(), plan_.GetTargetType(), "");
    if (!here.Run(false)) {
        SetErr(here.GetErrCode(), refusalOf("main", here.GetErrMsg()));
        return false;
    }
    KestDRCore::Response answer;
    StepErr call;
    if (CallPeer(plan_.GetCredInfo().GetSrcCredId(),
                 Checker::WebAPI::DRSiteCreateCheckerAPI(plan_.GetMainSiteId(), plan_.GetDRSiteId(),
                                                         dstVolume_, dstTargetName_,
                                                         plan_.GetTargetType()),
                 answer, call))
        return true;
    int code = 0;
    Json::Value why;
    if (PeerRefusal(answer, code, why))
        SetErr(code, refusalOf("dr", why));
    else
        SetErr(call.GetErrCode(), call.GetErrMsg());
    return false;
}

// Only what this create made goes: the DR site's half through its own row
// (its replica record and the copy the replica made there), this unit's
// replica record (never the protected target) and row. What stays is named in
// the error.
bool MainSiteCreate::undo(const std::string &replicaId, bool rowInserted) {
    Json::Value kept(Json::arrayValue);
    auto replica = replicaId.empty() ? nullptr : MakePlanReplica(plan_.GetTargetType(), replicaId);
    if (replica) {
        StepErr remote;
        KestDRCore::Response response;
        if (!CallPeer(plan_.GetCredInfo().GetSrcCredId(),
                      WebAPI::DRSiteDeleteAPI(plan_.GetPlanId(), true), response, remote))
            kept.append("the DR site's replica record " + replicaId + " and copy " +
                        dstTargetName_ + " (" + ERR::ToString(remote.GetErrCode()) + ")");
        if (replica->Delete(false) != 0) kept.append("this unit's replica record " + replicaId);
    }
    if (rowInserted && !PlanDB().Delete(plan_.GetPlanId())) kept.append("this unit's plan row");
    if (!kept.empty()) {
        Json::Value msg(Json::objectValue);
        msg["msg"] = GetErrMsg();
        msg["not_undone"] = kept;
        SetErr(GetErrCode(), msg);
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 4,
            {"plan", plan_.GetPlanId(), "creation not undone", JsonExt::toString(kept)});
    }
    return false;
}

bool MainSiteCreate::Run(bool /*isAsync*/) {
    const std::string local = KestDRNode::DRNode::getLocalNodeId();
    if (plan_.GetPlanId().empty()) plan_.SetPlanId(KestDRCore::GenerateUUID());
    if (plan_.GetMainSiteId().empty()) plan_.SetMainSite(local);
    // A LUN plan is asked for by the LUN's id and names the LUN by its uuid.
    if (plan_.GetTargetType() == DR_TARGET_LUN) plan_.SetTargetId(Lun::UuidOf(plan_.GetTargetId()));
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
    if (!checkBothSites()) return false;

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
            SetErr(ERR::REPLICA_ERROR,
                   ERR::ReplicaFailure(plan_.GetTargetType(), ret, replicaCreateCause(ret)));
            return false;
        }
    }
    plan_.SetReplicaId(replicaId);
    plan_.SetDRVolume(dstVolume_);
    plan_.SetCreateTime(time(nullptr));
    PlanDB db;
    if (!db.Insert(plan_)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return undo(replicaId, false);
    }
    // The DR site's row names its own target, the copy; a DR site of an
    // earlier build takes the copy from the name given beside the plan.
    DRPlan drHalf = plan_;
    drHalf.SetTargetId(dstTargetName_);
    KestDRCore::Response response;
    if (!CallPeer(plan_.GetCredInfo().GetSrcCredId(),
                  WebAPI::DRSiteCreateAPI(drHalf, replicaId, dstTargetName_), response, *this))
        return undo(replicaId, true);
    AsyncSchedHandler sched(plan_.GetPlanId());
    if (!policy_.isNull() && !sched.Set(policy)) {
        SetErr(sched.GetErrCode(), sched.GetErrMsg());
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
        plan_.GetMainSiteId() == plan_.GetDRSiteId())
        return Fail(ERR::BAD_PARAMETER, "invalid plan for this DR site");
    // The plan names this site's copy; a name given beside it is the same.
    const std::string &copy = plan_.GetTargetId();
    if (!dstTargetName_.empty() && dstTargetName_ != copy)
        return Fail(ERR::BAD_PARAMETER,
                    "the copy is named both " + copy + " and " + dstTargetName_);
    if (!replicaOfMainSite(plan_, replicaId_, copy, *this)) return false;
    // The row names what the main site made, not what the request claims
    // about our own state.
    DRPlan plan = plan_;
    plan.SetReplicaId(replicaId_);
    plan.SetReplicaConn(ReplicaConn());
    plan.SetStatus(DR_PLAN_STATUS_NORMAL);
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
