// Steps shared by the operations that move a plan's main site: the
// switchover's steps (run by a switchover and by a failback) and the
// reprotect's (run by a reprotect and by a failback).
#pragma once

#include <json/json.h>

#include <string>

#include "kestdr/operation.h"

namespace KestDR {
namespace Operation {

// A switchover from this unit, the plan's main site: ERR::SUCCESS or a code,
// with the failed step in result.
int RunSwitchoverSteps(const DRPlan &plan, const Json::Value &extra, const std::string &taskId,
                       Json::Value &result);

// A reprotect from this unit, the DR site that failed over: the old main
// site's copy demoted (its state kept as a snapshot unless it holds just the
// newest snapshot both sites share, to which it returns) and its half
// swapped, then this unit's copy writable, its half naming it main site and
// the old main site's sync policy taken over. result gets "main_site" and,
// when the old main site kept its state, "kept_snapshot". False with the
// error on op.
bool RunReprotectSteps(const DRPlan &plan, DROperation &op, Json::Value &result);

}  // namespace Operation
}  // namespace KestDR
