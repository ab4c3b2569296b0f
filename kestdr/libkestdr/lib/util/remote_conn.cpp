#include "kestdr/utils.h"
#include "kestdrnode/node_db.h"

namespace KestDR {
namespace Utils {

ReplicaConn GetPlanRemoteReplicaConn(const std::string &planId) {
    DRPlan plan;
    PlanDB db;
    if (!db.Get(planId, plan)) return ReplicaConn();
    if (plan.GetReplicaConn().IsValid()) return plan.GetReplicaConn();
    // By default the stream goes to the address of the plan's credential.
    KestDRNode::DRNode node;
    const std::string credId = PlanDB::GetPlanRemoteCredId(planId);
    if (credId.empty() || !KestDRNode::DRNodeDB::GetCred(credId, node)) return ReplicaConn();
    return ReplicaConn(node.conn.addr, ReplicaConn::DEFAULT_PORT);
}

}  // namespace Utils
}  // namespace KestDR
