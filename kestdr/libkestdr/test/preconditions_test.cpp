// The preconditions of the plan operations as a table: for each operation
// and each role this unit can hold, what a situation read once answers
// (the failing test, its code and its cause), without units or a peer.
#include "preconditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestdr/checker.h"
#include "plan_checks.h"
#include "plan_codes.h"

namespace {

using namespace KestDR;
using namespace KestDR::Check;
using namespace PlanCodes;

// The expected causes quote these names, so the two differ: a cause that sends the user to the
// wrong site fails its case.
const char kMainNode[] = "main-node";
const char kDRNode[] = "dr-node";

// A healthy share plan as its site of that role reads it: every fact read
// and fine, the other site answering with its own role.
Situation healthy(int role) {
    // A new Situation counts its facts as not read, and the tests answer that as a failure (see
    // NothingUnaskedPasses). A fact left out below would therefore show up as the failing test in
    // cases that mean to break something else.
    Situation s;
    s.plan.SetPlanId("0b0c0d0e-1111-2222-3333-444455556666");
    s.plan.SetTargetType(DR_TARGET_SHARE);
    s.plan.SetTargetId("projects");
    s.plan.SetMainSite(kMainNode);
    s.plan.SetDRSite(kDRNode);
    s.plan.SetStatus(DR_PLAN_STATUS_NORMAL);
    // The plan names the same two sites whichever side is built. What tells the sides apart is
    // this role, the state of the own copy and the other site's answer.
    s.role = role;
    // An empty Finding is a fact that was read and is fine. A case then replaces one of them with
    // a code and a cause, and expects both to come back in the verdict.
    s.pkg = s.row = s.opRead = s.replica = s.owned = s.target = s.snapshots = Finding();
    s.failoverSnapshot = s.services = s.reach = s.peer = s.transfer = Finding();
    // The main site's copy is the writable one, and the answer below mirrors it, so a healthy pair
    // has one writable copy. For healthy(DR_ROLE_DR_SITE) this is false and the main site's
    // copy_writable is true.
    s.copyWritable = role == DR_ROLE_MAIN_SITE;
    s.failoverRecorded = false;
    s.hasTests = false;
    // The answer carries no op_status and no failover_committed, which stands for an idle site
    // without a committed failover. The cases that need these keys add them.
    s.peerAnswer["role"] = role == DR_ROLE_MAIN_SITE ? DR_ROLE_DR_SITE : DR_ROLE_MAIN_SITE;
    s.peerAnswer["status"] = DR_PLAN_STATUS_NORMAL;
    s.peerAnswer["copy_writable"] = role != DR_ROLE_MAIN_SITE;
    return s;
}

// The DR site after its failover: failed over, its copy writable, its
// failover recorded.
Situation failedOverDR() {
    // The main site's answer stays as healthy() made it: status normal, copy writable. So this is
    // a failover the main site does not know of, with both copies writable, until a case changes
    // the answer.
    Situation s = healthy(DR_ROLE_DR_SITE);
    s.plan.SetStatus(DR_PLAN_STATUS_FAILOVERED);
    // The status alone does not make a finished failover. With this set back to false, the
    // failover may run again and a failback is refused at taken_over.
    s.copyWritable = true;
    // The record is apart from the status: a plan marked as failed over without it stops a commit
    // at failover_undoable.
    s.failoverRecorded = true;
    return s;
}

// The other site out of reach: its answer and the reachability test fail
// with the sender's code.
void unreachable(Situation &s) {
    // The two findings are separate facts. A plan that is gone on the other site fails s.peer
    // alone, and a sync then stops at peer_has_plan; a site out of reach has to fail both.
    s.reach = s.peer = Finding(ERR::PEER_UNREACHABLE, "no answer");
    // The answer healthy() filled in has to go, or the site out of reach would still speak as a
    // working site with its role and its copy.
    s.peerAnswer = Json::Value();
}

// The other site answers, with an error instead of its answer of the plan
// (a refused credential, a failing web API).
void peerRefuses(Situation &s) {
    // The code is what sets this apart from unreachable(). An unforced failover goes ahead when
    // the main site gives no answer, but is refused at main_site_gone when it answers with an
    // error, because then it is still there.
    s.reach = s.peer = Finding(ERR::PEER_ERROR, "the other site refused: code 105");
    s.peerAnswer = Json::Value();
}

// The other site runs an operation of the plan.
std::function<void(Situation &)> peerRuns(DRPlanOPStatus op) {
    // The operation is captured by value, as the change runs long after this call has returned.
    // The same operation can get different codes at peer_op_ready: while the DR site fails over, a
    // sync on the main site answers kWrongState but a delete there answers kPlanBusy.
    return [op](Situation &s) { s.peerAnswer["op_status"] = static_cast<int>(op); };
}

// Meant for a situation of the main site: its own row stays normal and its own copy writable, so
// it has not been told of the failover and both copies are writable.
void peerFailedOver(Situation &s) {
    s.peerAnswer["status"] = DR_PLAN_STATUS_FAILOVERED;
    s.peerAnswer["copy_writable"] = true;
}

// The cause of a verdict may be a plain string or structured JSON. Asking a JSON object for a
// string would throw, so anything else is rendered as text, in which a piece of the cause can
// still be found.
std::string causeOf(const Verdict &v) {
    return v.msg.isString() ? v.msg.asString() : v.msg.toStyledString();
}

struct Case {
    const char *what;
    Step step;
    // A function and not a value, so that each row builds a fresh Situation when it runs and no
    // change leaks into another row.
    std::function<Situation()> situation;
    int code;
    const char *test;   // the failing test ("" for a success)
    const char *cause;  // a piece of its cause
    // Tests the step is told to leave out. The forced failovers waive MAIN_SITE_GONE; a row that
    // gives no list waives nothing.
    std::vector<Test> waived = {};
};

// A verdict names the test at which the list stopped, so the rows check the order of the tests as
// well as their answers. Moving a test within a step's list can change the expected code of a
// situation that fails more than one.
TEST(Preconditions, EachOperationAnswersWhatItMeetsOnEachRole) {
    // These are builders to be called per row, which lets them stand in the table as they are or
    // serve as the base of with().
    const auto main = [] { return healthy(DR_ROLE_MAIN_SITE); };
    const auto dr = [] { return healthy(DR_ROLE_DR_SITE); };
    // Makes a new builder that runs the base first and the change after it, so the change wins.
    // The inner lambda copies both, since it outlives the call. For example, with(main,
    // unreachable) yields a healthy main site whose DR site gives no answer.
    const auto with = [](std::function<Situation()> base, std::function<void(Situation &)> change) {
        return [base, change] {
            Situation s = base();
            change(s);
            return s;
        };
    };
    // The same fault is judged by what the step needs. With the main site out of reach, a
    // failover, an import and a delete on the DR site go ahead, while a reprotect, a failback and
    // the DR site's half of a switchover stop at peer_reachable.
    const Case cases[] = {
        {"sync on the main site", Step::SYNC, main, kOk, "", ""},
        {"sync on a DR site", Step::SYNC, dr, kWrongRole, "main_site_role",
         "the plan's main site (main-node) syncs it"},
        {"sync on the DR site that failed over", Step::SYNC, failedOverDR, kWrongRole,
         "main_site_role", "a reprotect from here makes it the main site"},
        {"sync with the DR site out of reach", Step::SYNC, with(main, unreachable),
         kPeerUnreachable, "peer_reachable", "no answer"},
        {"sync after the DR site failed over untold", Step::SYNC, with(main, peerFailedOver),
         kWrongState, "peer_not_failed_over", "the DR site failed over"},
        {"sync of a plan the DR site no longer has", Step::SYNC,
         with(main, [](Situation &s) { s.peer = Finding(ERR::PEER_PLAN_GONE, "gone there"); }),
         kPeerPlanGone, "peer_has_plan", "gone there"},
        {"sync of a LUN plan", Step::SYNC,
         with(main, [](Situation &s) { s.plan.SetTargetType(DR_TARGET_LUN); }), kNotSupported,
         "data_target", "LUN"},
        {"sync while one runs", Step::SYNC,
         with(main, [](Situation &s) { s.op = PlanOPStatus(DR_OP_SYNC); }), kPlanBusy, "op_ready",
         "sync"},
        {"switchover with the DR site out of reach", Step::SWITCHOVER, with(main, unreachable),
         kPeerUnreachable, "peer_reachable", ""},
        {"switchover on a DR site", Step::SWITCHOVER, dr, kWrongRole, "main_site_role",
         "main site (main-node) switches it over"},
        {"switchover on the DR site that failed over", Step::SWITCHOVER, failedOverDR, kWrongRole,
         "main_site_role", "reprotect"},
        {"the DR site's half of a switchover", Step::SWITCHOVER_TAKE, dr, kOk, "", ""},
        {"the DR site's half with the main site out of reach", Step::SWITCHOVER_TAKE,
         with(dr, unreachable), kPeerUnreachable, "peer_reachable", ""},
        {"failover while the main site answers as the writable main site", Step::FAILOVER, dr,
         kWrongState, "main_site_gone", "use switchover, or failover with forced"},
        {"forced failover while the main site answers",
         Step::FAILOVER,
         dr,
         kOk,
         "",
         "",
         {MAIN_SITE_GONE}},
        {"failover with the main site out of reach", Step::FAILOVER, with(dr, unreachable), kOk, "",
         ""},
        {"failover while the main site answers with an error", Step::FAILOVER,
         with(dr, peerRefuses), kWrongState, "main_site_gone", "it is there"},
        {"failover while the main site answers something unreadable", Step::FAILOVER,
         with(dr, [](Situation &s) { s.peerAnswer = Json::Value(); }), kWrongState,
         "main_site_gone", "cannot be read"},
        {"failover of a plan the main site no longer has", Step::FAILOVER,
         with(dr,
              [](Situation &s) {
                  // s.reach stays fine: the main site answers, but no longer knows the plan, so it
                  // counts as gone and the failover needs no force.
                  s.peer = Finding(ERR::PEER_PLAN_GONE, "gone there");
                  // An empty answer would be refused as one that cannot be read, as the row before
                  // shows. It is the plan-gone finding next to it that lets this one pass.
                  s.peerAnswer = Json::Value();
              }),
         kOk, "", ""},
        {"forced failover while the main site answers with an error",
         Step::FAILOVER,
         with(dr, peerRefuses),
         kOk,
         "",
         "",
         {MAIN_SITE_GONE}},
        {"failover of a main site that is failed over already", Step::FAILOVER,
         with(dr, [](Situation &s) { s.peerAnswer["status"] = DR_PLAN_STATUS_FAILOVERED; }), kOk,
         "", ""},
        {"failover on the main site", Step::FAILOVER, main, kWrongRole, "dr_site_role",
         "the plan's DR site (dr-node) fails it over"},
        {"failover done already", Step::FAILOVER, failedOverDR, kWrongState, "not_taken_over",
         "failed over already"},
        {"failover cut off half-way (read-only) goes again", Step::FAILOVER,
         with(failedOverDR,
              [](Situation &s) {
                  // Status and record say failed over, but the copy is still read-only, which
                  // marks a failover that did not finish. With the copy writable, not_taken_over
                  // would refuse it as done already.
                  s.copyWritable = false;
                  // The main site has to be out of reach here, or its healthy answer would stop
                  // the unforced failover at main_site_gone.
                  unreachable(s);
              }),
         kOk, "", ""},
        {"failover onto a copy written to", Step::FAILOVER,
         with(dr, [](Situation &s) { s.copyWritable = true; }), kWrongState, "copy_read_only",
         "roll back"},
        {"failover through a replica another plan names", Step::FAILOVER,
         with(dr, [](Situation &s) { s.owned = Finding(ERR::REPLICA_ERROR, "serves plan x"); }),
         kReplicaError, "replica_owned", "serves plan x"},
        {"failover without a snapshot to return to", Step::FAILOVER,
         with(dr,
              [](Situation &s) {
                  // The main site still answers as the writable one, which would stop this
                  // failover at main_site_gone too. Expecting failover_snapshot therefore pins
                  // that the snapshot is tested first; the two rows above do the same for the copy
                  // and the replica's owner.
                  s.failoverSnapshot = Finding(ERR::SNAPSHOT_NOT_FOUND, "none received");
              }),
         kSnapshotNotFound, "failover_snapshot", "none received"},
        {"commit of a failover", Step::COMMIT_FAILOVER, failedOverDR, kOk, "", ""},
        {"commit without a failover", Step::COMMIT_FAILOVER, dr, kWrongState, "failed_over",
         "not failed over"},
        {"commit of a failover marked without its record", Step::COMMIT_FAILOVER,
         with(dr, [](Situation &s) { s.plan.SetStatus(DR_PLAN_STATUS_FAILOVERED); }), kWrongState,
         "failover_undoable", "not failed over"},
        {"undo of a committed failover", Step::UNDO_FAILOVER,
         with(failedOverDR, [](Situation &s) { s.committed = true; }), kWrongState,
         "failover_undoable", "committed"},
        {"undo on the main site", Step::UNDO_FAILOVER, main, kWrongRole, "dr_site_role",
         "dr-node) undoes its failover"},
        {"reprotect from the site that failed over", Step::REPROTECT, failedOverDR, kOk, "", ""},
        {"reprotect with the old main site out of reach", Step::REPROTECT,
         with(failedOverDR, unreachable), kPeerUnreachable, "peer_reachable", ""},
        {"reprotect on the main site", Step::REPROTECT, main, kWrongRole, "dr_site_role",
         "the plan's DR site (dr-node) reprotects it"},
        {"reprotect of a DR site that did not fail over", Step::REPROTECT, dr, kWrongRole,
         "took_over", "not the DR site that failed over"},
        {"the old main site's half, the DR site failed over", Step::REPROTECT_GIVE,
         with(main, peerFailedOver), kOk, "", ""},
        {"the old main site's half, the DR site did not fail over", Step::REPROTECT_GIVE, main,
         kWrongRole, "peer_took_over", "did not fail over"},
        {"the old main site's half on the site that failed over", Step::REPROTECT_GIVE,
         failedOverDR, kWrongRole, "not_failed_over",
         "main site (main-node) gives the main site up in a reprotect; this unit failed over: a "
         "reprotect from here asks it"},
        {"failback with the old main site out of reach", Step::FAILBACK,
         with(failedOverDR, unreachable), kPeerUnreachable, "peer_reachable", ""},
        {"failback of a failover that did not finish", Step::FAILBACK,
         with(failedOverDR, [](Situation &s) { s.copyWritable = false; }), kWrongState,
         "taken_over", "not failed over"},
        {"failback on the main site", Step::FAILBACK, main, kWrongRole, "dr_site_role",
         "fails it back"},
        {"test copy of a volume plan", Step::TEST,
         with(dr, [](Situation &s) { s.plan.SetTargetType(DR_TARGET_VOLUME); }), kNotSupported,
         "testable_target", "shares only"},
        {"test copy on the main site", Step::TEST, main, kWrongRole, "dr_site_role",
         "makes its test failover copies"},
        {"clean-up without a test copy", Step::CLEAN_TEST, dr, kTargetNotFound, "test_present",
         "no test failover copy"},
        // A switchover since the test made the unit that holds the copy the
        // main site: it still cleans them, the other site has none to clean.
        {"clean-up of a test copy on the unit that became main site", Step::CLEAN_TEST,
         with(main, [](Situation &s) { s.hasTests = true; }), kOk, "", ""},
        {"clean-up on the main site that holds no test copy", Step::CLEAN_TEST, main,
         kTargetNotFound, "test_present", "cleaned up there"},
        {"export on a DR site", Step::EXPORT, dr, kWrongRole, "main_site_role", "exports it"},
        {"import on the main site", Step::IMPORT, main, kWrongRole, "dr_site_role",
         "imports into its copy"},
        {"import on the DR site that failed over", Step::IMPORT, failedOverDR, kWrongState,
         "not_failed_over", "reprotect from here"},
        {"import while a transfer of the replica runs", Step::IMPORT,
         with(dr,
              [](Situation &s) {
                  // s.op stays idle, so op_ready does not catch this. A transfer found on the
                  // replica has its own test, and both answer kPlanBusy.
                  s.transfer = Finding(ERR::PLAN_BUSY, "a transfer of the plan's replica runs");
              }),
         kPlanBusy, "transfer_idle", "transfer"},
        {"export on the main site", Step::EXPORT, main, kOk, "", ""},
        {"export with the DR site out of reach", Step::EXPORT, with(main, unreachable),
         kPeerUnreachable, "peer_has_plan", "no answer"},
        {"export after the DR site failed over untold", Step::EXPORT, with(main, peerFailedOver),
         kWrongState, "peer_not_failed_over", "the DR site failed over"},
        {"edit of the sync policy on a DR site", Step::EDIT, dr, kWrongRole, "main_site_role",
         "keeps its sync policy"},
        {"edit while a sync runs", Step::EDIT,
         with(main, [](Situation &s) { s.op = PlanOPStatus(DR_OP_SYNC); }), kPlanBusy, "op_ready",
         ""},
        {"edit of the retention policy on the main site", Step::RETENTION_EDIT, main, kWrongRole,
         "dr_site_role", "keeps its retention policy"},
        {"delete on the DR site, the main site out of reach", Step::DELETE, with(dr, unreachable),
         kOk, "", ""},
        {"delete on the DR site while the main site syncs", Step::DELETE,
         with(dr, peerRuns(DR_OP_SYNC)), kPlanBusy, "peer_op_ready", "sync"},
        {"delete on the main site while the DR site fails over", Step::DELETE,
         with(main, peerRuns(DR_OP_FAILOVER)), kPlanBusy, "peer_op_ready", "dr-node"},
        {"delete while the other site answers with an error", Step::DELETE, with(dr, peerRefuses),
         kPeerError, "peer_op_ready", "code 105"},
        {"delete of a plan the other site no longer has", Step::DELETE,
         with(dr, [](Situation &s) { s.peer = Finding(ERR::PEER_PLAN_GONE, "gone there"); }), kOk,
         "", ""},
        {"delete on the DR site while it tests", Step::DELETE,
         with(dr, [](Situation &s) { s.op = PlanOPStatus(DR_OP_TESTFAILOVER); }), kPlanBusy,
         "op_ready", ""},
        // A transfer of the plan on one site meets the other's: each waits
        // while the other site runs an operation of the plan.
        {"sync while the DR site imports", Step::SYNC, with(main, peerRuns(DR_OP_IMPORT)),
         kPlanBusy, "peer_op_ready", "DR site (dr-node) runs an operation of the plan: import"},
        {"switchover while the DR site imports", Step::SWITCHOVER,
         with(main, peerRuns(DR_OP_IMPORT)), kPlanBusy, "peer_op_ready", "import"},
        {"export while the DR site imports", Step::EXPORT, with(main, peerRuns(DR_OP_IMPORT)),
         kPlanBusy, "peer_op_ready", "import"},
        {"reprotect while the old main site exports", Step::REPROTECT,
         with(failedOverDR, peerRuns(DR_OP_EXPORT)), kPlanBusy, "peer_op_ready", "export"},
        {"failback while the old main site exports", Step::FAILBACK,
         with(failedOverDR, peerRuns(DR_OP_EXPORT)), kPlanBusy, "peer_op_ready", "export"},
        {"sync while the DR site fails over", Step::SYNC, with(main, peerRuns(DR_OP_FAILOVER)),
         kWrongState, "peer_op_ready", "DR site (dr-node) is failing over"},
        {"import while the main site syncs", Step::IMPORT, with(dr, peerRuns(DR_OP_SYNC)),
         kPlanBusy, "peer_op_ready", "main site (main-node) runs an operation of the plan: sync"},
        {"import with the main site out of reach", Step::IMPORT, with(dr, unreachable), kOk, "",
         ""},
        {"import while the main site answers with an error", Step::IMPORT, with(dr, peerRefuses),
         kPeerError, "peer_op_ready", "code 105"},
        {"the DR site's half, asked by the main site's delete", Step::DELETE_HALF,
         with(dr, peerRuns(DR_OP_DELETE)), kOk, "", ""},
        {"the DR site's half while it imports", Step::DELETE_HALF,
         with(dr, [](Situation &s) { s.op = PlanOPStatus(DR_OP_IMPORT); }), kPlanBusy, "op_ready",
         "import"},
        {"any step of a plan without a row", Step::SWITCHOVER,
         with(main, [](Situation &s) { s.row = Finding(ERR::PLAN_NOT_FOUND, "no plan x"); }),
         kPlanNotFound, "plan_row", "no plan x"},
    };
    for (const Case &c : cases) {
        Situation s = c.situation();
        // No reader is passed, because the situation is complete already and nothing has to be
        // read on the way.
        const Verdict v = DecideStep(c.step, s, nullptr, c.waived);
        // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it. The cause
        // is printed along, as it tells which test answered instead.
        EXPECT_EQ(v.code, c.code) << c.what << ": " << causeOf(v);
        EXPECT_EQ(v.test, c.test) << c.what;
        EXPECT_NE(causeOf(v).find(c.cause), std::string::npos) << c.what << ": " << causeOf(v);
    }
}

// A promote or demote never leaves two writable copies or none: a promote
// on the DR site waits for the main site to be gone, by the test an
// unforced failover runs; a demote of the main site's copy for the other
// copy to be writable.
TEST(Preconditions, PromoteAndDemoteLeaveOneWritableCopy) {
    // Ask takes its reader by reference, so unlike DecideStep above it cannot be given a null
    // pointer. This one reads nothing, as the situations are filled beforehand.
    struct Reads : SituationReader {
        void Need(Check::Test, Situation &) override {}
    } reader;
    // Changes the copy and nothing else: the DR site still answers with its normal status, so a
    // demote has to go by copy_writable and not by a recorded failover.
    const auto drCopyWritable = [](Situation &s) { s.peerAnswer["copy_writable"] = true; };
    const struct {
        const char *what;
        // The number of a checker command, which is turned into its question below.
        int check;
        int role;
        // Applied to healthy(role); a row that tests the healthy pair itself gives an empty
        // function.
        std::function<void(Situation &)> change;
        int code;
        const char *test;
        const char *cause;
    } cases[] = {
        {"promote while the main site answers as main site", CheckerCmd::PROMOTE, DR_ROLE_DR_SITE,
         [](Situation &) {}, kWrongState, "main_site_gone", "the main site is reachable"},
        {"promote while the main site answers an error", CheckerCmd::PROMOTE, DR_ROLE_DR_SITE,
         peerRefuses, kWrongState, "main_site_gone", "code 105"},
        {"promote with the main site out of reach", CheckerCmd::PROMOTE, DR_ROLE_DR_SITE,
         unreachable, kOk, "", ""},
        {"promote on the main site", CheckerCmd::PROMOTE, DR_ROLE_MAIN_SITE, [](Situation &) {},
         kWrongRole, "dr_site_role", ""},
        {"demote while the DR site's copy is read-only", CheckerCmd::DEMOTE, DR_ROLE_MAIN_SITE,
         [](Situation &) {}, kWrongState, "other_copy_writable",
         "DR site (dr-node) holds its copy read-only"},
        {"demote once the DR site's copy is writable", CheckerCmd::DEMOTE, DR_ROLE_MAIN_SITE,
         drCopyWritable, kOk, "", ""},
        {"demote with the DR site out of reach", CheckerCmd::DEMOTE, DR_ROLE_MAIN_SITE, unreachable,
         kPeerUnreachable, "other_copy_writable", "no answer"},
        {"demote of a copy read-only already", CheckerCmd::DEMOTE, DR_ROLE_MAIN_SITE,
         [](Situation &s) {
             // Demoting a copy that is read-only already takes no writable copy away. It passes
             // even with the DR site out of reach, where the row above, with a writable copy,
             // answers kPeerUnreachable.
             s.copyWritable = false;
             unreachable(s);
         },
         kOk, "", ""},
    };
    for (const auto &c : cases) {
        Situation s = healthy(c.role);
        c.change(s);
        // The result is dereferenced at once, so each check number in the table must be one that
        // NumberedQuestion knows.
        const Verdict v = Ask(*NumberedQuestion(c.check), s, reader);
        EXPECT_EQ(v.code, c.code) << c.what << ": " << causeOf(v);
        EXPECT_EQ(v.test, c.test) << c.what;
        EXPECT_NE(causeOf(v).find(c.cause), std::string::npos) << c.what << ": " << causeOf(v);
    }
}

// The causes of a failed over plan offer to undo the failover only while it
// can be undone: not once it was committed, here or on the other site.
TEST(Preconditions, CausesOfACommittedFailoverOfferNoUndo) {
    // A commit is known from two places: the unit's own field when it failed over itself, and the
    // other site's answer when that one did. The rows pair each view with the place that counts
    // for it.
    const auto committedHere = [](Situation &s) { s.committed = true; };
    const auto committedThere = [](Situation &s) { s.peerAnswer["failover_committed"] = true; };
    const auto none = [](Situation &) {};
    // Here the main site learns of the failover from the DR site's answer, while its own row is
    // still normal.
    const auto mainSeesFailover = [] {
        Situation s = healthy(DR_ROLE_MAIN_SITE);
        peerFailedOver(s);
        return s;
    };
    // The reverse of the one above: the main site's own row says failed over, and the DR site's
    // answer keeps its normal status.
    const auto mainFailedOverRow = [] {
        Situation s = healthy(DR_ROLE_MAIN_SITE);
        s.plan.SetStatus(DR_PLAN_STATUS_FAILOVERED);
        return s;
    };
    // healthy() already answers a writable main copy to a DR site. It is set again so that the
    // ONE_WRITABLE rows do not depend on that default.
    const auto drBothWritable = [] {
        Situation s = failedOverDR();
        s.peerAnswer["copy_writable"] = true;
        return s;
    };
    const struct {
        const char *what;
        Check::Test test;
        std::function<Situation()> situation;
        std::function<void(Situation &)> change;
        // Whether the cause speaks of an undo. A reprotect is expected in the cause either way,
        // since it stays open after a commit.
        bool offersUndo;
    } cases[] = {
        {"this unit failed over", NOT_FAILED_OVER, failedOverDR, none, true},
        {"this unit failed over, committed", NOT_FAILED_OVER, failedOverDR, committedHere, false},
        {"the DR site failed over as this row says", NOT_FAILED_OVER, mainFailedOverRow, none,
         true},
        {"the DR site failed over and committed", NOT_FAILED_OVER, mainFailedOverRow,
         committedThere, false},
        {"the DR site failed over untold", PEER_NOT_FAILED_OVER, mainSeesFailover, none, true},
        {"the DR site failed over untold, committed", PEER_NOT_FAILED_OVER, mainSeesFailover,
         committedThere, false},
        {"both writable, seen from the main site", ONE_WRITABLE, mainSeesFailover, none, true},
        {"both writable, committed, seen from the main site", ONE_WRITABLE, mainSeesFailover,
         committedThere, false},
        {"both writable, seen from the DR site", ONE_WRITABLE, drBothWritable, none, true},
        {"both writable, committed here", ONE_WRITABLE, drBothWritable, committedHere, false},
    };
    for (const auto &c : cases) {
        Situation s = c.situation();
        c.change(s);
        // Runs the one test on its own and not a step's list, so no earlier test can answer in its
        // place.
        const Finding found = Evaluate(c.test, s, std::nullopt);
        // ASSERT ends the test here, because the lines below search the cause of a failure and a
        // finding with another code has none that fits.
        ASSERT_EQ(found.code, kWrongState) << c.what;
        const std::string cause = found.msg.asString();
        EXPECT_NE(cause.find("reprotect"), std::string::npos) << c.what << ": " << cause;
        // Comparing the two booleans checks both directions: a missing offer fails a row that can
        // be undone, and an offer fails a row that was committed, where find returns npos and the
        // left side is false.
        EXPECT_EQ(cause.find("undo") != std::string::npos, c.offersUndo) << c.what << ": " << cause;
    }
}

// On the site that does not run a step, its list fails at the role test
// whatever else is wrong, with the code the step answers there.
TEST(Preconditions, TheOtherSiteRefusesAtTheRoleTestFirst) {
    // Each step and the role of the site that runs it.
    const struct {
        Step step;
        int runsOn;
    } steps[] = {
        {Step::SYNC, DR_ROLE_MAIN_SITE},
        {Step::SWITCHOVER, DR_ROLE_MAIN_SITE},
        {Step::SWITCHOVER_TAKE, DR_ROLE_DR_SITE},
        {Step::FAILOVER, DR_ROLE_DR_SITE},
        {Step::COMMIT_FAILOVER, DR_ROLE_DR_SITE},
        {Step::UNDO_FAILOVER, DR_ROLE_DR_SITE},
        {Step::REPROTECT, DR_ROLE_DR_SITE},
        {Step::FAILBACK, DR_ROLE_DR_SITE},
        {Step::TEST, DR_ROLE_DR_SITE},
        {Step::EXPORT, DR_ROLE_MAIN_SITE},
        {Step::IMPORT, DR_ROLE_DR_SITE},
        {Step::EDIT, DR_ROLE_MAIN_SITE},
        {Step::RETENTION_EDIT, DR_ROLE_DR_SITE},
    };
    for (const auto &entry : steps) {
        const Step step = entry.step;
        const bool runsOnMain = entry.runsOn == DR_ROLE_MAIN_SITE;
        // The site that does not run the step. SYNC runs on the main site, so it is asked on a
        // healthy DR site and has to answer main_site_role with main-node in its cause.
        Situation elsewhere = healthy(runsOnMain ? DR_ROLE_DR_SITE : DR_ROLE_MAIN_SITE);
        // From here on three more things are wrong besides the role: the other site, a running
        // operation and the replica. If one of their tests came before the role test, its code
        // (kPeerUnreachable, kPlanBusy or kReplicaError) would show instead of kWrongRole.
        unreachable(elsewhere);
        elsewhere.op = PlanOPStatus(DR_OP_SYNC);
        elsewhere.replica = Finding(ERR::REPLICA_ERROR, "no record");
        const Verdict v = DecideStep(step, elsewhere);
        EXPECT_EQ(v.code, kWrongRole) << static_cast<int>(step) << ": " << causeOf(v);
        EXPECT_EQ(v.test, runsOnMain ? "main_site_role" : "dr_site_role") << static_cast<int>(step);
        // The cause has to name the node that can run the step, so the user knows where to go.
        EXPECT_NE(causeOf(v).find(runsOnMain ? kMainNode : kDRNode), std::string::npos)
            << static_cast<int>(step) << ": " << causeOf(v);
    }
}

// An ms_ or ds_ check asks the step on the side it names: on the other side
// it fails at that side's role test; on its side it answers as the step does
// there.
TEST(Preconditions, SideChecksAskTheStepOnTheirSide) {
    // The side a check names and the role the unit holds vary independently. ds_sync fails on both
    // sites, but at different tests: on the main site at dr_site_role, as the side is wrong, and
    // on the DR site at main_site_role, the sync's own role test.
    struct SideCase {
        const char *what;
        Step step;
        int side;
        int role;
        int code;
        const char *test;
        const char *cause;
    } cases[] = {
        {"ms_sync on the main site", Step::SYNC, DR_ROLE_MAIN_SITE, DR_ROLE_MAIN_SITE, kOk, "", ""},
        {"ms_sync on a DR site", Step::SYNC, DR_ROLE_MAIN_SITE, DR_ROLE_DR_SITE, kWrongRole,
         "main_site_role", "main site (main-node) syncs it"},
        {"ds_sync on a DR site", Step::SYNC, DR_ROLE_DR_SITE, DR_ROLE_DR_SITE, kWrongRole,
         "main_site_role", "main site (main-node) syncs it"},
        {"ds_sync on the main site", Step::SYNC, DR_ROLE_DR_SITE, DR_ROLE_MAIN_SITE, kWrongRole,
         "dr_site_role", "not the plan's DR site"},
        {"ms_failover on the main site", Step::FAILOVER, DR_ROLE_MAIN_SITE, DR_ROLE_MAIN_SITE,
         kWrongRole, "dr_site_role", "DR site (dr-node) fails it over"},
        {"ms_failover on a DR site", Step::FAILOVER, DR_ROLE_MAIN_SITE, DR_ROLE_DR_SITE, kWrongRole,
         "main_site_role", "not the plan's main site"},
        {"ms_reprotect on the main site", Step::REPROTECT_GIVE, DR_ROLE_MAIN_SITE,
         DR_ROLE_MAIN_SITE, kWrongRole, "peer_took_over", "did not fail over"},
        {"ms_reprotect on a DR site", Step::REPROTECT_GIVE, DR_ROLE_MAIN_SITE, DR_ROLE_DR_SITE,
         kWrongRole, "main_site_role", "not the plan's main site"},
    };
    for (const SideCase &c : cases) {
        Situation s = healthy(c.role);
        // SideTests puts the role test of the named side together with the step's tests, and
        // Decide runs that list. DecideStep could not be used, as it takes a step and no side.
        const Verdict v = Decide(SideTests(c.step, c.side), s, c.step);
        EXPECT_EQ(v.code, c.code) << c.what << ": " << causeOf(v);
        EXPECT_EQ(v.test, c.test) << c.what;
        EXPECT_NE(causeOf(v).find(c.cause), std::string::npos) << c.what << ": " << causeOf(v);
    }
}

// A test whose answer depends on the other site never passes while that site
// cannot be asked, and a fact nobody read never passes for found.
TEST(Preconditions, NothingUnaskedPasses) {
    // The exact code matters. A healthy DR site makes PEER_TOOK_OVER fail with kWrongRole, but a
    // site that was not heard must not be reported as one that did not fail over.
    for (Check::Test test : {PEER_HAS_PLAN, PEER_NOT_FAILED_OVER, PEER_TOOK_OVER, PEER_REACHABLE}) {
        Situation s = healthy(DR_ROLE_MAIN_SITE);
        unreachable(s);
        EXPECT_EQ(Evaluate(test, s, std::nullopt).code, kPeerUnreachable) << TestName(test);
    }
    // Both copies writable cannot be ruled out without the other site.
    Situation writable = healthy(DR_ROLE_DR_SITE);
    // With this copy writable, the answer hangs on the state of the other copy, which nobody can
    // tell here.
    writable.copyWritable = true;
    unreachable(writable);
    EXPECT_EQ(Evaluate(ONE_WRITABLE, writable, std::nullopt).code, kPeerUnreachable);

    // Nothing is filled in but the role, the two sites and the row. What fails below thus fails
    // for a fact that was not read, and not for a missing plan.
    Situation unread;
    unread.role = DR_ROLE_MAIN_SITE;
    unread.plan.SetMainSite(kMainNode);
    unread.plan.SetDRSite(kDRNode);
    unread.row = Finding();
    // The code is left open, as long as it is not kOk. The list includes tests that want something
    // absent, such as COPY_READ_ONLY and TRANSFER_IDLE: an unread fact must not pass there just
    // because its default looks like "no".
    for (Check::Test test :
         {REPLICA_RECORD, TARGET_PRESENT, PEER_HAS_PLAN, PEER_REACHABLE, OP_READY,
          FAILOVER_SNAPSHOT, COPY_READ_ONLY, NOT_TAKEN_OVER, TAKEN_OVER, ONE_WRITABLE,
          TRANSFER_IDLE, PEER_OP_READY, MAIN_SITE_GONE, OTHER_COPY_WRITABLE})
        EXPECT_NE(Evaluate(test, unread, std::nullopt).code, kOk) << TestName(test);
}

// What a reader reads, and when: facts only as a test of the list needs
// them, so that a check stops before it asks the other site when an earlier
// test fails here.
TEST(Preconditions, FactsAreReadOnlyAsTheTestsNeedThem) {
    // Notes each test it is asked to read for, in order, so the test can see how far the list got.
    struct Counting : SituationReader {
        std::vector<Check::Test> asked;
        Situation source = healthy(DR_ROLE_MAIN_SITE);
        void Need(Check::Test test, Situation &s) override {
            asked.push_back(test);
            // The first call copies the whole source in, and from then on the row is set and later
            // calls leave the situation alone. The record of calls, not the facts, shows what was
            // needed.
            if (!s.row) s = source;
        }
    } reader;
    // A running export makes OP_READY fail on this unit, before the other site matters.
    reader.source.op = PlanOPStatus(DR_OP_EXPORT);
    // Starts without any fact, so whatever the tests see has come through the reader.
    Situation s;
    const Verdict v = DecideStep(Step::SYNC, s, &reader);
    EXPECT_EQ(v.code, kPlanBusy);
    // The source's other site is healthy, so the verdict alone would not show that it was asked in
    // vain; the count does. Testing the other site before op_ready would fail here.
    EXPECT_EQ(std::count(reader.asked.begin(), reader.asked.end(), PEER_REACHABLE), 0);
    EXPECT_EQ(std::count(reader.asked.begin(), reader.asked.end(), OP_READY), 1);
}

}  // namespace
