// Plan checkers by name: each is the numbered check of this unit's side of
// the plan (the main site's or the DR site's step).
#include <map>
#include <memory>

#include "kestdr/checker.h"
#include "plan_checks.h"

namespace KestDR {
namespace CheckerCmd {

namespace {

struct Steps {
    int mainSite;
    int drSite;
};

const std::map<std::string, Steps> &namedChecks() {
    static const std::map<std::string, Steps> table = {
        {"can_edit", {MS_EDIT, DS_EDIT}},
        {"can_export", {MS_EXPORT, DS_EXPORT}},
        {"can_import", {DS_IMPORT, DS_IMPORT}},
        {"can_sync", {MS_SYNC, DS_SYNC}},
        {"can_switchover", {MS_SWITCHOVER, DS_SWITCHOVER}},
        {"can_failover", {MS_FAILOVER, DS_FAILOVER}},
        {"can_delete", {SITE_DELETE, SITE_DELETE}},
        {"can_reprotect_mainsite", {MS_REPROTECT, MS_REPROTECT}},
        {"can_reprotect_drsite", {DS_REPROTECT, DS_REPROTECT}},
        {"can_testfailover", {MS_TEST_FAILOVER, DS_TEST_FAILOVER}},
        {"can_cleanup_testfailover", {MS_CLEANUP_TEST_FAILOVER, DS_CLEANUP_TEST_FAILOVER}},
    };
    return table;
}

}  // namespace

std::vector<std::string> PlanChecker::Names() {
    std::vector<std::string> names;
    for (const auto &entry : namedChecks()) names.push_back(entry.first);
    return names;
}

PlanChecker *PlanChecker::Create(const std::string &name, const DRPlan &plan) {
    if (namedChecks().count(name) == 0) return nullptr;
    return new PlanChecker(name, plan);
}

}  // namespace CheckerCmd

int Check::NamedCheckNumber(const std::string &name, const DRPlan &plan) {
    const auto it = CheckerCmd::namedChecks().find(name);
    if (it == CheckerCmd::namedChecks().end()) return 0;
    return plan.GetRole() == DR_ROLE_DR_SITE ? it->second.drSite : it->second.mainSite;
}

namespace CheckerCmd {

bool PlanChecker::Run(bool isAsync) {
    // The role is read again: the plan given may predate a role change.
    DRPlan stored;
    const DRPlan &plan = PlanDB().Get(plan_.GetPlanId(), stored) ? stored : plan_;
    const int number = Check::NamedCheckNumber(name_, plan);
    std::unique_ptr<CheckerCommand> checker(CheckerCommand::CreateChecker(number, plan_));
    if (!checker) return Fail(ERR::UNKNOWN, "no check for " + name_);
    if (cacheUsed_)
        checker->EnableCacheUsed(
            Cache::PlanSiteCacheParser(Cache::PlanLocalSiteCache(plan).GetData()));
    const bool ok = checker->Run(isAsync);
    SetErr(checker->GetErrCode(), checker->GetErrMsg());
    response_ = checker->GetResponse();
    return ok;
}

}  // namespace CheckerCmd
}  // namespace KestDR
