// The replication task of a plan: the replica record its data goes through,
// named in the plan's row.
#include "kestdr/operation.h"

namespace KestDR {
namespace Operation {

namespace {

class PlanReplication : public Replication {
public:
    explicit PlanReplication(const std::string &id) : Replication(id) {}
};

}  // namespace

Replication *Replication::CreateTask(const DRPlan &plan) {
    if (!plan.IsValid() || plan.GetReplicaId().empty()) return nullptr;
    return new PlanReplication(plan.GetReplicaId());
}

void Replication::DeleteTask(Replication *task) { delete task; }

}  // namespace Operation
}  // namespace KestDR
