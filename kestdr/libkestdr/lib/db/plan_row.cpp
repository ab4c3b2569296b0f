/*
 * Reads or updates chosen columns of one plan's row without going through DRPlan, so writing one
 * column leaves the others as they are. Errors go to the caller's ErrRecorder, and an empty plan
 * id is refused before the database is opened.
 */
#include "plan_row.h"

#include "kestdr/err.h"
#include "kestdr/plan.h"

namespace KestDR {

int UpdatePlanRow(const std::string &planId, const KestDRCore::SqliteValueList &values,
                  const KestDRCore::SqliteCondition *extra, KestDRCore::ErrRecorder &err) {
    if (planId.empty()) {
        err.SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return -1;
    }
    const KestDRCore::SqliteEqual byId("plan_id", planId);
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanSqliteTable());
    update.SetFieldValues(values);
    // The extra condition is tested in the same statement that writes, so no other process can get
    // in between. With an extra of op_status = 0 and a stored 1, nothing is written and the result
    // is 0.
    if (extra != nullptr)
        update.SetCondition(KestDRCore::SqliteAnd(byId, *extra));
    else
        update.SetCondition(byId);
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.UpdateRecord(update)) {
        err.SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return -1;
    }
    // A 0 means either that the plan does not exist or that the extra condition did not hold; the
    // caller must tell them apart.
    return db.GetChanges();
}

bool SelectPlanRow(const std::string &planId, const std::vector<std::string> &fields,
                   KestDRCore::SqliteValueList &row, KestDRCore::ErrRecorder &err) {
    if (planId.empty()) {
        err.SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SelectCommand select;
    select.SetTable(PlanSqliteTable());
    for (const std::string &f : fields) select.AddField(f);
    select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecord(select, row)) {
        err.SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    // SelectRecord succeeds without a match too, so only the empty row shows that the plan is
    // missing.
    if (row.Empty()) {
        err.SetErr(ERR::PLAN_NOT_FOUND, ERR::NoPlan(planId));
        return false;
    }
    return true;
}

}  // namespace KestDR
