// The reprotect check of either site of a plan, asked on one of them.
#include <memory>

#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/webapi.h"
#include "kestdrnode/dr_node.h"
#include "peer_call.h"
#include "plan_roles.h"

namespace KestDR {
namespace Checker {

namespace {

// This unit's own side: what its reprotect meets, for the role its row has
// now.
bool runLocal(const DRPlan &plan, DROperation &op, Json::Value &response) {
    ReprotectChecker check(plan);
    const bool ok = check.Run(false);
    op.SetErr(check.GetErrCode(), check.GetErrMsg());
    response = check.GetResponse();
    return ok;
}

}  // namespace

bool SiteReprotectChecker::Run(bool /*isAsync*/) {
    DRPlan plan;
    const bool known = PlanDB().Get(plan_.GetPlanId(), plan);
    if (nodeId_.empty() || KestDRNode::DRNode::isLocalNodeId(nodeId_))
        return runLocal(known ? plan : plan_, *this, response_);
    if (!known) return Fail(ERR::PLAN_NOT_FOUND, ERR::NoPlan(plan_.GetPlanId()));
    if (nodeId_ != plan.GetRemoteSiteId())
        return Fail(ERR::BAD_PARAMETER, "node " + nodeId_ + " is no site of the plan");
    KestDRCore::Response answer;
    StepErr call;
    if (CallPeer(RemoteCredId(plan), WebAPI::PlanReprotectCheckerAPI(plan.GetPlanId(), nodeId_),
                 answer, call)) {
        response_ = answer.getData();
        return true;
    }
    // The other site's refusal is its answer.
    int code = 0;
    Json::Value why;
    if (PeerRefusal(answer, code, why))
        SetErr(code, why);
    else
        SetErr(call.GetErrCode(), call.GetErrMsg());
    return false;
}

}  // namespace Checker
}  // namespace KestDR
