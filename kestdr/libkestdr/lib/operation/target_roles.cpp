// Which side of its plans a target is on this unit.
#include "kestdr/plan.h"
#include "kestdr/utils.h"
#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_db.h"

namespace KestDR {
namespace Utils {

namespace {

bool anyPlanWithRole(int targetType, const std::string &targetId, int role) {
    std::vector<DRPlan> plans;
    SelectPlans(targetType, targetId, plans);
    for (const DRPlan &plan : plans)
        if (plan.GetRole() == role) return true;
    return false;
}

// A test failover's copy of a plan of that type goes by the target id.
bool isTestFailoverTarget(int targetType, const std::string &targetId) {
    KestDRCore::SelectCommand inner;
    inner.SetTable(PlanSqliteTable());
    inner.AddField("plan_id");
    inner.SetCondition(KestDRCore::SqliteEqual("target_type", targetType));
    KestDRCore::SelectCommand select;
    select.SetTable(PlanTestInfoSqliteTable());
    select.AddField("plan_id");
    select.SetCondition(KestDRCore::SqliteAnd(KestDRCore::SqliteIn("plan_id", inner.GetCommand()),
                                              KestDRCore::SqliteEqual("target_id", targetId)));
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    return db.SelectRecords(select, rows) && !rows.empty();
}

}  // namespace

bool OriginTarget(int targetType, const std::string &targetId) {
    return !targetId.empty() && anyPlanWithRole(targetType, targetId, DR_ROLE_MAIN_SITE);
}

bool RecoveryTarget(int targetType, const std::string &targetId) {
    return !targetId.empty() && (anyPlanWithRole(targetType, targetId, DR_ROLE_DR_SITE) ||
                                 isTestFailoverTarget(targetType, targetId));
}

}  // namespace Utils
}  // namespace KestDR
