// The road of every long plan operation: claim the plan's status, record a
// task, run the work in a worker (or here, when not asynchronous), and
// answer the task id. The worker finishes the task with the work's result,
// logs, and clears the status.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "kestdr/operation.h"

namespace KestDR {

// work(taskId, result) -> ERR::SUCCESS or a code; result is the task's result.
using LongWork = std::function<int(const std::string &taskId, Json::Value &result)>;

// keep: descriptors the work goes on using in its worker (an export's or
// import's file, resolved when the operation was asked for).
bool RunLongOperation(DROperation &op, const std::string &planId, DRPlanOPStatus status,
                      bool isAsync, const LongWork &work, Json::Value &response,
                      const std::vector<int> &keep = {});

}  // namespace KestDR
