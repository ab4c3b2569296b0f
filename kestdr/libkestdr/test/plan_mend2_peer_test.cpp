// What DR plan steps leave behind, between two units paired both ways with a
// share plan of "projects" from A to B, through the real tools: a delete on B
// while A's sync is received there and the link is cut (nothing of the plan
// stays on B, A's sync ends naming the deletion and A lists no test copy of
// B's any more); a copy that cannot go (named, and the delete fails); a sync
// cut by a lost link while B fails over, then B's reprotect (the sync ends
// naming the failover, and its snapshot does not stay on A unnamed).
#include <string>

#include "plan_peers.h"
#include "support/summed_lines.h"

namespace {

using namespace PlanPeerTest;

class PlanLeaves : public PlanPeers {
protected:
    PlanLeaves() : PlanPeers("drleaves") {}

    // A plan synced once, with B's test copy "trial" of the synced snapshot;
    // its id.
    std::string syncedWithTestCopy() {
        const std::string id = create();
        EXPECT_FALSE(id.empty());
        const Json::Value first = waitTask(startSync(id));
        EXPECT_EQ(first["state"], "done") << first;
        const std::string synced = first["result"]["snapshots"][0].asString();
        const RunResult r = kestdr(b(), {"plan", "test", id, synced, "trial"});
        EXPECT_EQ(answerOf(r)["success"], true) << r.out;
        return id;
    }

    bool shareOnB(const std::string &name) {
        return b().sh("kest-storage share-show " + name).status == 0;
    }

    // A sync started on A and held under way (by `held`, which the test
    // releases) once B holds 8 MiB of its receive (a checkpoint every 4
    // MiB); its task id.
    std::string syncReceivedOnB(const std::string &id,
                                std::unique_ptr<TidewellTest::HeldBtrfs> &held) {
        on(b(),
           "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
           "/usr/local/kestbtrfsreplica/snapreplica_server.config");
        const std::string task = startHeldSync(id, held, 12);
        untilBReceived("B to hold 8 MiB of the sync", atLeast(receivingOnB(), "8388608"));
        return task;
    }

    // B's delete while B receives A's sync and the link is cut: the cut
    // receive keeps its session and the locks A asked on B's snapshots, which
    // kept B's copy before. Now nothing of the receive stays; with the data, B's
    // copy, its snapshots and the test copy go, and the answer says so; without
    // it, the copy stays, writable and its own (its owner can delete it). Once
    // the link is back, A's sync ends naming the deletion and A's list_test no
    // longer lists B's test copy.
    void expectCutDeleteLeavesNothing(bool withData) {
        const std::string id = syncedWithTestCopy();
        ASSERT_FALSE(id.empty());
        std::unique_ptr<TidewellTest::HeldBtrfs> held;
        const std::string task = syncReceivedOnB(id, held);
        cutLink();
        held->release();

        const RunResult r = kestdr(b(), {"plan", "delete", id, withData ? "true" : "false"});
        const Json::Value deleted = operationRespOf(r);
        EXPECT_EQ(deleted["remote_deleted"], false) << r.out;
        EXPECT_EQ(deleted["tests_deleted"][0], "trial") << r.out;
        EXPECT_FALSE(shareOnB("trial"));
        EXPECT_EQ(on(b(), "ls -A /volume1/@sharesnap_receiving"), "");
        if (withData) {
            EXPECT_FALSE(shareOnB("projects"));
            EXPECT_EQ(on(b(), "btrfs subvolume list /volume1"), "");
        } else {
            EXPECT_TRUE(writable(b()));
            on(b(), "kest-storage share-delete projects");
        }

        restoreLink();
        const Json::Value ended = waitTask(task);
        EXPECT_EQ(ended["state"], "failed") << ended;
        EXPECT_EQ(ended["result"]["err_code"], kPeerPlanGone) << ended;
        const RunResult listed = kestdr(a(), {"plan", "list_test", id});
        EXPECT_EQ(listed.out.find("trial"), std::string::npos) << listed.out;
    }
};

TEST_F(PlanLeaves, ADeleteOnTheDRSiteDuringACutReceiveTakesTheCopy) {
    expectCutDeleteLeavesNothing(true);
}

TEST_F(PlanLeaves, ADeleteOnTheDRSiteDuringACutReceiveWithoutTheDataLeavesTheCopyItsOwn) {
    expectCutDeleteLeavesNothing(false);
}

// A copy that cannot be deleted (a snapshot of it locked by another owner)
// is never a delete done with the data: the plan goes, the delete fails
// naming the share that stays.
TEST_F(PlanLeaves, ACopyThatStaysIsNamedAndTheDeleteFails) {
    const std::string id = syncedWithTestCopy();
    ASSERT_FALSE(id.empty());
    on(b(),
       std::string(PLAN_DRIVER) + " lock projects $(ls /volume1/@sharesnap/projects | head -1)");

    const RunResult r = kestdr(b(), {"plan", "delete", id, "true"});
    const Json::Value err = operationErrOf(r);
    EXPECT_EQ(err["err_code"], kReplicaError) << r.out;
    EXPECT_NE(JsonExt::toString(err["err_msg"]).find("its copy, the share projects, stays here"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(shareOnB("projects"));
    EXPECT_EQ(errorCode(plan("get", id, Json::Value(Json::objectValue), true)), kPlanNotFound);
}

// A sync cut by a lost link while B fails over without telling A: once the
// link is back (and B's host, down at that moment, too), A's sync ends naming
// the failover (21), not a stop nobody made, its snapshot pending; B's reprotect then makes A the
// DR site, where no sync sends that snapshot any more: it goes, and the answer names it.
TEST_F(PlanLeaves, ASyncCutByAnUntoldFailoverNamesItAndTheReprotectTakesItsSnapshot) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string task = syncReceivedOnB(id, held);
    cutLink();
    held->release();
    const RunResult failover = kestdr(b(), {"plan", "failover", id});
    ASSERT_EQ(answerOf(failover)["success"], true) << failover.out;
    // The transfer ends once the link is back; B's host, down until then,
    // cannot be asked at that moment.
    const std::string ends = " ended in state ";
    const size_t endedBefore = TidewellTest::timesIn(a().syslog(), ends);
    PeerUnits::stopHost(b());
    restoreLink();
    ASSERT_TRUE(TidewellTest::waitFor(
        "A's log to tell the end of the cut transfer", std::chrono::minutes(3),
        [&](std::string &seen) {
            const std::string log = a().syslog();
            seen = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
            return TidewellTest::timesIn(log, ends) > endedBefore;
        },
        std::chrono::milliseconds(500)));
    ASSERT_TRUE(PeerUnits::startHost(b()));
    const Json::Value ended = waitTask(task);
    EXPECT_EQ(ended["state"], "failed") << ended;
    EXPECT_EQ(ended["result"]["err_code"], kWrongState) << ended;
    const std::string cause = JsonExt::toString(ended["result"]["err_msg"]);
    EXPECT_NE(cause.find("the sync was cut: the DR site (" + units_.nodeB() + ") failed over"),
              std::string::npos)
        << cause;
    const std::string unsent = ended["progress"]["snapshot"].asString();
    ASSERT_FALSE(unsent.empty()) << ended;
    EXPECT_NE(kestdr(a(), {"plan", "list_pending_snaps", id}).out.find(unsent), std::string::npos);

    const Json::Value reprotected = untilReached([&] {
        return answerOf(kestdr(b(), {"plan", "reprotect", id, units_.nodeB()}));
    });
    ASSERT_EQ(reprotected["success"], true) << reprotected;
    EXPECT_EQ(reprotected["data"]["unsent_dropped"][0], unsent) << reprotected;
    on(a(), "test ! -e /volume1/@sharesnap/projects/" + unsent);
}

}  // namespace
