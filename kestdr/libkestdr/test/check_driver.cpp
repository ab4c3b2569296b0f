// Test driver: runs one check of the DR plan library on a plan as the checker
// tool does, inside a unit. "WORD PLAN [true]": a numbered check's word, a
// plan checker's name or a checker object's word ("can_promote", ...); with
// "true" the plan's caches are refreshed first and the check answers from
// them. Prints {"success", "data"} or {"success": false, "error"}; exit 2
// when no checker has that word.
#include <cstdio>
#include <memory>
#include <string>

#include "check_words.h"
#include "json_ext.h"
#include "kestdr/checker.h"
#include "kestdr/plan.h"

namespace {

using namespace KestDR::CheckerCmd;
using namespace KestDRChecker;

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

KestDR::DROperation *makeChecker(const std::string &word, const KestDR::DRPlan &plan, bool cached) {
    if (KestDR::DROperation *object = makeObject(word, plan)) return object;
    const int number = NumberOf(word);
    if (number == 0) {
        PlanChecker *checker = PlanChecker::Create(word, plan);
        if (checker != nullptr && cached) {
            RefreshPlanCaches(plan, nullptr);
            checker->SetCacheUsed(true);
        }
        return checker;
    }
    CheckerCommand *checker = CreateNumbered(number, plan);
    if (checker != nullptr && cached) {
        RefreshPlanCaches(plan, nullptr);
        UseCachedSite(*checker, plan);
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
