// Steps of a DR plan that one site's check and operation answer alike
// because they ask the other site, between two units paired both ways with a
// share plan of "projects" from A to B, through the real tools: a transfer
// on one site waits while the other site runs an operation of the plan (an
// import on B, a sync on A), naming it; after a forced failover the
// reprotect's words on either site point to the site that failed over; the
// causes say what the other site answered in words and offer an undo only
// while there is one.
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

// The operation status numbers a held plan shows.
constexpr int kSyncing = 16;
constexpr int kImporting = 32768;

class PlanMend : public PlanPeers {
protected:
    PlanMend() : PlanPeers("drmend1") {}

    static int checkCode(const Json::Value &v) {
        return v["success"] == true ? kOk : v["error"]["err_code"].asInt();
    }

    // The code and cause of kestdr's answer (0 and null for a success).
    std::pair<int, std::string> answered(const Unit &unit, const std::vector<std::string> &words) {
        const Json::Value v = answerOf(kestdr(unit, words));
        if (v["success"] == true) return {kOk, ""};
        const Json::Value msg = v["error"]["data"]["err_msg"];
        return {errorCode(v), msg.isString() ? msg.asString() : JsonExt::toString(msg)};
    }

    // The unit's plan held by a process claiming the operation, until killed.
    std::string hold(const Unit &unit, const std::string &id, int op) {
        const std::string pid = on(unit, "nohup " + std::string(PLAN_DRIVER) + " hold " + id + " " +
                                             std::to_string(op) + " >/dev/null 2>&1 & echo $!");
        EXPECT_TRUE(untilOpStatus(&unit == &b(), id, op));
        return pid.substr(0, pid.find('\n'));
    }

    // A check (kestdrchecker), its plan check (kestdr) and the step answer
    // the same code, and the step's cause names what was given.
    void expectAlike(const Unit &unit, const std::string &id, const std::string &checkWord,
                     const std::vector<std::string> &words, int code, const std::string &named) {
        const Json::Value checked = check(unit, checkWord, id);
        EXPECT_EQ(checkCode(checked), code) << checkWord << ": " << checked;
        std::vector<std::string> can = {words[0], "can_" + words[1], id};
        EXPECT_EQ(answered(unit, can).first, code) << can[1];
        const auto ran = answered(unit, words);
        EXPECT_EQ(ran.first, code) << words[1] << ": " << ran.second;
        EXPECT_NE(ran.second.find(named), std::string::npos) << words[1] << ": " << ran.second;
    }
};

// While B imports, A's sync, switchover and export wait, naming the import;
// while A syncs, B's import waits, naming the sync; nothing was taken.
TEST_F(PlanMend, ATransferWaitsWhileTheOtherSiteRunsAnOperationOfThePlan) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string taken = on(a(), "ls /volume1/@sharesnap/projects");

    const std::string importing = hold(b(), id, kImporting);
    const std::string busy = "DR site (" + units_.nodeB() + ") runs an operation of the plan: ";
    expectAlike(a(), id, "can_sync", {"plan", "sync", id}, kPlanBusy, busy);
    expectAlike(a(), id, "can_switchover", {"plan", "so", id}, kPlanBusy, busy);
    expectAlike(a(), id, "ms_export", {"plan", "export", id, "/volume1/projects/x.exp"}, kPlanBusy,
                busy);
    EXPECT_EQ(on(a(), "ls /volume1/@sharesnap/projects"), taken);
    EXPECT_FALSE(writable(b()));
    on(b(), "kill -KILL " + importing);

    const std::string syncing = hold(a(), id, kSyncing);
    expectAlike(b(), id, "ds_import", {"plan", "import", id, "/volume1/projects/none.exp"},
                kPlanBusy, "main site (" + units_.nodeA() + ") runs an operation of the plan: ");
    on(a(), "kill -KILL " + syncing);
}

// After a forced failover the reprotect is B's: on A it is refused naming
// B, whichever new main site is named; on B a new main site other than B is
// refused naming B and the undo that keeps A; B's ds_reprotect (A's half)
// names A; B's reprotect naming itself goes.
TEST_F(PlanMend, AReprotectAfterAForcedFailoverPointsToTheSiteThatFailedOver) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    ASSERT_EQ(answered(b(), {"plan", "failover", id, "true"}).first, kOk);

    const std::string nodeA = units_.nodeA(), nodeB = units_.nodeB();
    for (const std::string &named : {nodeA, nodeB}) {
        const auto onA = answered(a(), {"plan", "reprotect", id, named});
        EXPECT_EQ(onA.first, kWrongRole) << named;
        EXPECT_NE(onA.second.find("DR site (" + nodeB + ") reprotects it"), std::string::npos)
            << onA.second;
    }
    const auto wrongName = answered(b(), {"plan", "reprotect", id, nodeA});
    EXPECT_EQ(wrongName.first, kBadParameter) << wrongName.second;
    EXPECT_NE(wrongName.second.find("name it as the new main site, not " + nodeA),
              std::string::npos)
        << wrongName.second;
    EXPECT_NE(wrongName.second.find("undo the failover"), std::string::npos) << wrongName.second;

    const Json::Value half = check(b(), "ds_reprotect", id);
    EXPECT_EQ(checkCode(half), kWrongRole) << half;
    EXPECT_NE(JsonExt::toString(half).find("main site (" + nodeA + ")"), std::string::npos) << half;
    EXPECT_EQ(checkCode(check(b(), "ms_reprotect", id)), kOk);

    EXPECT_EQ(answered(b(), {"plan", "reprotect", id, nodeB}).first, kOk);
    EXPECT_TRUE(writable(b()));
    EXPECT_FALSE(writable(a()));
}

// A failover refused while A answers without the plan's web API names that
// answer in words; after a commit, no cause offers to undo the failover.
TEST_F(PlanMend, CausesSayWhatTheOtherSiteAnsweredAndOfferOnlyWhatCanBeDone) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string apis = "/var/packages/Tidewell/target/webapi/KEST.DR.{Plan,Site}.api";
    on(a(), "for f in " + apis + "; do mv $f $f.off; done");
    const auto refused = answered(b(), {"plan", "failover", id});
    EXPECT_EQ(refused.first, kWrongState) << refused.second;
    EXPECT_NE(refused.second.find("no such web API"), std::string::npos) << refused.second;
    on(a(), "for f in " + apis + "; do mv $f.off $f; done");

    ASSERT_EQ(answered(b(), {"plan", "failover", id, "true"}).first, kOk);
    for (Unit *unit : {&a(), &b()}) {
        const Json::Value v = check(*unit, "healthy", id);
        EXPECT_EQ(checkCode(v), kWrongState) << v;
        EXPECT_NE(JsonExt::toString(v).find("undo the failover"), std::string::npos) << v;
    }
    ASSERT_EQ(answered(b(), {"plan", "commit_failover", id}).first, kOk);
    for (Unit *unit : {&a(), &b()}) {
        for (const char *word : {"healthy", "status_not_failover"}) {
            const Json::Value v = check(*unit, word, id);
            EXPECT_EQ(checkCode(v), kWrongState) << word << ": " << v;
            EXPECT_NE(JsonExt::toString(v).find("reprotect"), std::string::npos) << v;
            EXPECT_EQ(JsonExt::toString(v).find("undo"), std::string::npos) << word << ": " << v;
        }
    }
}

}  // namespace
