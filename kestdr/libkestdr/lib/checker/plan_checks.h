// The single tests the checkers are made of. Each answers ERR::SUCCESS or the
// code of what it found wrong, with a sentence for people in msg.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestdr/operation.h"
#include "kestdr/plan.h"

namespace KestDR {
namespace Check {

enum Test {
    PKG_RUNNING,           // the plan database opens
    PLAN_ROW,              // the plan has a row here
    OP_READY,              // no operation of the plan runs
    MAIN_ROLE,             // this unit is the plan's main site
    DR_ROLE,               // this unit is the plan's DR site
    REPLICA_RECORD,        // the plan's replica record exists here
    TARGET_PRESENT,        // this site's share or volume of the plan exists
    SNAPSHOTS,             // that target has at least one snapshot
    NOT_FAILED_OVER,       // the plan is not failed over
    NOT_EXIMPORT,          // no export or import of the plan runs
    TEST_PRESENT,          // the plan has a test failover copy
    PEER_REACHABLE,        // the other site answers over the plan's credential, and its
                           // receive daemon accepts on the plan's replica connection
    FAILED_OVER,           // the plan is failed over
    TOOK_OVER,             // this unit is the DR site that failed over, so may reprotect
    PEER_TOOK_OVER,        // the other site failed over (or is main site already), so this
                           // unit may give the main site up
    FAILOVER_SNAPSHOT,     // this unit's copy has a snapshot a failover can return it to
    TESTABLE_TARGET,       // test failover copies can be made of the plan's target type
    PEER_HAS_PLAN,         // the other site, when it answers, still has the plan
    SITE_SERVICES,         // this site's services the plan needs run: its web API host and,
                           // on the DR site, its receive daemon
    PEER_NOT_FAILED_OVER,  // on the main site: the DR site, when it answers, has not
                           // failed over
    ONE_WRITABLE,          // this unit's copy and the other site's are not both writable
    MAIN_SITE_GONE,        // the main site does not answer as the plan's writable main
                           // site (what a failover without "forced" needs)
    NOT_TAKEN_OVER,        // the plan's failover is not done here already (failed over
                           // with a writable copy)
};

// What a test is called in answers.
const char *TestName(Test test);

// Runs one test on the plan (read again from the database by PLAN_ROW).
// With site (this unit's cached site answer of the plan, see
// Cache::SiteAnswer), the tests that look at storage or the peer answer from
// the caches; the plan row and its operation state are always read live, so
// a stale cache never lets an operation start beside another.
int RunTest(Test test, DRPlan &plan, Json::Value &msg, const Json::Value *site = nullptr);

// Outcomes of tests already run on one plan, so that many checks of the
// same plan run each test once.
using TestResults = std::map<Test, std::pair<int, Json::Value>>;

// Runs the tests in order; the first failing test's code, or ERR::SUCCESS.
// failed names that test. With memo, a test found there is not run again.
int RunTests(const std::vector<Test> &tests, DRPlan &plan, std::string &failed, Json::Value &msg,
             const Json::Value *site = nullptr, TestResults *memo = nullptr);

// The tests of a numbered check (null for a number without a check).
const std::vector<Test> *NumberedTests(int number);
// The number of the check a plan checker name runs on this unit's side of
// the plan; 0 for an unknown name.
int NamedCheckNumber(const std::string &name, const DRPlan &plan);

// The tests of a numbered check run live before the operation it guards,
// but those skipped (what its parameters waive) and PEER_REACHABLE: the
// operation reaches the other site itself (whose receive daemon starts when
// asked for a receive) and says why when it cannot. True, or false with the
// failing test's code and message on op. plan needs only its id; it is read
// again.
bool RunPreconditions(int number, DRPlan &plan, DROperation &op,
                      const std::vector<Test> &skipped = {});

// Runs a checker's tests: true with {"can_do": true} as the response, else
// false with the failing test's code on op and {"test", "msg"} as its message.
bool RunChecker(const std::vector<Test> &tests, DRPlan &plan, DROperation &op,
                Json::Value &response, const Json::Value *site = nullptr);

// The sentence of a target missing on this unit.
std::string NoTargetHere(int targetType, const std::string &name);

// The live tests a site answer reports, ERR::SUCCESS or the code found.
int ReplicaRecord(const DRPlan &plan, Json::Value &msg);
int TargetPresent(const DRPlan &plan, Json::Value &msg);
int Snapshots(const DRPlan &plan, Json::Value &msg);
// Whether the receive daemon of the plan's replica connection accepts (only
// asked by the main site, which sends); ERR::SUCCESS elsewhere.
int ReceiveDaemonAccepts(const DRPlan &plan, Json::Value &msg);

}  // namespace Check
}  // namespace KestDR
