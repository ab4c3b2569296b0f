#include "remote_site.h"

#include "json_ext.h"
#include "kestdr/webapi.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"

namespace KestDR {
namespace Topology {

bool ReadRemoteSite(const DRPlan &plan, RemoteSite &site) {
    KestDRNode::CredNodeSender sender(PlanDB::GetPlanRemoteCredId(plan.GetPlanId()));
    if (!sender.isValid()) return false;
    RemoteSite read;
    std::string nodeId, planId;
    // A credential that reaches another unit, or a row of another plan, says
    // nothing of this plan's other site.
    const KestDRCore::Response info = sender.process(KestDRNode::WebAPI::getDRNodeInfoAPI({}));
    if (!info.isSuccess() || !JsonExt::getString(info.getData(), "hostname", read.name) ||
        !JsonExt::getString(info.getData(), "node_id", nodeId) || nodeId != plan.GetRemoteSiteId())
        return false;
    const KestDRCore::Response row =
        sender.process(Operation::WebAPI::PlanGetAPI(plan.GetPlanId(), {}));
    if (!row.isSuccess() || !JsonExt::getString(row.getData(), "plan_id", planId) ||
        !JsonExt::getInt(row.getData(), "role", read.role) || planId != plan.GetPlanId())
        return false;
    site = read;
    return true;
}

}  // namespace Topology
}  // namespace KestDR
