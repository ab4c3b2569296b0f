// kestdrchecker: runs one precondition check of the DR plan library on one
// plan and prints its outcome as JSON. A word of the numbered table goes to
// the checker command factory, any other word to the plan checker of that
// name. A third word "true" first refreshes the plan's caches and lets the
// check answer from them. It only prints; it keeps no state.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "check_words.h"
#include "kestdr/checker.h"
#include "kestdr/plan.h"

namespace {

using KestDR::DROperation;
using KestDR::DRPlan;
using namespace KestDR::CheckerCmd;
using namespace KestDRChecker;
using Clock = std::chrono::steady_clock;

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
    for (const NumberedCheck &check : NumberedChecks())
        std::cout << check.word << " <plan_id> [cached]\n";
    for (const char *name : kPlanCheckers) std::cout << name << "<plan_id> [cached]\n";
}

void UpdatePlanCaches(const DRPlan &plan) { RefreshPlanCaches(plan, &std::cout); }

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
            UseCachedSite(*command, plan);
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
