// The worker's part of a share plan's sync: the pending snapshots, then a
// new one, each sent through the share replica to the plan's replica
// connection and followed to its end.
#pragma once

#include <string>

#include "kestdr/operation.h"
#include "kestdr/reporter.h"
#include "kestdr/task.h"
#include "kestsharereplica/replica.h"

namespace KestDR {

// Follows the replica's running transfer (send, export or import) to its
// end, writing its progress (base plus sizes) to the task.
int FollowShareTransfer(KestShareReplica::ShareReplica &replica, PlanTask &task,
                        const Json::Value &base, const std::string &what);

// A new snapshot of the share; its name in taken.
bool TakeShareSnapshot(const std::string &shareName, std::string &taken);

// Fills the report (snapshots sent, error code); ERR::SUCCESS or a code.
int SyncSharePlan(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                  SyncReport &report);

}  // namespace KestDR
