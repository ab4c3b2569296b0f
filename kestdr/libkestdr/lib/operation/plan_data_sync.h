// The worker's part of a plan's sync: the pending snapshots, then a new one,
// each sent through the plan's replica (share or volume) to the plan's
// replica connection and followed to its end. A new snapshot waits in the
// pending list until it arrived, so that the next sync after one that did
// not finish (stopped, failed, its worker killed) sends it first, resuming
// from the DR site's checkpoint.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdr/operation.h"
#include "kestdr/reporter.h"

namespace KestDR {

// Fills the report (snapshots sent, the size of their streams, the cause of
// a failure); ERR::SUCCESS or a code.
int SyncPlanData(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                 SyncReport &report);

// A sync whose report is kept as the plan's last; result gets the report's
// answer (with "err_msg", the cause, when it failed). ERR::SUCCESS or a code.
int SyncAndReport(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                  Json::Value &result);

}  // namespace KestDR
