// Plan lookups by target, on a fresh handle of the plan database each time.
// Every word reaches SQLite as a bound value.
#pragma once

#include <string>
#include <vector>

#include "kestdr/plan.h"

namespace KestDRTool {

// Plans of (solution, type, id): 0, or -1 when the id is empty, the query
// failed, a row could not be read (skipped) or a plan is invalid (logged,
// still given).
int GetPlansByTarget(const std::string &solutionWord, const std::string &typeWord,
                     const std::string &targetId, std::vector<KestDR::DRPlan> &plans);
// Plans of (type, id) whatever their solution or validity: 0, or -1 when the
// id is empty, the query failed or a row could not be read (skipped).
int SelectPlansByTarget(const std::string &targetId, const std::string &typeWord,
                        std::vector<KestDR::DRPlan> &plans);
// Whether a plan protects the target; false (logged) when the lookup failed.
bool TargetHasPlan(const std::string &targetId, const std::string &typeWord);
// The one test-failover plan whose copy is the target, or "".
std::string GetTestPlanIdsByTarget(const KestDR::Target &target);

}  // namespace KestDRTool
