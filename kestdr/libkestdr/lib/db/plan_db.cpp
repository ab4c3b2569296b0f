/*
 * Stores, changes, removes and reads whole plans in the plan table. Each operation gets its own
 * handle from DBHandler::GetDBHandler, which also makes the tables and runs the migrations, so no
 * connection is kept between calls. A failure returns false and is recorded with SetErr on the
 * PlanDB it was called on, so the caller has to ask that same object for the reason.
 */
#include "kestdr/err.h"
#include "kestdr/plan.h"
#include "kestdrcore/uuid.h"
#include "plan_tables.h"

namespace KestDR {

namespace {

KestDRCore::SqliteEqual byId(const std::string &planId) {
    return KestDRCore::SqliteEqual("plan_id", planId);
}

}  // namespace

bool PlanDB::Insert(const DRPlan &plan) {
    if (!plan.IsValid()) {
        SetErr(ERR::BAD_PARAMETER, "invalid plan");
        return false;
    }
    KestDRCore::InsertCommand insert;
    insert.SetTable(PlanSqliteTable());
    insert.SetFieldValues(plan.ToSqliteRecord());
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.InsertRecord(insert)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

bool PlanDB::Update(const DRPlan &plan) {
    if (!plan.IsValid()) {
        SetErr(ERR::BAD_PARAMETER, "invalid plan");
        return false;
    }
    std::vector<std::string> fields = plan.ListSqliteField();
    // This relies on ListSqliteField naming plan_id first: with another order a real column would
    // silently drop out of the update.
    fields.erase(fields.begin());  // the id names the row
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanSqliteTable());
    update.SetFieldValues(plan.ToSqliteValues(fields));
    update.SetCondition(byId(plan.GetPlanId()));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.UpdateRecord(update)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    // An UPDATE that matches no row is no error in SQLite, so the count is what reveals a missing
    // plan. Matched rows count even when their values stay the same, so saving an unchanged plan
    // still gives 1.
    if (db.GetChanges() != 1) {
        SetErr(ERR::PLAN_NOT_FOUND, ERR::NoPlan(plan.GetPlanId()));
        return false;
    }
    return true;
}

bool PlanDB::Delete(const std::string &planId) {
    if (planId.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    // The plan's own row goes last: if an earlier table fails, the plan can still be found and
    // Delete can be repeated. A new table keyed by plan_id belongs before it. Rows of
    // plan_taken_snap are not removed here.
    const KestDRCore::SqliteTableHandler tables[] = {
        PlanTestInfoSqliteTable(),
        PlanTaskSqliteTable(),
        PlanSyncReportSqliteTable(),
        PlanPendingSnapSqliteTable(),
        PlanTopologySqliteTable(),
        KestDRCore::SqliteTableHandler("plan_failover", ""),
        PlanSqliteTable()};
    for (const auto &table : tables) {
        // The number of rows deleted is not looked at, so an id that no table knows also ends in
        // true.
        if (!db.DeleteRecord(byId(planId), table)) {
            SetErr(ERR::DB_ERROR, db.GetErrMsg());
            return false;
        }
    }
    return true;
}

bool PlanDB::Get(const std::string &planId, DRPlan &plan) {
    if (planId.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SqliteValueList row;
    Json::Value why;
    const int code = SelectOneRow(PlanSqliteTable(), byId(planId), ERR::PLAN_NOT_FOUND, row, why);
    if (code != ERR::SUCCESS) {
        // SelectOneRow fills why only for DB_ERROR; for a missing row the message is built from
        // the id.
        SetErr(code, code == ERR::DB_ERROR ? why : Json::Value(ERR::NoPlan(planId)));
        return false;
    }
    if (!plan.FromSqliteValues(row)) {
        SetErr(ERR::DB_ERROR, "bad plan row");
        return false;
    }
    return true;
}

bool PlanDB::List(std::vector<DRPlan> &plans) {
    KestDRCore::SelectCommand select;
    select.SetTable(PlanSqliteTable());
    select.SetCondition(KestDRCore::SqliteTrueCondition());
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    // One unreadable row does not end the loop: the good ones are still appended to plans, which
    // is not cleared first, and the result is false.
    bool ok = true;
    for (const auto &row : rows) {
        DRPlan plan;
        if (plan.FromSqliteValues(row))
            plans.push_back(plan);
        else
            ok = false;
    }
    if (!ok) SetErr(ERR::DB_ERROR, "bad plan row");
    return ok;
}

// Picks the credential by this unit's role in the plan: the source one on the main site, the
// destination one on the DR site. Any other role gives an empty string, as does a plan that cannot
// be read, and the error of that read stays in the local PlanDB.
std::string PlanDB::GetPlanRemoteCredId(const std::string &planId) {
    PlanDB db;
    DRPlan plan;
    if (!db.Get(planId, plan)) return std::string();
    switch (plan.GetRole()) {
        case DR_ROLE_MAIN_SITE:
            return plan.GetCredInfo().GetSrcCredId();
        case DR_ROLE_DR_SITE:
            return plan.GetCredInfo().GetDstCredId();
        default:
            return std::string();
    }
}

}  // namespace KestDR
