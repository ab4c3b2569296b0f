// Hooks for what happens to a protected target: its plans and test-failover
// records deleted or moved to a new name, its side of its plans, and the LUN
// snapshot settings.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestdr/cache.h"
#include "kestdr/utils.h"
#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_db.h"
#include "plan_lookup.h"
#include "subcommands.h"
#include "tool_common.h"

namespace KestDRTool {

namespace {

// Takes a handle from DBHandler for this one update, so a caller looping over plans keeps none
// between rows.
bool updateRecord(const KestDRCore::UpdateCommand &update) {
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    return db.UpdateRecord(update);
}

// The answer goes out twice, as a word on stdout and as the exit status, 0 for true and 1 for
// false. This is the reverse of the checks, where 1 means refuse.
int printAnswer(bool answer) {
    std::cout << (answer ? "true" : "false") << std::endl;
    return answer ? 0 : 1;
}

// An exit status keeps only its low 8 bits, so a shell sees this -2 as 254 and the -1 used
// elsewhere as 255.
int lunNotExisted(const std::string &uuid) {
    std::cerr << "LUN " << uuid << " is not existed." << std::endl;
    return -2;
}

}  // namespace

// The words are solution, type and id. A failed lookup sets the status to -1 but does not end the
// work: the plans that could be read, invalid ones included, are still deleted. What the
// operations achieve is printed and does not enter the status.
int PlanDeleteByTarget(int argc, char **argv) {
    if (argc != 3) return ArgFormatError();
    std::vector<KestDR::DRPlan> plans;
    const int result = GetPlansByTarget(argv[0], argv[1], argv[2], plans) != 0 ? -1 : 0;
    for (const KestDR::DRPlan &plan : plans) {
        const std::string &id = plan.GetPlanId();
        LOG_INFO_TAG("PlanDeleteByTarget", "Plan info: %s",
                     JsonExt::toString(plan.ToJson()).c_str());
        // A stoppable operation, such as a sync, is asked to stop first. Any other is just waited
        // for below, before the delete is run.
        if (KestDR::IsStoppable(ReadPlanOPStatus(id))) {
            RunOperationAndPrint(new (std::nothrow) KestDR::Operation::PlanStop(id));
            LOG_INFO_TAG("PlanDeleteByTarget", "Stopping plan operation before delete");
        }
        WaitPlanReady(id);
        RunOperationAndPrint(new (std::nothrow)
                                 KestDR::Operation::PlanForceDelete(id, false, true));
    }
    return result;
}

// The words are solution, type, old id and new id.
int PlanChangeTarget(int argc, char **argv) {
    if (argc != 4) return ArgFormatError();
    const std::string oldId = argv[2];
    const std::string newId = argv[3];
    if (oldId.empty() || newId.empty()) return -1;
    if (oldId == newId) return 0;
    std::vector<KestDR::DRPlan> plans;
    int result = GetPlansByTarget(argv[0], argv[1], oldId, plans) != 0 ? -1 : 0;
    for (const KestDR::DRPlan &plan : plans) {
        KestDRCore::UpdateCommand update;
        update.SetTable(KestDR::PlanSqliteTable());
        update.AddFieldValue("target_id", newId);
        // Matching on plan_id keeps the update to the plans the lookup gave: a plan of another
        // solution on the same target keeps its name.
        update.SetCondition(KestDRCore::SqliteEqual("plan_id", plan.GetPlanId()));
        if (!updateRecord(update)) {
            result = -1;
            // The remaining plans are still renamed, and the other site is not told of a name that
            // was not stored here.
            continue;
        }
        // The other site shows this unit's target by its new name at once.
        KestDR::DRPlan renamed = plan;
        renamed.SetTargetId(newId);
        // The local row already has the new name by now, so a peer that cannot be told costs a
        // warning and leaves the status alone.
        if (!KestDR::Cache::NoteSiteChanged(renamed))
            LOG_WARN_TAG("PlanChangeTarget",
                         "The other site of plan [%s] was not told of the rename",
                         plan.GetPlanId().c_str());
    }
    return result;
}

int TestDeleteByTarget(int argc, char **argv) {
    if (argc != 2) return ArgFormatError();
    const std::string targetId = argv[1];
    const KestDR::Target target(targetId,
                                static_cast<KestDR::DRProtectedTargetType>(ToTargetType(argv[0])));
    const std::string testPlanId = GetTestPlanIdsByTarget(target);
    // A target that is no test copy is an ordinary case for this hook: it ends with 0 and prints
    // nothing.
    if (testPlanId.empty()) return 0;
    RunOperationAndPrint(new (std::nothrow) KestDR::Operation::DRSiteCleanupTestFailover(
        testPlanId, std::vector<std::string>{targetId}, true));
    return 0;
}

int TestChangeTarget(int argc, char **argv) {
    if (argc != 3) return ArgFormatError();
    const std::string oldId = argv[1];
    const std::string newId = argv[2];
    if (oldId.empty() || newId.empty()) return -1;
    if (oldId == newId) return 0;
    const KestDR::Target target(oldId,
                                static_cast<KestDR::DRProtectedTargetType>(ToTargetType(argv[0])));
    const std::string testPlanId = GetTestPlanIdsByTarget(target);
    if (testPlanId.empty()) return 0;
    using namespace KestDRCore;
    UpdateCommand update;
    update.SetTable(KestDR::PlanTestInfoSqliteTable());
    update.AddFieldValue("target_id", newId);
    // Both columns are needed, since plan_id alone would also match records of other test copies
    // of the same plan.
    update.SetCondition(
        SqliteAnd(SqliteEqual("target_id", oldId), SqliteEqual("plan_id", testPlanId)));
    if (!updateRecord(update))
        std::cerr << "Failed to update target rename [" << oldId << "] -> [" << newId
                  << "] in test info table" << std::endl;
    return 0;
}

int IsOriginTarget(int argc, char **argv) {
    if (argc != 2) return ArgFormatError();
    return printAnswer(KestDR::Utils::OriginTarget(ToTargetType(argv[0]), argv[1]));
}

int IsRecoveryTarget(int argc, char **argv) {
    if (argc != 2) return ArgFormatError();
    return printAnswer(KestDR::Utils::RecoveryTarget(ToTargetType(argv[0]), argv[1]));
}

// Three outcomes: 0 for true, 1 for false and -1 for a failed read. The error word goes to stderr,
// so stdout carries nothing but an answer.
int LunGetAppAware(int argc, char **argv) {
    if (argc != 1) return ArgFormatError();
    bool appAware = false;
    if (KestDR::LUNGetAppAware(KestDR::Operation::Lun(argv[0]), appAware) != 0) {
        std::cerr << "error" << std::endl;
        return -1;
    }
    return printAnswer(appAware);
}

int LunSetAppAware(int argc, char **argv) {
    if (argc != 2) return ArgFormatError();
    // The match is exact: "TRUE" or "1" switches the setting off.
    const bool appAware = std::string(argv[1]) == "true";
    const KestDR::Operation::Lun lun(argv[0]);
    if (!lun.IsExisted()) return lunNotExisted(argv[0]);
    return KestDR::LUNSetAppAware(lun, appAware) != 0 ? -2 : 0;
}

int LunGetLocalSchedTaskId(int argc, char **argv) {
    if (argc != 1) return ArgFormatError();
    const KestDR::Operation::Lun lun(argv[0]);
    if (!lun.IsExisted()) return lunNotExisted(argv[0]);
    int taskId = -1;
    // A LUN without a task still succeeds and prints -1, so -1 on stdout is an answer while a
    // failure shows in the status.
    if (KestDR::LUNGetLocalSchedTaskId(lun, taskId) != 0) return -2;
    std::cout << taskId << std::endl;
    return 0;
}

}  // namespace KestDRTool
