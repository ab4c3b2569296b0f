/*
 * Turns a check word into a number and the number into a checker of the DR library. NumberOf
 * searches the one static table, and CreateNumbered offers the number to two library factories in
 * turn. For an answer from the cache, RefreshPlanCaches has to run before UseCachedSite, which
 * only reads what is already stored.
 */
#include "check_words.h"

#include "kestdr/cache.h"
#include "kestdrnode/dr_node.h"

namespace KestDRChecker {

using namespace KestDR::CheckerCmd;

const std::vector<NumberedCheck> &NumberedChecks() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static const std::vector<NumberedCheck> checks = {
        {"pkg_status", PKG_STATUS},
        {"plan_existed", PLAN_EXISTED},
        {"op_not_running", OP_NOT_RUNNING},
        {"demote", DEMOTE},
        {"promote", PROMOTE},
        {"main_site_role", MAIN_SITE_ROLE},
        {"dr_site_role", DR_SITE_ROLE},
        {"replica_existed", REPLICA_EXISTED},
        {"target_status", TARGET_STATUS},
        {"healthy", HEALTHY},
        {"conn_status", CONN_STATUS},
        {"status_not_failover", STATUS_NOT_FAILOVER},
        {"status_not_eximport", STATUS_NOT_EXIMPORT},
        {"target_snapshot_existed", TARGET_SNAPSHOT_EXISTED},
        {"test existed", TEST_EXISTED},
        {"site_delete", SITE_DELETE},
        {"ms_edit", MS_EDIT},
        {"ds_edit", DS_EDIT},
        {"ms_export", MS_EXPORT},
        {"ds_export", DS_EXPORT},
        {"ds_import", DS_IMPORT},
        {"ms_sync", MS_SYNC},
        {"ds_sync", DS_SYNC},
        {"ms_switchover", MS_SWITCHOVER},
        {"ds_switchover", DS_SWITCHOVER},
        {"ms_failover", MS_FAILOVER},
        {"ds_failover", DS_FAILOVER},
        {"ms_test_failover", MS_TEST_FAILOVER},
        {"ds_test_failover", DS_TEST_FAILOVER},
        {"ms_cleanup_test_failover", MS_CLEANUP_TEST_FAILOVER},
        {"ds_cleanup_test_failover", DS_CLEANUP_TEST_FAILOVER},
        {"ms_reprotect", MS_REPROTECT},
        {"ds_reprotect", DS_REPROTECT},
    };
    return checks;
}

int NumberOf(const std::string &word) {
    for (const NumberedCheck &check : NumberedChecks()) {
        if (word == check.word) return check.number;
    }
    // 0 means "not in the table" to callers, so no entry may ever be given the number 0.
    return 0;
}

CheckerCommand *CreateNumbered(int number, const KestDR::DRPlan &plan) {
    // The order decides which checker wins when both factories know the number: the one already
    // bound to the plan.
    if (CheckerCommand *checker = CheckerCommand::CreateChecker(number, plan)) return checker;
    DispatchableCheckerCommand *checker = DispatchableCheckerCommand::CreateChecker(number);
    if (checker == nullptr) return nullptr;
    // This factory was given only the number, so the plan and the node have to be set before the
    // checker is handed out.
    checker->SetPlan(plan);
    checker->SetNodeId(KestDRNode::DRNode::getLocalNodeId());
    return checker;
}

void RefreshPlanCaches(const KestDR::DRPlan &plan, std::ostream *progress) {
    // With a null progress the lines are dropped, but the refresh itself runs just the same.
    auto say = [progress](const char *line) {
        if (progress != nullptr) *progress << line << std::endl;
    };
    say("check conn is update required ...");
    KestDR::Cache::PlanConnStatusCache(plan).UpdateIfNeed(true);
    say("check local site is update required ...");
    KestDR::Cache::PlanLocalSiteCache(plan).UpdateIfNeed(true);
    say("check remote site is update required ...");
    KestDR::Cache::PlanRemoteSiteCache(plan).UpdateIfNeed(true);
    say("cache update done");
}

void UseCachedSite(CheckerCommand &checker, const KestDR::DRPlan &plan) {
    KestDR::Cache::PlanLocalSiteCache local(plan);
    // Only the local-site cache is read here, not the connection or remote-site one.
    checker.EnableCacheUsed(KestDR::Cache::PlanSiteCacheParser(local.ReadCachedData()));
}

}  // namespace KestDRChecker
