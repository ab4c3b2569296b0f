#include "site_op_step.h"

#include "plan_row.h"
#include "plan_tables.h"

namespace KestDR {

namespace {

// A failed write leaves the status as it was: it only ever shows what runs.
void writeSiteOP(const std::string &planId, int status, const KestDRCore::SqliteCondition *only) {
    KestDRCore::SqliteValueList values;
    values.AddValue(PlanColumn::SITE_OP_STATUS, status);
    KestDRCore::ErrRecorder ignored;
    UpdatePlanRow(planId, values, only, ignored);
}

}  // namespace

SiteOPStep::SiteOPStep(const std::string &planId, DRPlanOPStatus status, DRPlanOPStatus after)
    : planId_(planId), status_(status), after_(after) {
    writeSiteOP(planId_, status_, nullptr);
}

SiteOPStep::~SiteOPStep() {
    const KestDRCore::SqliteEqual mine(PlanColumn::SITE_OP_STATUS, static_cast<int>(status_));
    writeSiteOP(planId_, after_, &mine);
}

}  // namespace KestDR
