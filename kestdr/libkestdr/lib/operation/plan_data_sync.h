// The worker's part of a plan's sync: the pending snapshots, then a new one,
// each sent through the plan's replica (share or volume) to the plan's
// replica connection and followed to its end.
#pragma once

#include <string>

#include "kestdr/operation.h"
#include "kestdr/reporter.h"

namespace KestDR {

// Fills the report (snapshots sent); ERR::SUCCESS or a code.
int SyncPlanData(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                 SyncReport &report);

}  // namespace KestDR
