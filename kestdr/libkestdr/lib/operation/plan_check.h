// Checks every operation makes before it touches a plan.
#pragma once

#include <string>

#include "kestdr/operation.h"

namespace KestDR {

// Reads the plan; false with the error on the operation (empty id, unknown
// plan, database).
bool LoadPlan(const std::string &planId, DRPlan &plan, DROperation &op);

// Data operations are served for share and volume plans: LUN storage is not
// part of this system. False with the error set.
bool CheckDataTarget(const DRPlan &plan, DROperation &op);

}  // namespace KestDR
