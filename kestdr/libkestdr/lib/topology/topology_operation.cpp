#include "kestdr/topology.h"
#include "kestdr/utils.h"
#include "kestdrnode/dr_node.h"
#include "remote_site.h"
#include "topology_store.h"

namespace KestDR {
namespace Topology {

namespace {

// The plan as its sites hold it now. This unit's row names the sites and
// the direction of the data; each site's role is as that site answers it
// (0 when the other site cannot be asked, its name then empty).
TopologyInfo Build(const DRPlan &plan) {
    TopologyInfo info;
    const std::string localId = KestDRNode::DRNode::getLocalNodeId();
    info.sites.push_back({localId, KestDRNode::DRNode::getLocalHostName()});
    info.plans.push_back({plan.GetPlanId(), localId, plan.GetRole()});
    const std::string remoteId = plan.GetRemoteSiteId();
    if (!remoteId.empty()) {
        RemoteSite remote;
        ReadRemoteSite(plan, remote);
        info.sites.push_back({remoteId, remote.name});
        info.plans.push_back({plan.GetPlanId(), remoteId, remote.role});
    }
    info.links.push_back({plan.GetMainSiteId(), plan.GetDRSiteId(), plan.GetPlanId()});
    return info;
}

bool RefreshPlans(const std::vector<DRPlan> &plans) {
    bool ok = true;
    for (const DRPlan &plan : plans) {
        if (!StoreTopology(plan.GetPlanId(), Build(plan))) ok = false;
    }
    return ok;
}

}  // namespace

bool Operation::Refresh() {
    std::vector<DRPlan> plans;
    const bool listed = PlanDB().List(plans);
    const bool stored = RefreshPlans(plans);
    return DropTopologiesOfPlansGone() && listed && stored;
}

bool Operation::Refresh(const Target &target) {
    std::vector<DRPlan> plans;
    if (target.GetId().empty() || !Utils::SelectPlans(target.GetType(), target.GetId(), plans) ||
        plans.empty())
        return false;
    return RefreshPlans(plans);
}

bool Operation::Query(const std::string &id, TopologyInfo &info) { return ReadTopology(id, info); }

}  // namespace Topology
}  // namespace KestDR
