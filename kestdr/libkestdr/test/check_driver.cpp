// Test driver: runs one check of the DR plan library on a plan as the checker
// tool does, inside a unit. "WORD PLAN [true]": a numbered check's word, a
// plan checker's name or a checker object's word ("can_promote", ...); with
// "true" the plan's caches are refreshed first and the check answers from
// them. Prints {"success", "data"} or {"success": false, "error"}; exit 2
// when no checker has that word.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "json_ext.h"
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/plan.h"
#include "kestdrnode/dr_node.h"

namespace {

using namespace KestDR::CheckerCmd;

const std::map<std::string, int> kWords = {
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
    {"ms_sync", MS_SYNC},
    {"ds_sync", DS_SYNC},
    {"ms_switchover", MS_SWITCHOVER},
    {"ds_failover", DS_FAILOVER},
};

// Checker objects the tools make for a plan.
KestDR::DROperation *makeObject(const std::string &word, const KestDR::DRPlan &plan) {
    using namespace KestDR::Checker;
    if (word == "can_promote") return new SitePromoteChecker(plan);
    if (word == "can_demote") return new SiteDemoteChecker(plan);
    if (word == "can_delete_site") return new SiteDeleteChecker(plan);
    if (word == "ms_can_so") return new MainSiteSwitchoverChecker(plan);
    if (word == "can_commit_failover") return new CommitFailoverChecker(plan);
    if (word == "can_undo_failover") return new UndoFailoverChecker(plan);
    return nullptr;
}

// The three caches the checker tool refreshes before a cached check.
void updatePlanCaches(const KestDR::DRPlan &plan) {
    KestDR::Cache::PlanConnStatusCache(plan).UpdateIfNeed(true);
    KestDR::Cache::PlanLocalSiteCache(plan).UpdateIfNeed(true);
    KestDR::Cache::PlanRemoteSiteCache(plan).UpdateIfNeed(true);
}

KestDR::DROperation *makeChecker(const std::string &word, const KestDR::DRPlan &plan, bool cached) {
    if (KestDR::DROperation *object = makeObject(word, plan)) return object;
    const auto it = kWords.find(word);
    if (it == kWords.end()) {
        PlanChecker *checker = PlanChecker::Create(word, plan);
        if (checker != nullptr && cached) {
            updatePlanCaches(plan);
            checker->SetCacheUsed(true);
        }
        return checker;
    }
    CheckerCommand *checker = CheckerCommand::CreateChecker(it->second, plan);
    if (checker == nullptr) {
        DispatchableCheckerCommand *node = DispatchableCheckerCommand::CreateChecker(it->second);
        if (node == nullptr) return nullptr;
        node->SetPlan(plan);
        node->SetNodeId(KestDRNode::DRNode::getLocalNodeId());
        checker = node;
    }
    if (cached) {
        updatePlanCaches(plan);
        checker->EnableCacheUsed(KestDR::Cache::PlanSiteCacheParser(
            KestDR::Cache::PlanLocalSiteCache(plan).ReadCachedData()));
    }
    return checker;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) return 2;
    const bool cached = argc == 4 && std::string(argv[3]) == "true";
    std::unique_ptr<KestDR::DROperation> checker(
        makeChecker(argv[1], KestDR::PlanAPI::GetPlan(argv[2]), cached));
    if (!checker) return 2;
    Json::Value out(Json::objectValue);
    out["success"] = checker->Run(false);
    if (out["success"].asBool())
        out["data"] = checker->GetResponse();
    else
        out["error"] = checker->GetErr();
    std::printf("%s\n", JsonExt::toString(out).c_str());
    return 0;
}
