// Reads and writes of single columns of one plan's row, for the accessors
// that own them (operation state, policies).
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_value.h"

namespace KestDR {

// Updates the plan's row where the extra condition also holds (none: null).
// The rows changed (0 or 1); -1 with the error recorded when the database failed.
int UpdatePlanRow(const std::string &planId, const KestDRCore::SqliteValueList &values,
                  const KestDRCore::SqliteCondition *extra, KestDRCore::ErrRecorder &err);

// The named columns of the plan's row; false with PLAN_NOT_FOUND or DB_ERROR.
bool SelectPlanRow(const std::string &planId, const std::vector<std::string> &fields,
                   KestDRCore::SqliteValueList &row, KestDRCore::ErrRecorder &err);

}  // namespace KestDR
