// The worker's part of a share plan's sync: the pending snapshots, then a
// new one, each sent through the share replica to the plan's replica
// connection and followed to its end.
#pragma once

#include <string>

#include "kestdr/operation.h"
#include "kestdr/reporter.h"

namespace KestDR {

// Fills the report (snapshots sent, error code); ERR::SUCCESS or a code.
int SyncSharePlan(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                  SyncReport &report);

}  // namespace KestDR
