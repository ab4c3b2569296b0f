// The unit's own commands and web API change shares and LUNs the way the
// operating system does, asking the DR plans and the share replicas first
// and running their hooks after: between two units with a share plan from A
// to B (and a LUN plan beside it), a protected share stays on both sites
// through kest-storage and through KEST.Core.Share (the refusal first, then
// what the deletion would have done), the snapshot that the plan's retention
// lock holds stays and its deletion names the plan, a protected LUN stays, a
// rename waits for the sync it would cut, and once it goes ahead the plan,
// the replica and the next sync follow the new name; the deletion of a test
// failover's copy removes its record.
#include <string>

#include "plan_peers.h"
#include "support/wait_for.h"

namespace {

using namespace PlanPeerTest;

// A command of the unit with its exit status and both streams.
RunResult run(const Unit &unit, const std::string &command) { return unit.sh(command + " 2>&1"); }

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class OSRoadPeers : public PlanPeers {
protected:
    OSRoadPeers() : PlanPeers("osroad") {}

    // A kestdr action that answers a task, and the task once done.
    Json::Value runTask(const std::string &words) {
        const RunResult r = run(a(), kBin + "kestdr " + words);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string task = answerOf(r)["data"]["task_id"].asString();
        EXPECT_FALSE(task.empty()) << r.out;
        return waitTask(task);
    }

    Json::Value deleteThroughWebAPI(const Unit &unit, const std::string &share) {
        Json::Value params(Json::objectValue);
        params["name"] = share;
        return call(unit, "KEST.Core.Share", "delete", params);
    }
};

TEST_F(OSRoadPeers, ProtectedTargetsStayAndARenamedShareKeepsSyncing) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value synced = waitTask(startSync(id));
    ASSERT_EQ(synced["state"], "done") << synced;
    const std::string protectedBy = "DR plan " + id + " protects share projects";

    // The share on A and its copy on B: refused by both roads, nothing changed.
    RunResult r;
    for (Unit *unit : {&a(), &b()}) {
        r = run(*unit, "kest-storage share-delete projects");
        EXPECT_EQ(r.status, 1) << unit->name() << ": " << r.out;
        EXPECT_TRUE(has(r.out, "kest-storage: refused: " + protectedBy)) << r.out;
        const Json::Value v = deleteThroughWebAPI(*unit, "projects");
        EXPECT_EQ(errorCode(v), 406) << v;
        EXPECT_TRUE(has(v["error"]["data"]["reason"].asString(), protectedBy)) << v;
        on(*unit, "test -f /volume1/projects/f1 && ls /volume1/@sharesnap/projects | grep -q .");
    }
    // B's copy receives a share replica: the refusal comes first, then the
    // validation's warning, as what the deletion would have done.
    const std::string wouldHave =
        "share projects is the receiving (read-only) share of a share replica, which would have "
        "lost it had the deletion gone on";
    EXPECT_EQ(run(b(), "kest-storage share-delete projects").out,
              "kest-storage: refused: " + protectedBy +
                  " (kestdrtool share_delete_hard_check)\nkest-storage: warning: " + wouldHave +
                  "\n");
    const Json::Value refused = deleteThroughWebAPI(b(), "projects");
    EXPECT_EQ(refused["error"]["data"]["warnings"].size(), 1u) << refused;
    EXPECT_EQ(refused["error"]["data"]["warnings"][0], wouldHave) << refused;
    EXPECT_TRUE(has(b().syslog(), "change refused: " + protectedBy));

    // The snapshot both sites share is the base of the next sync: the plan's
    // retention lock holds it on either site, and its deletion names the plan.
    const std::string base = synced["result"]["snapshots"][0].asString();
    ASSERT_FALSE(base.empty()) << synced;
    for (Unit *unit : {&a(), &b()}) {
        r = run(*unit, "kest-storage snap-delete share projects " + base);
        EXPECT_EQ(r.status, 1) << unit->name() << ": " << r.out;
        EXPECT_TRUE(has(r.out, "kest-storage: refused: snapshot " + base +
                                   " of share projects is held by DR plan " + id +
                                   " (its retention lock)"))
            << unit->name() << ": " << r.out;
        on(*unit, "test -d /volume1/@sharesnap/projects/" + base);
    }

    // A LUN plan beside it: the LUN stays.
    Json::Value lun;
    ASSERT_TRUE(JsonExt::fromString(on(a(), "kest-iscsi lun-create lun1 /volume1"), lun));
    const std::string lunPlan = create(1, lun["uuid"].asString());
    ASSERT_FALSE(lunPlan.empty());
    const std::string lid = std::to_string(lun["lid"].asInt());
    r = run(a(), "kest-iscsi lun-delete " + lid);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "kest-iscsi: refused: DR plan " + lunPlan + " protects LUN " + lid +
                               " (" + lun["uuid"].asString() + ")"))
        << r.out;
    on(a(), "kest-iscsi lun-show " + lid);

    // A rename while the plan syncs would cut the replica's transfer: refused.
    linkRate("add", "4mbit");
    on(a(), "head -c 6M /dev/urandom > /volume1/projects/large");
    const std::string task = startSync(id);
    ASSERT_FALSE(task.empty());
    const std::string replica = plan("get", id)["data"]["replica_id"].asString();
    ASSERT_FALSE(replica.empty());
    // The link's pace keeps the send running for seconds once it is seen.
    // (The tool's status alone does not tell: 1 is also a failure's low
    // byte, as before the sync's send has begun.)
    ASSERT_TRUE(TidewellTest::waitFor(
        "the share replica to send", std::chrono::minutes(1), [&](std::string &saw) {
            const RunResult progress = tool(a(), "kestsharereplica", {"-p", replica});
            saw = progress.out;
            return progress.status == 1 && has(progress.out, "Progress: state: Process,");
        }));
    r = run(a(), "kest-storage share-rename projects renamed");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "kest-storage: refused: a share replica of share projects is sending"))
        << r.out;
    on(a(), "test -d /volume1/projects && test ! -e /volume1/renamed");
    linkRate("change", "10gbit");
    ASSERT_EQ(waitTask(task)["state"], "done");

    // Renamed once idle: the plan and the replica follow, and the next sync
    // carries a new file to B's copy.
    r = run(a(), "kest-storage share-rename projects renamed");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    on(a(), "echo after-rename > /volume1/renamed/after");
    const Json::Value after = runTask("plan sync " + id);
    ASSERT_EQ(after["state"], "done") << after;
    // A small send can read as finished a moment before B's share follows
    // its newest snapshot (the engine's finished flag, read at most once a
    // second, may still hold the previous send's answer).
    EXPECT_TRUE(TidewellTest::waitInUnit(b(), "B's share to hold the file written after the rename",
                                         30, "grep -qsx after-rename /volume1/projects/after",
                                         "ls -l /volume1/projects"));
    EXPECT_TRUE(has(run(a(), "kest-storage share-delete renamed").out,
                    "DR plan " + id + " protects share renamed"));

    // A test failover's copy on B is no plan's target: deleted, and the hook
    // after it removes its record.
    Json::Value params = plan_id(id);
    params["version"] = after["result"]["snapshots"][0];
    params["target_name"] = "projects_test";
    const Json::Value made = call(b(), "KEST.DR.Plan.DRSite", "test_failover", params);
    ASSERT_EQ(made["success"], true) << made;
    r = run(b(), "kest-storage share-delete projects_test");
    EXPECT_EQ(r.status, 0) << r.out;
    on(b(), "test ! -e /volume1/projects_test && test -d /volume1/projects");
    Json::Value asked = plan_id(id);
    asked["additional"].append("testfailover_info");
    const Json::Value got = call(b(), "KEST.DR.Plan", "get", asked);
    EXPECT_EQ(got["data"]["additional"]["testfailover_info"].size(), 0u) << got;
}

}  // namespace
