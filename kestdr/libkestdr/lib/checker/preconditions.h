// The preconditions of the plan operations, decided over what was read of a
// plan once: which tests each operation runs for each role this unit can
// hold, and what each test answers. Nothing here reads or changes anything;
// the operations and every checker of an operation run these lists, so that
// a check answers what its operation will meet.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/plan.h"

namespace KestDR {
namespace Check {

enum Test {
    PKG_RUNNING,           // the plan database opens
    PLAN_ROW,              // the plan has a row here
    OP_READY,              // no operation of the plan runs
    MAIN_ROLE,             // this unit is the plan's main site
    DR_ROLE,               // this unit is the plan's DR site
    REPLICA_RECORD,        // the plan's replica record is the one of this unit's copy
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
    PEER_HAS_PLAN,         // the other site answers and still has the plan
    SITE_SERVICES,         // this site's services the plan needs run: its web API host and,
                           // on the DR site, its receive daemon
    PEER_NOT_FAILED_OVER,  // on the main site: the DR site answers and has not failed over
    ONE_WRITABLE,          // this unit's copy and the other site's are not both writable
    MAIN_SITE_GONE,        // the main site does not answer as the plan's writable main
                           // site (what a failover without "forced" needs)
    NOT_TAKEN_OVER,        // the plan's failover is not done here already (failed over
                           // with a writable copy)
    DATA_TARGET,           // the plan's data is served here (a share or volume plan)
    REPLICA_OWNED,         // no other plan of this unit names the plan's replica record
    COPY_READ_ONLY,        // this unit's share copy is read-only, so a return to a
                           // snapshot rolls back nothing written to it
    FAILOVER_UNDOABLE,     // the plan's failover is recorded and not committed
    TAKEN_OVER,            // the plan failed over here and its copy is writable
    PEER_OP_READY,         // the other site, where it can be asked, runs no operation of
                           // the plan
    TRANSFER_IDLE,         // no transfer of the plan's replica runs on this unit (a receive
                           // from the main site, an export or an import)
    OTHER_COPY_WRITABLE,   // this unit's copy is read-only already, or the other site's is
                           // writable: a demote here leaves a writable copy
};

// What a test is called in answers.
const char *TestName(Test test);

// The steps of a plan that an operation of the library runs, each on the
// site of the role its preconditions name.
enum class Step {
    SYNC,             // plan sync, ms sync: from the main site
    SWITCHOVER,       // plan so, ms so: from the main site
    SWITCHOVER_TAKE,  // ds so: the DR site's half of a switchover
    FAILOVER,         // on the DR site
    COMMIT_FAILOVER,  // on the DR site that failed over
    UNDO_FAILOVER,    // on the DR site that failed over
    REPROTECT,        // plan reprotect, ms reprotect: on the DR site that failed over
    REPROTECT_GIVE,   // ds reprotect: the old main site gives its role up
    FAILBACK,         // on the DR site that failed over
    TEST,             // test failover copies, on the DR site
    CLEAN_TEST,       // their clean-up, on the unit that holds them
    EXPORT,           // from the main site's share
    IMPORT,           // into the DR site's copy
    EDIT,             // the main site's sync policy
    RETENTION_EDIT,   // ds edit: the DR site's retention policy
    DELETE,           // either site
    DELETE_HALF,      // this unit's half alone, asked by the other site's delete
};

// The ordered tests of the step on a unit of that role (DR_ROLE_MAIN_SITE or
// DR_ROLE_DR_SITE; any other role reads as main site). On the role whose site
// does not run the step, the list fails at the role test, whose cause names
// the site that runs it.
const std::vector<Test> &Preconditions(Step step, int role);

// The tests of a check that names the side it asks about (an ms_ or a ds_
// check): that side's role first, then the step's tests on that side.
std::vector<Test> SideTests(Step step, int side);

// What a test found: ERR::SUCCESS, or the code of what is wrong with why.
struct Finding {
    int code = ERR::SUCCESS;
    Json::Value msg;
    Finding() = default;
    Finding(int c, const Json::Value &m = Json::Value()) : code(c), msg(m) {}
    bool ok() const { return code == ERR::SUCCESS; }
};

// What a check or an operation read of a plan, once: this unit's row and
// operation state, its copy and replica record, and the other site's
// answer. A fact not read (yet) is empty.
struct Situation {
    std::optional<Finding> pkg;  // the plan database opens
    std::optional<Finding> row;  // this unit's row (in plan when found)
    DRPlan plan;
    int role = DR_ROLE_UNKNOWN;     // this unit's role in it
    bool toLocal = false;           // both sites are this unit
    std::optional<Finding> opRead;  // the operation status was read (in op)
    PlanOPStatus op;
    std::optional<Finding> replica;    // the replica record is the one of the copy
    std::optional<Finding> owned;      // and no other plan names it
    std::optional<Finding> target;     // this unit's target exists
    std::optional<Finding> snapshots;  // and has a snapshot
    std::optional<bool> copyWritable;
    std::optional<bool> failoverRecorded;  // with committed
    bool committed = false;
    std::optional<bool> hasTests;
    std::optional<Finding> failoverSnapshot;
    std::optional<Finding> services;
    std::optional<Finding> transfer;  // no transfer of the replica runs here
    // The other site's reachability as PEER_REACHABLE asks it: its answer
    // and (from the main site) its receive daemon, or the connection cache.
    std::optional<Finding> reach;
    // The other site's answer of the plan, asked live: SUCCESS with its site
    // answer in peerAnswer, PEER_PLAN_GONE, or the call's code.
    std::optional<Finding> peer;
    Json::Value peerAnswer;
};

// The first failing test of a list, or none.
struct Verdict {
    int code = ERR::SUCCESS;
    std::string test;  // its name
    Json::Value msg;   // its cause
    bool ok() const { return code == ERR::SUCCESS; }
};

// What one test answers on the situation; every fact it needs must be read.
// step (when given) is the step the test guards, named in the role tests'
// causes.
Finding Evaluate(Test test, const Situation &situation, const std::optional<Step> &step);

// Fills the facts a test needs that were not read yet; the live reading
// lives with the checkers.
class SituationReader {
public:
    virtual ~SituationReader() = default;
    virtual void Need(Test test, Situation &situation) = 0;
};

// Runs the tests in order, reading what each needs through reader (none: the
// situation holds it all); the first that fails answers. Tests in waived are
// left out.
Verdict Decide(const std::vector<Test> &tests, Situation &situation,
               const std::optional<Step> &step, SituationReader *reader = nullptr,
               const std::vector<Test> &waived = {});

// The step's tests for the role this unit has in the plan (its row read
// first), decided.
Verdict DecideStep(Step step, Situation &situation, SituationReader *reader = nullptr,
                   const std::vector<Test> &waived = {});

}  // namespace Check
}  // namespace KestDR
