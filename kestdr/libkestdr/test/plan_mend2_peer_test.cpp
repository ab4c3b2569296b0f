// What a DR site's delete with the data leaves, between two units paired both
// ways with a share plan of "projects" from A to B, through the real tools: a
// delete on B while A's sync is received there and the link is cut (nothing
// of the plan stays on B, A's sync ends naming the deletion and A lists no
// test copy of B's any more), and a copy that cannot go (named, and the delete
// fails).
#include <string>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

class PlanDeleteLeaves : public PlanPeers {
protected:
    PlanDeleteLeaves() : PlanPeers("drleaves") {}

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
};

// B's delete with the data while B receives A's sync and the link is cut:
// the cut receive keeps its session and the locks A asked on B's snapshots,
// which kept B's copy before; now B's copy, its snapshots, the test copy and
// what the receive held all go, and the answer says so. Once the link is
// back, A's sync ends naming the deletion and A's list_test no longer lists
// B's test copy.
TEST_F(PlanDeleteLeaves, ADeleteOnTheDRSiteDuringACutReceiveTakesTheCopy) {
    const std::string id = syncedWithTestCopy();
    ASSERT_FALSE(id.empty());
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    slowLink();
    const std::string task = startSync(id);
    on(b(),
       "for i in $(seq 1200); do\n"
       "  n=$(du -sb /volume1/@sharesnap_receiving 2>/dev/null | cut -f1)\n"
       "  [ \"${n:-0}\" -ge 8388608 ] && exit 0; sleep 0.1\n"
       "done; exit 1");
    cutLink();

    const RunResult r = kestdr(b(), {"plan", "delete", id, "true"});
    const Json::Value deleted = operationRespOf(r);
    EXPECT_EQ(deleted["remote_deleted"], false) << r.out;
    EXPECT_EQ(deleted["tests_deleted"][0], "trial") << r.out;
    EXPECT_FALSE(shareOnB("projects"));
    EXPECT_FALSE(shareOnB("trial"));
    EXPECT_EQ(on(b(), "btrfs subvolume list /volume1; ls -A /volume1/@sharesnap_receiving"), "");

    restoreLink();
    const Json::Value ended = waitTask(task);
    unlimitLink();
    EXPECT_EQ(ended["state"], "failed") << ended;
    EXPECT_EQ(ended["result"]["err_code"], kPeerPlanGone) << ended;
    const RunResult listed = kestdr(a(), {"plan", "list_test", id});
    EXPECT_EQ(listed.out.find("trial"), std::string::npos) << listed.out;
}

// A copy that cannot be deleted (a snapshot of it locked by another owner)
// is never a delete done with the data: the plan goes, the delete fails
// naming the share that stays.
TEST_F(PlanDeleteLeaves, ACopyThatStaysIsNamedAndTheDeleteFails) {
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

}  // namespace
