// kestdrchecker: runs one precondition check of the DR plan library on one
// plan and prints its outcome as JSON. A word of the numbered table goes to
// the checker command factory, any other word to the plan checker of that
// name. A third word "true" first refreshes the plan's caches and lets the
// check answer from them. It only prints; it keeps no state.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/plan.h"
#include "kestdrnode/dr_node.h"

namespace {

using KestDR::DROperation;
using KestDR::DRPlan;
using namespace KestDR::CheckerCmd;
using Clock = std::chrono::steady_clock;

struct NumberedCheck {
    const char *word;
    SiteChkCmd number;
};

// In the order of their numbers; nothing has number 6.
const NumberedCheck kNumbered[] = {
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

// The plan checkers the usage names (the library knows them by these names).
const char *const kPlanCheckers[] = {
    "can_edit",
    "can_export",
    "can_import",
    "can_sync",
    "can_switchover",
    "can_failover",
    "can_delete",
    "can_reprotect_mainsite",
    "can_reprotect_drsite",
    "can_testfailover",
    "can_cleanup_testfailover",
};

void PrintUsage() {
    for (const NumberedCheck &check : kNumbered) std::cout << check.word << " <plan_id> [cached]\n";
    for (const char *name : kPlanCheckers) std::cout << name << "<plan_id> [cached]\n";
}

// The number of a word of the table; 0 for any other word.
int NumberOf(const std::string &word) {
    for (const NumberedCheck &check : kNumbered) {
        if (word == check.word) return check.number;
    }
    return 0;
}

void UpdatePlanCaches(const DRPlan &plan) {
    std::cout << "check conn is update required ..." << std::endl;
    KestDR::Cache::PlanConnStatusCache(plan).UpdateIfNeed(true);
    std::cout << "check local site is update required ..." << std::endl;
    KestDR::Cache::PlanLocalSiteCache(plan).UpdateIfNeed(true);
    std::cout << "check remote site is update required ..." << std::endl;
    KestDR::Cache::PlanRemoteSiteCache(plan).UpdateIfNeed(true);
    std::cout << "cache update done" << std::endl;
}

// The numbered checker of the plan: the plan's own, else the one that runs
// on a node of the caller's choice, here this unit; null when neither exists.
CheckerCommand *CreateNumbered(int number, const DRPlan &plan) {
    if (CheckerCommand *checker = CheckerCommand::CreateChecker(number, plan)) return checker;
    DispatchableCheckerCommand *checker = DispatchableCheckerCommand::CreateChecker(number);
    if (checker == nullptr) return nullptr;
    checker->SetPlan(plan);
    checker->SetNodeId(KestDRNode::DRNode::getLocalNodeId());
    return checker;
}

void PrintResult(DROperation &checker) {
    Json::Value result(Json::objectValue);
    const bool success = checker.Run(false);
    result["success"] = success;
    if (!success) {
        result["error"] = checker.GetErr();
    } else if (!checker.GetResponse().isNull()) {
        result["data"] = checker.GetResponse();
    }
    std::cout << result.toStyledString();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        PrintUsage();
        return 0;
    }
    const std::string word = argv[1];
    const bool cached = argc > 3 && std::string(argv[3]) == "true";
    if (cached) std::cout << "enable cached checker :" << word << std::endl;
    const DRPlan plan = KestDR::PlanAPI::GetPlan(argv[2]);

    const Clock::time_point start = Clock::now();
    std::unique_ptr<DROperation> checker;
    const int number = NumberOf(word);
    if (number != 0) {
        CheckerCommand *command = CreateNumbered(number, plan);
        checker.reset(command);
        if (command != nullptr && cached) {
            UpdatePlanCaches(plan);
            KestDR::Cache::PlanLocalSiteCache local(plan);
            command->EnableCacheUsed(KestDR::Cache::PlanSiteCacheParser(local.ReadCachedData()));
        }
    } else {
        PlanChecker *named = PlanChecker::Create(word, plan);
        checker.reset(named);
        if (named != nullptr) {
            if (cached) {
                UpdatePlanCaches(plan);
                named->SetCacheUsed(true);
            }
            std::cout << "[" << word << "]:" << std::endl;
        }
    }
    if (!checker) {
        PrintUsage();
        return -1;
    }
    PrintResult(*checker);
    checker.reset();
    const std::chrono::duration<double> spent = Clock::now() - start;
    std::cout << "cost time:" << spent.count() << std::endl;
    return 0;
}
