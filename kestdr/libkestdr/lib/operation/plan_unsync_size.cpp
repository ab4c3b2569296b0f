/*
 * Estimates how much of a share plan's data the main site has yet to send. Run refuses a plan that
 * is not led from this unit, whose data target fails its check or that is not a share plan, then
 * starts the calculation in the replica library and polls it by task id until it ends.
 */
#include <unistd.h>

#include "kestdr/err.h"
#include "kestsharereplica/unsynced_size.h"
#include "plan_check.h"

namespace KestDR {
namespace Operation {

namespace {

// The estimate polls until it ends (at most ten minutes).
constexpr int kPolls = 6000;
// 6000 polls of 100,000 microseconds make 600 seconds of sleep; the time spent in GetSize comes on
// top.
constexpr useconds_t kPollMicros = 100 * 1000;

}  // namespace

bool PlanUnsyncSize::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_MAIN_SITE)
        return Fail(ERR::WRONG_ROLE, "the plan's main site sends: this unit is its DR site");
    if (!CheckDataTarget(plan, *this)) return false;
    if (plan.GetTargetType() != DR_TARGET_SHARE)
        return Fail(ERR::NOT_IMPLEMENTED, "the estimate is served for share plans");
    KestShareReplica::UnsyncedSize estimate(plan.GetReplicaId());
    std::string taskId;
    if (estimate.StartCalculateShareSize(taskId) != 0) return Fail(ERR::REPLICA_ERROR);
    uint64_t size = 0;
    bool running = true;
    int error = 0;
    for (int i = 0; i < kPolls && running; ++i) {
        if (estimate.GetSize(taskId, size, running, error) != 0) return Fail(ERR::REPLICA_ERROR);
        if (running) usleep(kPollMicros);
    }
    // Still running here means the polls ran out, so size may be partial and is not returned.
    if (running || error != 0) return Fail(ERR::REPLICA_ERROR, "the estimate did not end well");
    response_ = Json::Value(Json::objectValue);
    response_["unsync_size"] = static_cast<Json::UInt64>(size);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
