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
    const KestDRCore::Response info = sender.process(KestDRNode::WebAPI::getDRNodeInfoAPI({}));
    const KestDRCore::Response row =
        sender.process(Operation::WebAPI::PlanGetAPI(plan.GetPlanId(), {}));
    RemoteSite read;
    const Json::Value infoData = info.getData();
    const Json::Value rowData = row.getData();
    std::string nodeId, planId;
    if (!info.isSuccess() || !row.isSuccess() ||
        !JsonExt::getString(infoData, "hostname", read.name) ||
        !JsonExt::getString(infoData, "node_id", nodeId) ||
        !JsonExt::getString(rowData, "plan_id", planId) ||
        !JsonExt::getInt(rowData, "role", read.role))
        return false;
    // A credential that reaches another unit, or a row of another plan, says
    // nothing of this plan's other site.
    if (nodeId != plan.GetRemoteSiteId() || planId != plan.GetPlanId()) return false;
    site = read;
    return true;
}

}  // namespace Topology
}  // namespace KestDR
