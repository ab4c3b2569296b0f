#include "preconditions.h"

#include <algorithm>
#include <functional>
#include <map>

namespace KestDR {
namespace Check {

namespace {

// Where a step runs: the role whose site starts it (0: either).
struct StepRow {
    int runsOn;
    const char *verb;  // what that site does, for the causes that name it
    std::vector<Test> onMain;
    std::vector<Test> onDR;
};

constexpr int kMain = DR_ROLE_MAIN_SITE;
constexpr int kDR = DR_ROLE_DR_SITE;
constexpr int kEither = 0;

// On the site that does not run a step, its list ends at the role test.
const std::map<Step, StepRow> &table() {
    static const std::map<Step, StepRow> rows = {
        {Step::SYNC,
         {kMain,
          "syncs it",
          {PKG_RUNNING, PLAN_ROW, MAIN_ROLE, DATA_TARGET, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD,
           TARGET_PRESENT, PEER_REACHABLE, PEER_HAS_PLAN, PEER_NOT_FAILED_OVER, PEER_OP_READY},
          {PKG_RUNNING, PLAN_ROW, MAIN_ROLE}}},
        {Step::SWITCHOVER,
         {kMain,
          "switches it over",
          {PLAN_ROW, MAIN_ROLE, DATA_TARGET, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD,
           TARGET_PRESENT, PEER_REACHABLE, PEER_HAS_PLAN, PEER_NOT_FAILED_OVER, PEER_OP_READY},
          {PLAN_ROW, MAIN_ROLE}}},
        {Step::SWITCHOVER_TAKE,
         {kDR,
          "takes the main site over at the end of a switchover",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD,
           PEER_REACHABLE, PEER_HAS_PLAN}}},
        {Step::FAILOVER,
         {kDR,
          "fails it over",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, NOT_TAKEN_OVER, REPLICA_RECORD, REPLICA_OWNED,
           COPY_READ_ONLY, FAILOVER_SNAPSHOT, MAIN_SITE_GONE}}},
        {Step::COMMIT_FAILOVER,
         {kDR,
          "commits its failover",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, FAILED_OVER, FAILOVER_UNDOABLE}}},
        {Step::UNDO_FAILOVER,
         {kDR,
          "undoes its failover",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, FAILED_OVER, FAILOVER_UNDOABLE,
           REPLICA_RECORD}}},
        {Step::REPROTECT,
         {kDR,
          "reprotects it once it failed over",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, TOOK_OVER, REPLICA_RECORD, PEER_REACHABLE,
           PEER_HAS_PLAN, PEER_OP_READY}}},
        // The old main site's half; run again on a half already swapped,
        // only its copy's demote is left.
        {Step::REPROTECT_GIVE,
         {kEither,
          "gives the main site up in a reprotect",
          {PLAN_ROW, DATA_TARGET, OP_READY, REPLICA_RECORD, PEER_REACHABLE, PEER_HAS_PLAN,
           PEER_TOOK_OVER},
          {PLAN_ROW, DATA_TARGET, NOT_FAILED_OVER, REPLICA_RECORD, PEER_REACHABLE, PEER_HAS_PLAN,
           PEER_TOOK_OVER}}},
        {Step::FAILBACK,
         {kDR,
          "fails it back once it failed over",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, TAKEN_OVER, REPLICA_RECORD, PEER_REACHABLE,
           PEER_HAS_PLAN, PEER_OP_READY}}},
        {Step::TEST,
         {kDR,
          "makes its test failover copies",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, TESTABLE_TARGET, REPLICA_RECORD, SNAPSHOTS}}},
        // The copies stay on the unit that made them, whatever role a
        // switchover gave it since: that unit cleans them up.
        {Step::CLEAN_TEST,
         {kEither,
          "cleans its test failover copies up",
          {PLAN_ROW, OP_READY, TEST_PRESENT},
          {PLAN_ROW, OP_READY, TEST_PRESENT}}},
        {Step::EXPORT,
         {kMain,
          "exports it",
          {PLAN_ROW, MAIN_ROLE, DATA_TARGET, OP_READY, REPLICA_RECORD, TARGET_PRESENT,
           PEER_HAS_PLAN, PEER_NOT_FAILED_OVER, PEER_OP_READY},
          {PLAN_ROW, MAIN_ROLE}}},
        {Step::IMPORT,
         {kDR,
          "imports into its copy",
          {PLAN_ROW, DR_ROLE},
          {PLAN_ROW, DR_ROLE, DATA_TARGET, OP_READY, NOT_FAILED_OVER, REPLICA_RECORD, TRANSFER_IDLE,
           PEER_OP_READY}}},
        {Step::EDIT,
         {kMain,
          "keeps its sync policy (the DR site's is its retention policy, ds edit)",
          {PLAN_ROW, MAIN_ROLE, OP_READY},
          {PLAN_ROW, MAIN_ROLE}}},
        {Step::RETENTION_EDIT,
         {kDR, "keeps its retention policy", {PLAN_ROW, DR_ROLE}, {PLAN_ROW, DR_ROLE, OP_READY}}},
        {Step::DELETE,
         {kEither,
          "deletes its half",
          {PLAN_ROW, OP_READY, PEER_OP_READY},
          {PLAN_ROW, OP_READY, PEER_OP_READY}}},
        // Asked by the other site's delete, which holds the plan's operation
        // there itself: only this site's own is tested.
        {Step::DELETE_HALF,
         {kEither, "deletes its half", {PLAN_ROW, OP_READY}, {PLAN_ROW, OP_READY}}},
    };
    return rows;
}

const StepRow &rowOf(Step step) { return table().at(step); }

std::string siteName(const DRPlan &plan, int role) {
    return role == kMain ? "main site (" + plan.GetMainSiteId() + ")"
                         : "DR site (" + plan.GetDRSiteId() + ")";
}

Finding fail(int code, const Json::Value &why) { return Finding(code, why); }

// A fact the reader left unread answers as unknown rather than as found.
Finding known(const std::optional<Finding> &fact) {
    return fact ? *fact : fail(ERR::UNKNOWN, "not read");
}

// The role test names the site that runs the step when this unit is not it.
Finding role(const Situation &s, int wanted, const std::optional<Step> &step) {
    const DRPlan &plan = s.plan;
    if (s.role == wanted) return Finding();
    const bool runsThere = step && rowOf(*step).runsOn == wanted;
    const std::string here = s.role == kMain ? "main site" : "DR site";
    // A DR site that failed over holds the writable copy, yet the main
    // site's steps are not its own until a reprotect makes it main site.
    if (wanted == kMain && s.role == kDR && plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED)
        return fail(ERR::WRONG_ROLE,
                    std::string("this unit failed over and is still the plan's DR site: a "
                                "reprotect from here makes it the main site") +
                        (runsThere ? std::string(", which ") + rowOf(*step).verb : std::string()));
    if (runsThere)
        return fail(ERR::WRONG_ROLE, "the plan's " + siteName(plan, wanted) + " " +
                                         rowOf(*step).verb + "; this unit is its " + here);
    return fail(ERR::WRONG_ROLE, std::string("this unit is not the plan's ") +
                                     (wanted == kMain ? "main site" : "DR site"));
}

// Whether the failover can still be undone: this unit's own, as its record
// says; the other site's, unless its answer says it was committed.
bool undoable(const Situation &s, bool here) {
    if (here) return !(s.failoverRecorded.value_or(false) && s.committed);
    return !(s.peerAnswer.isObject() && s.peerAnswer["failover_committed"].isBool() &&
             s.peerAnswer["failover_committed"].asBool());
}

// The undo offered beside a reprotect, while the failover can be undone.
std::string orUndo(const Situation &s, bool here, const std::string &where) {
    return undoable(s, here) ? ", or undo the failover" + where : "";
}

Finding notFailedOver(const Situation &s) {
    if (s.plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED) return Finding();
    return fail(ERR::WRONG_STATE,
                s.role == kMain
                    ? "the DR site failed over: reprotect from there" + orUndo(s, false, " there")
                    : "this unit failed over: reprotect from here" + orUndo(s, true, " here"));
}

Finding opReady(const Situation &s, bool onlyTransfers) {
    if (!known(s.opRead).ok()) return known(s.opRead);
    const bool busy = onlyTransfers ? (s.op.IsExport() || s.op.IsImport()) : !s.op.IsReady();
    return busy ? fail(ERR::PLAN_BUSY, "running: " + s.op.ToStr()) : Finding();
}

// The old main site's half of a reprotect is not the half of the site that
// failed over: there it belongs to the other site, which this unit's own
// reprotect asks.
Finding notTookOverToGive(const Situation &s) {
    if (s.role != kDR || s.plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED) return Finding();
    return fail(ERR::WRONG_ROLE, "the plan's " + siteName(s.plan, kMain) + " " +
                                     rowOf(Step::REPROTECT_GIVE).verb +
                                     "; this unit failed over: a reprotect from here asks it");
}

// The other site's answer, when it gave one; a site that could not be asked
// answers the call's code (a site without the plan has no answer either).
const Json::Value *peerAnswer(const Situation &s, Finding &failed) {
    if (!known(s.peer).ok()) {
        failed = known(s.peer);
        return nullptr;
    }
    if (!s.peerAnswer.isObject()) {
        failed = fail(ERR::PEER_ERROR, "the other site's answer of the plan cannot be read");
        return nullptr;
    }
    return &s.peerAnswer;
}

int answerInt(const Json::Value &answer, const char *name) {
    return answer[name].isInt() ? answer[name].asInt() : 0;
}

Finding peerHasPlan(const Situation &s) {
    if (s.toLocal) return Finding();
    return known(s.peer);
}

Finding peerNotFailedOver(const Situation &s) {
    if (s.toLocal || s.role != kMain) return Finding();
    // A site without the plan did not fail over (PEER_HAS_PLAN says it is gone).
    if (known(s.peer).code == ERR::PEER_PLAN_GONE) return Finding();
    Finding failed;
    const Json::Value *answer = peerAnswer(s, failed);
    if (answer == nullptr) return failed;
    if (answerInt(*answer, "role") == kDR &&
        answerInt(*answer, "status") == DR_PLAN_STATUS_FAILOVERED)
        return fail(ERR::WRONG_STATE,
                    "the DR site failed over: its copy is writable; reprotect from there" +
                        orUndo(s, false, " there"));
    return Finding();
}

// Both copies writable: a failover that left the main site's copy writable
// (forced, or while the main site was out of reach).
Finding oneWritable(const Situation &s) {
    if (s.toLocal || !*s.copyWritable) return Finding();
    if (known(s.peer).code == ERR::PEER_PLAN_GONE) return Finding();
    Finding failed;
    const Json::Value *answer = peerAnswer(s, failed);
    if (answer == nullptr) return failed;
    if (!(*answer)["copy_writable"].isBool() || !(*answer)["copy_writable"].asBool())
        return Finding();
    return fail(ERR::WRONG_STATE,
                s.role == kMain
                    ? "both copies are writable: the DR site failed over; reprotect from there "
                      "(what this copy holds is kept as a snapshot)" +
                          orUndo(s, false, " there")
                    : "both copies are writable: the main site's copy stayed writable through "
                      "this unit's failover; reprotect from here (what the main site holds is "
                      "kept there as a snapshot)" +
                          orUndo(s, true, ""));
}

// What a peer's error says in words: its cause, else its text.
std::string said(const Json::Value &msg) {
    if (msg.isString()) return msg.asString();
    if (msg.isObject() && msg["cause"].isString()) return msg["cause"].asString();
    return "an error";
}

const std::string kUseSwitchover = "use switchover, or failover with forced";

// A failover without "forced" waits while the main site answers as the
// plan's writable main site: both sides would be writable. Only a main site
// that cannot be reached is away (or one that answers without the plan); one
// that answers anything else, an error or a refused credential, is there.
Finding mainSiteGone(const Situation &s) {
    const Finding asked = known(s.peer);
    if (asked.code == ERR::PEER_UNREACHABLE || asked.code == ERR::PEER_PLAN_GONE) return Finding();
    if (!s.peer) return asked;
    const std::string main = siteName(s.plan, kMain);
    if (!asked.ok())
        return fail(ERR::WRONG_STATE, "the " + main + " answers (" + said(asked.msg) +
                                          "): it is there; " + kUseSwitchover);
    if (!s.peerAnswer.isObject())
        return fail(ERR::WRONG_STATE, "the " + main +
                                          " answers, but its answer of the plan cannot be read: "
                                          "it is there; " +
                                          kUseSwitchover);
    if (answerInt(s.peerAnswer, "role") == kMain &&
        answerInt(s.peerAnswer, "status") != DR_PLAN_STATUS_FAILOVERED)
        return fail(ERR::WRONG_STATE, "the main site is reachable; " + kUseSwitchover);
    return Finding();
}

// The other site's running operation, where it can be asked: a site out of
// reach (or without the plan) cannot hold this one back, so that a site may
// drop its half in an outage; one that answers anything else must say it
// runs nothing.
Finding peerOpReady(const Situation &s, const std::optional<Step> &step) {
    if (s.toLocal) return Finding();
    const Finding asked = known(s.peer);
    if (asked.code == ERR::PEER_UNREACHABLE || asked.code == ERR::PEER_PLAN_GONE) return Finding();
    Finding failed;
    const Json::Value *answer = peerAnswer(s, failed);
    if (answer == nullptr) return failed;
    const PlanOPStatus op(answerInt(*answer, "op_status"));
    if (op.IsReady()) return Finding();
    // What the main site sends meets a failover under way as it meets one
    // done: refused in the state it leaves.
    const bool sends = step == Step::SYNC || step == Step::SWITCHOVER || step == Step::EXPORT;
    if (sends && s.role == kMain && op.IsFailover())
        return fail(ERR::WRONG_STATE, "the plan's " + siteName(s.plan, kDR) +
                                          " is failing over: reprotect from there once it "
                                          "failed over");
    return fail(ERR::PLAN_BUSY, "the plan's " + siteName(s.plan, s.role == kMain ? kDR : kMain) +
                                    " runs an operation of the plan: " + op.ToStr());
}

// A demote never leaves the plan without a writable copy: this copy is
// read-only already, or the other site answers that its copy is writable.
Finding otherCopyWritable(const Situation &s) {
    if (s.toLocal || !*s.copyWritable) return Finding();
    Finding failed;
    const Json::Value *answer = peerAnswer(s, failed);
    if (answer == nullptr) return failed;
    if ((*answer)["copy_writable"].isBool() && (*answer)["copy_writable"].asBool())
        return Finding();
    return fail(ERR::WRONG_STATE,
                "the " + siteName(s.plan, s.role == kMain ? kDR : kMain) +
                    " holds its copy read-only: a demote here would leave no writable copy; "
                    "switch over instead");
}

// The old main site gives its role up only to a site that took the plan
// over: it failed over; or, asked again by it, names itself main site
// already while this half is main site still. A half swapped already (the
// DR site's row) demotes only for the site that failed over.
Finding peerTookOver(const Situation &s) {
    Finding failed;
    const Json::Value *answer = peerAnswer(s, failed);
    if (answer == nullptr) return failed;
    const int role = answerInt(*answer, "role");
    const bool failedOver =
        role == kDR && answerInt(*answer, "status") == DR_PLAN_STATUS_FAILOVERED;
    if (failedOver || (role == kMain && s.role == kMain)) return Finding();
    return fail(ERR::WRONG_ROLE, "the other site did not fail over");
}

Finding dataTarget(const DRPlan &plan) {
    switch (plan.GetTargetType()) {
        case DR_TARGET_SHARE:
        case DR_TARGET_VOLUME:
            return Finding();
        case DR_TARGET_LUN:
            return fail(ERR::NOT_SUPPORTED, "LUN plans are not supported here");
        default:
            return fail(ERR::BAD_PARAMETER, "unknown target type");
    }
}

bool failedOverHere(const Situation &s) {
    return s.plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED && *s.copyWritable;
}

// Whether this unit's copy is writable was read: a test that needs it never
// passes on a guess.
Finding copyRead(const Situation &s) {
    return s.copyWritable ? Finding()
                          : fail(ERR::UNKNOWN, "whether this unit's copy is writable was not read");
}

// A test over the copy's writability, once it was read.
Finding overCopy(const Situation &s, const std::function<Finding()> &test) {
    const Finding read = copyRead(s);
    return read.ok() ? test() : read;
}

}  // namespace

const char *TestName(Test test) {
    static const char *const names[] = {
        "pkg_running",     "plan_row",       "op_ready",           "main_site_role",
        "dr_site_role",    "replica_record", "target_present",     "snapshots",
        "not_failed_over", "not_eximport",   "test_present",       "peer_reachable",
        "failed_over",     "took_over",      "peer_took_over",     "failover_snapshot",
        "testable_target", "peer_has_plan",  "site_services",      "peer_not_failed_over",
        "one_writable",    "main_site_gone", "not_taken_over",     "data_target",
        "replica_owned",   "copy_read_only", "failover_undoable",  "taken_over",
        "peer_op_ready",   "transfer_idle",  "other_copy_writable"};
    return names[test];
}

const std::vector<Test> &Preconditions(Step step, int role) {
    const StepRow &row = rowOf(step);
    return role == kDR ? row.onDR : row.onMain;
}

std::vector<Test> SideTests(Step step, int side) {
    std::vector<Test> tests = Preconditions(step, side);
    const Test gate = side == kDR ? DR_ROLE : MAIN_ROLE;
    if (std::find(tests.begin(), tests.end(), gate) != tests.end()) return tests;
    const auto row = std::find(tests.begin(), tests.end(), PLAN_ROW);
    tests.insert(row == tests.end() ? tests.begin() : row + 1, gate);
    return tests;
}

Finding Evaluate(Test test, const Situation &s, const std::optional<Step> &step) {
    const DRPlan &plan = s.plan;
    switch (test) {
        case PKG_RUNNING:
            return known(s.pkg);
        case PLAN_ROW:
            return known(s.row);
        case OP_READY:
            return opReady(s, false);
        case NOT_EXIMPORT:
            return opReady(s, true);
        case MAIN_ROLE:
            return role(s, kMain, step);
        case DR_ROLE:
            return role(s, kDR, step);
        case REPLICA_RECORD:
            return known(s.replica);
        case REPLICA_OWNED:
            return known(s.owned);
        case TARGET_PRESENT:
            return known(s.target);
        case SNAPSHOTS:
            return known(s.snapshots);
        case NOT_FAILED_OVER:
            return step == Step::REPROTECT_GIVE ? notTookOverToGive(s) : notFailedOver(s);
        case FAILED_OVER:
            return plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED
                       ? Finding()
                       : fail(ERR::WRONG_STATE, "the plan is not failed over");
        case FAILOVER_UNDOABLE:
            if (!s.failoverRecorded.value_or(false))
                return fail(ERR::WRONG_STATE, "the plan is not failed over");
            return s.committed
                       ? fail(ERR::WRONG_STATE, "the failover was committed: it cannot be undone")
                       : Finding();
        case TOOK_OVER:
            return s.role == kDR && plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED
                       ? Finding()
                       : fail(ERR::WRONG_ROLE, "this unit is not the DR site that failed over");
        case TAKEN_OVER:
            return overCopy(s, [&] {
                return failedOverHere(s) ? Finding()
                                         : fail(ERR::WRONG_STATE, "the plan is not failed over");
            });
        case NOT_TAKEN_OVER:
            return overCopy(s, [&] {
                return failedOverHere(s) ? fail(ERR::WRONG_STATE, "the plan is failed over already")
                                         : Finding();
            });
        case COPY_READ_ONLY:
            return overCopy(s, [&] {
                return plan.GetTargetType() == DR_TARGET_SHARE && *s.copyWritable
                           ? fail(ERR::WRONG_STATE,
                                  "this unit's copy is writable: a failover would roll back what "
                                  "was written to it")
                           : Finding();
            });
        case PEER_TOOK_OVER:
            return peerTookOver(s);
        case FAILOVER_SNAPSHOT:
            return known(s.failoverSnapshot);
        case TESTABLE_TARGET:
            return plan.GetTargetType() == DR_TARGET_SHARE
                       ? Finding()
                       : fail(ERR::NOT_SUPPORTED, "test failover of shares only");
        case DATA_TARGET:
            return dataTarget(plan);
        case TEST_PRESENT:
            return s.hasTests.value_or(false)
                       ? Finding()
                       : fail(ERR::TARGET_NOT_FOUND,
                              "the plan has no test failover copy here; a copy on the other "
                              "site is cleaned up there");
        case PEER_REACHABLE:
            return s.toLocal ? Finding() : known(s.reach);
        case PEER_HAS_PLAN:
            return peerHasPlan(s);
        case SITE_SERVICES:
            return known(s.services);
        case PEER_NOT_FAILED_OVER:
            return peerNotFailedOver(s);
        case ONE_WRITABLE:
            return overCopy(s, [&] { return oneWritable(s); });
        case PEER_OP_READY:
            return peerOpReady(s, step);
        case TRANSFER_IDLE:
            return known(s.transfer);
        case OTHER_COPY_WRITABLE:
            return overCopy(s, [&] { return otherCopyWritable(s); });
        case MAIN_SITE_GONE:
            return mainSiteGone(s);
    }
    return fail(ERR::UNKNOWN, "unknown test");
}

Verdict Decide(const std::vector<Test> &tests, Situation &situation,
               const std::optional<Step> &step, SituationReader *reader,
               const std::vector<Test> &waived) {
    Verdict verdict;
    for (Test test : tests) {
        if (std::find(waived.begin(), waived.end(), test) != waived.end()) continue;
        if (reader != nullptr) reader->Need(test, situation);
        const Finding found = Evaluate(test, situation, step);
        if (found.ok()) continue;
        verdict.code = found.code;
        verdict.test = TestName(test);
        verdict.msg = found.msg;
        return verdict;
    }
    return verdict;
}

Verdict DecideStep(Step step, Situation &situation, SituationReader *reader,
                   const std::vector<Test> &waived) {
    if (reader != nullptr) reader->Need(PLAN_ROW, situation);
    const int role = situation.row && situation.row->ok() ? situation.role : kMain;
    return Decide(Preconditions(step, role), situation, step, reader, waived);
}

}  // namespace Check
}  // namespace KestDR
