// Test driver: runs one check of the DR plan library on a plan as the checker
// tool does, inside a unit. "WORD PLAN": a numbered check's word, or a plan
// checker's name. Prints {"success", "data"} or {"success": false, "error"};
// exit 2 when no checker has that word.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "json_ext.h"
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

KestDR::DROperation *makeChecker(const std::string &word, const KestDR::DRPlan &plan) {
    const auto it = kWords.find(word);
    if (it == kWords.end()) return PlanChecker::Create(word, plan);
    if (CheckerCommand *checker = CheckerCommand::CreateChecker(it->second, plan)) return checker;
    DispatchableCheckerCommand *checker = DispatchableCheckerCommand::CreateChecker(it->second);
    if (checker == nullptr) return nullptr;
    checker->SetPlan(plan);
    checker->SetNodeId(KestDRNode::DRNode::getLocalNodeId());
    return checker;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::unique_ptr<KestDR::DROperation> checker(
        makeChecker(argv[1], KestDR::PlanAPI::GetPlan(argv[2])));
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
