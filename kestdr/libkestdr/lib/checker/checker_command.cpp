// Numbered checks: each number is a list of tests, run in order; the first
// that fails answers.
#include <map>

#include "kestdr/checker.h"
#include "kestdrnode/dr_node.h"
#include "plan_checks.h"

namespace KestDR {
namespace CheckerCmd {

namespace {

using namespace Check;

const std::map<int, std::vector<Test>> &numberedTests() {
    // The peer's state is asked live where the step meets it: whether it
    // still has the plan, whether it failed over, whether its copy is
    // writable too, whether it answers as the writable main site.
    static const std::map<int, std::vector<Test>> table = {
        {PLAN_EXISTED, {PLAN_ROW, PEER_HAS_PLAN}},
        {OP_NOT_RUNNING, {PLAN_ROW, OP_READY}},
        {DEMOTE, {PLAN_ROW, MAIN_ROLE, OP_READY, REPLICA_RECORD}},
        {PROMOTE, {PLAN_ROW, DR_ROLE, OP_READY, REPLICA_RECORD}},
        {MAIN_SITE_ROLE, {PLAN_ROW, MAIN_ROLE}},
        {DR_SITE_ROLE, {PLAN_ROW, DR_ROLE}},
        {REPLICA_EXISTED, {PLAN_ROW, REPLICA_RECORD}},
        {TARGET_STATUS, {PLAN_ROW, TARGET_PRESENT}},
        {HEALTHY,
         {PKG_RUNNING, PLAN_ROW, SITE_SERVICES, REPLICA_RECORD, TARGET_PRESENT, PEER_REACHABLE,
          PEER_HAS_PLAN, ONE_WRITABLE, NOT_FAILED_OVER, PEER_NOT_FAILED_OVER}},
        {CONN_STATUS, {PLAN_ROW, PEER_REACHABLE}},
        {STATUS_NOT_FAILOVER, {PLAN_ROW, NOT_FAILED_OVER, PEER_NOT_FAILED_OVER}},
        {STATUS_NOT_EXIMPORT, {PLAN_ROW, NOT_EXIMPORT}},
        {TARGET_SNAPSHOT_EXISTED, {PLAN_ROW, TARGET_PRESENT, SNAPSHOTS}},
        {TEST_EXISTED, {PLAN_ROW, TEST_PRESENT}},
        {SITE_DELETE, {PLAN_ROW, OP_READY}},
        {MS_EDIT, {PLAN_ROW, MAIN_ROLE, OP_READY}},
        {DS_EDIT, {PLAN_ROW, DR_ROLE, OP_READY}},
        {MS_EXPORT, {PLAN_ROW, MAIN_ROLE, OP_READY, REPLICA_RECORD, TARGET_PRESENT}},
        {DS_EXPORT, {PLAN_ROW, DR_ROLE, OP_READY, REPLICA_RECORD, TARGET_PRESENT}},
        {DS_IMPORT, {PLAN_ROW, DR_ROLE, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD}},
        {MS_SYNC,
         {PKG_RUNNING, PLAN_ROW, MAIN_ROLE, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD,
          TARGET_PRESENT, PEER_REACHABLE, PEER_HAS_PLAN, PEER_NOT_FAILED_OVER}},
        {DS_SYNC, {PKG_RUNNING, PLAN_ROW, DR_ROLE, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD}},
        {MS_SWITCHOVER,
         {PLAN_ROW, MAIN_ROLE, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD, TARGET_PRESENT,
          PEER_REACHABLE, PEER_HAS_PLAN, PEER_NOT_FAILED_OVER}},
        {DS_SWITCHOVER,
         {PLAN_ROW, DR_ROLE, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD, PEER_REACHABLE,
          PEER_HAS_PLAN}},
        {MS_FAILOVER, {PLAN_ROW, MAIN_ROLE, OP_READY, NOT_FAILED_OVER}},
        {DS_FAILOVER,
         {PLAN_ROW, DR_ROLE, OP_READY, NOT_TAKEN_OVER, REPLICA_RECORD, FAILOVER_SNAPSHOT,
          MAIN_SITE_GONE}},
        {MS_TEST_FAILOVER, {PLAN_ROW, MAIN_ROLE, OP_READY, PEER_REACHABLE, PEER_HAS_PLAN}},
        {DS_TEST_FAILOVER,
         {PLAN_ROW, DR_ROLE, OP_READY, TESTABLE_TARGET, REPLICA_RECORD, SNAPSHOTS}},
        {MS_CLEANUP_TEST_FAILOVER, {PLAN_ROW, MAIN_ROLE, OP_READY, PEER_REACHABLE, PEER_HAS_PLAN}},
        {DS_CLEANUP_TEST_FAILOVER, {PLAN_ROW, DR_ROLE, OP_READY, TEST_PRESENT}},
        {MS_REPROTECT,
         {PLAN_ROW, MAIN_ROLE, OP_READY, REPLICA_RECORD, PEER_REACHABLE, PEER_HAS_PLAN,
          PEER_TOOK_OVER}},
        {DS_REPROTECT,
         {PLAN_ROW, DR_ROLE, OP_READY, TOOK_OVER, REPLICA_RECORD, PEER_REACHABLE, PEER_HAS_PLAN}},
    };
    return table;
}

// Checks of this unit rather than of a plan: dispatched to a node.
const std::map<int, std::vector<Test>> &nodeTests() {
    static const std::map<int, std::vector<Test>> table = {{PKG_STATUS, {PKG_RUNNING}}};
    return table;
}

const std::vector<Test> *find(const std::map<int, std::vector<Test>> &table, int number) {
    const auto it = table.find(number);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace
}  // namespace CheckerCmd

const std::vector<Check::Test> *Check::NumberedTests(int number) {
    return CheckerCmd::find(CheckerCmd::numberedTests(), number);
}

namespace CheckerCmd {

CheckerCommand *CheckerCommand::CreateChecker(int number, const DRPlan &plan) {
    if (find(numberedTests(), number) == nullptr) return nullptr;
    CheckerCommand *checker = new CheckerCommand(number);
    checker->SetPlan(plan);
    return checker;
}

bool CheckerCommand::Run(bool /*isAsync*/) {
    const std::vector<Test> *tests = find(numberedTests(), number_);
    if (tests == nullptr) tests = find(nodeTests(), number_);
    if (tests == nullptr) return Fail(ERR::BAD_PARAMETER, "unknown check");
    return RunChecker(*tests, plan_, *this, response_, cacheUsed_ ? &siteCache_ : nullptr);
}

void CheckerCommand::EnableCacheUsed(const Cache::PlanSiteCacheParser &parser) {
    cacheUsed_ = true;
    siteCache_ = parser.GetCache();
}

DispatchableCheckerCommand *DispatchableCheckerCommand::CreateChecker(int number) {
    if (find(nodeTests(), number) == nullptr) return nullptr;
    return new DispatchableCheckerCommand(number);
}

bool DispatchableCheckerCommand::Run(bool isAsync) {
    // Node checks run where they are asked: this unit only, as no web API
    // carries them to another node.
    if (!nodeId_.empty() && nodeId_ != KestDRNode::DRNode::getLocalNodeId())
        return Fail(ERR::NOT_SUPPORTED, "node checks run on this unit only");
    return CheckerCommand::Run(isAsync);
}

}  // namespace CheckerCmd
}  // namespace KestDR
