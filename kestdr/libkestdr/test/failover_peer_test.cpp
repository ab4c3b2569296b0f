// Failover and what follows it between two units paired both ways, with a
// share plan synced from A to B: failover on B while A is down, its undo,
// a reprotect once A is back, test failover copies, a busy plan, and
// switchovers cut off by a SIGKILL at three points, then repaired.
#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

class FailoverPeers : public PlanPeers {
protected:
    // The plan synced twice: the first and the second (newest) snapshot.
    void syncedTwice(std::string &id, std::string &first, std::string &second) {
        id = create();
        ASSERT_FALSE(id.empty());
        Json::Value task = waitTask(startSync(id));
        ASSERT_EQ(task["state"], "done") << task;
        first = task["result"]["snapshots"][0].asString();
        on(a(), "echo second > /volume1/projects/s2");
        task = waitTask(startSync(id));
        ASSERT_EQ(task["state"], "done") << task;
        second = task["result"]["snapshots"][0].asString();
    }

    Json::Value onB(const std::string &api, const std::string &method, const std::string &id,
                    Json::Value params = Json::Value(Json::objectValue)) {
        params["plan_id"] = id;
        return call(b(), api, method, params);
    }

    int statusOn(bool onB, const std::string &id) {
        return plan("get", id, Json::Value(Json::objectValue), onB)["data"]["status"].asInt();
    }

    std::string snapSums(const std::string &version) {
        return sums(a(), "/volume1/@sharesnap/projects/" + version);
    }
};

TEST_F(FailoverPeers, FailoverWhileTheMainSiteIsDownAndItsUndo) {
    std::string id, first, second;
    ASSERT_NO_FATAL_FAILURE(syncedTwice(id, first, second));
    // The newest snapshot by time has the name that sorts first.
    const std::string newest = "A0-newest";
    on(a(), "sleep 1.1\necho newest > /volume1/projects/n\nkest-storage snap-take share projects " +
                newest + "\n" + PLAN_DRIVER + " add-pending " + id + " " + newest);
    Json::Value pendingOnly = syncParam();
    pendingOnly["manual"] = false;
    pendingOnly["snapshot_meta"]["desc"] = "";
    ASSERT_EQ(waitTask(startSync(id, pendingOnly))["state"], "done");
    stopA();

    Json::Value missing(Json::objectValue);
    missing["snapshot"] = "no-such-snapshot";
    EXPECT_EQ(errorCode(onB("KEST.DR.Plan", "failover", id, missing)), kSnapshotNotFound);
    EXPECT_FALSE(writable(b()));

    // A failover cut off by a SIGKILL leaves B read-only and marked failed
    // over: an undo takes it back, a second failover finishes it (below).
    for (const char *point : {"status", "restored"}) {
        SCOPED_TRACE(point);
        const RunResult r =
            b().sh(std::string(PLAN_DRIVER) + " failover-killed " + id + " " + point + " " + first);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_FALSE(writable(b()));
        EXPECT_EQ(statusOn(true, id), 2);
        if (std::string(point) == "restored") break;
        const Json::Value undone = onB("KEST.DR.Plan", "undo_failover", id);
        ASSERT_EQ(undone["success"], true) << undone;
        EXPECT_FALSE(writable(b()));
        EXPECT_EQ(statusOn(true, id), 1);
    }

    // No version named: the newest snapshot, which B's copy then shows.
    Json::Value v = onB("KEST.DR.Plan.DRSite", "failover", id);
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_EQ(v["data"]["snapshot"], newest);
    EXPECT_TRUE(writable(b()));
    EXPECT_EQ(sums(b(), "/volume1/projects"), snapSums(newest));
    EXPECT_EQ(statusOn(true, id), 2);
    EXPECT_NE(errorCode(onB("KEST.DR.Plan", "failover", id)), 0) << "failed over already";

    // Written after the failover: the undo takes it back.
    on(b(), "echo during > /volume1/projects/during");
    v = onB("KEST.DR.Plan", "undo_failover", id);
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_FALSE(writable(b()));
    EXPECT_EQ(sums(b(), "/volume1/projects"), snapSums(newest));
    EXPECT_EQ(statusOn(true, id), 1);
    EXPECT_NE(errorCode(onB("KEST.DR.Plan", "undo_failover", id)), 0) << "nothing to undo";

    // A named version; once committed, the failover stays.
    Json::Value named(Json::objectValue);
    named["snapshot"] = first;
    v = onB("KEST.DR.Plan", "failover", id, named);
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_EQ(sums(b(), "/volume1/projects"), snapSums(first));
    ASSERT_EQ(onB("KEST.DR.Plan", "commit_failover", id)["success"], true);
    EXPECT_NE(errorCode(onB("KEST.DR.Plan", "undo_failover", id)), 0) << "committed";
    EXPECT_TRUE(writable(b()));
}

TEST_F(FailoverPeers, ReprotectAfterAFailoverMakesBTheMainSite) {
    std::string id, first, second;
    ASSERT_NO_FATAL_FAILURE(syncedTwice(id, first, second));
    stopA();
    ASSERT_EQ(onB("KEST.DR.Plan", "failover", id)["success"], true);

    // A reprotect needs A: it fails with the sender's error and changes nothing.
    Json::Value reprotect(Json::objectValue);
    reprotect["op_status"] = 128;
    Json::Value v = onB("KEST.DR.Plan.MainSite", "reprotect", id, reprotect);
    EXPECT_EQ(errorCode(v), kPeerUnreachable) << v;
    EXPECT_NE(JsonExt::toString(v["error"]).find("peer_code"), std::string::npos) << v;
    EXPECT_TRUE(writable(b()));
    EXPECT_EQ(statusOn(true, id), 2);

    ASSERT_TRUE(PeerUnits::startHost(a()));
    EXPECT_TRUE(writable(a())) << "A never learnt of the failover";
    // B's node library keeps A unreachable for a few seconds after the
    // failed call: wait that out rather than race it.
    v = untilReached([&] { return onB("KEST.DR.Plan.MainSite", "reprotect", id, reprotect); });
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_TRUE(writable(b()));
    EXPECT_FALSE(writable(a()));
    expectMainSite(id, units_.nodeB());

    on(b(), "echo from-b > /volume1/projects/b1");
    Json::Value params(Json::objectValue);
    params["param"] = syncParam();
    const Json::Value task = startOn(true, "sync", id, params);
    ASSERT_EQ(task["state"], "done") << task;
    on(a(), "grep -q from-b /volume1/projects/b1");
}

// A failback brings what B wrote since its failover to A and makes A the
// main site again.
TEST_F(FailoverPeers, FailbackReturnsTheMainSiteWithTheDataWrittenMeanwhile) {
    std::string id, first, second;
    ASSERT_NO_FATAL_FAILURE(syncedTwice(id, first, second));
    stopA();
    ASSERT_EQ(onB("KEST.DR.Plan", "failover", id)["success"], true);
    on(b(), "echo while-a-was-down > /volume1/projects/meanwhile");
    ASSERT_TRUE(PeerUnits::startHost(a()));

    const Json::Value task = startOn(true, "failback", id);
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));
    expectMainSite(id, units_.nodeA());
    on(a(), "grep -q while-a-was-down /volume1/projects/meanwhile");
    EXPECT_EQ(statusOn(true, id), 1);
    EXPECT_NE(errorCode(onB("KEST.DR.Plan", "failback", id)), 0) << "nothing to fail back";

    on(a(), "echo after-failback > /volume1/projects/a3");
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    on(b(), "grep -q after-failback /volume1/projects/a3");
}

TEST_F(FailoverPeers, TestFailoverCopyAndItsCleanUp) {
    std::string id, first, second;
    ASSERT_NO_FATAL_FAILURE(syncedTwice(id, first, second));
    const std::string before = sums(b(), "/volume1/projects");

    // Refused names and versions: nothing is made, nothing overwritten.
    struct Bad {
        std::string name, version;
        int code;
    };
    const Bad bad[] = {
        {"projects", first, kBadParameter},
        {"../escape", first, kBadParameter},
        {"a/b", first, kBadParameter},
        {".hidden", first, kBadParameter},
        {"", first, kBadParameter},
        {"fresh", "no-such-snapshot", kSnapshotNotFound},
        {"fresh", "../" + first, kSnapshotNotFound},
    };
    for (const Bad &c : bad) {
        Json::Value p(Json::objectValue);
        p["version"] = c.version;
        p["target_name"] = c.name;
        EXPECT_EQ(errorCode(onB("KEST.DR.Plan.DRSite", "test_failover", id, p)), c.code)
            << c.name << " " << c.version;
    }
    EXPECT_EQ(sums(b(), "/volume1/projects"), before);
    on(b(), "test ! -e /volume1/fresh && test ! -e /volume1/escape");

    // A busy plan: refused, nothing made.
    std::string holder =
        on(b(), "nohup " + std::string(PLAN_DRIVER) + " hold " + id + " >/dev/null 2>&1 & echo $!");
    holder = holder.substr(0, holder.find('\n'));
    ASSERT_TRUE(untilOpStatus(true, id, 16));
    Json::Value p(Json::objectValue);
    p["version"] = first;
    p["target_name"] = "projects_test";
    EXPECT_EQ(errorCode(onB("KEST.DR.Plan.DRSite", "test_failover", id, p)), 4);
    EXPECT_EQ(errorCode(onB("KEST.DR.Plan", "failover", id)), 4);
    EXPECT_FALSE(writable(b()));
    on(b(), "kill -KILL " + holder + "; test ! -e /volume1/projects_test");

    Json::Value v = onB("KEST.DR.Plan.DRSite", "test_failover", id, p);
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_EQ(sums(b(), "/volume1/projects_test"), snapSums(first));
    EXPECT_TRUE(writable(b(), "projects_test"));
    on(b(), "echo test-write > /volume1/projects_test/t");
    Json::Value asked(Json::objectValue);
    asked["additional"].append("testfailover_info");
    Json::Value info = onB("KEST.DR.Plan", "get", id, asked)["data"]["additional"];
    ASSERT_EQ(info["testfailover_info"].size(), 1u) << info;
    EXPECT_EQ(info["testfailover_info"][0]["target_name"], "projects_test") << info;
    EXPECT_EQ(info["testfailover_info"][0]["snapshot"]["version"], first) << info;
    EXPECT_GT(info["testfailover_info"][0]["snapshot"]["create_time"].asUInt(), 0u) << info;
    EXPECT_EQ(errorCode(onB("KEST.DR.Plan.DRSite", "test_failover", id, p)), kBadParameter)
        << "a second copy of the same name";

    // A free name beside the copies that exist now.
    struct Name {
        std::string asked;
        int type;
        std::string free;
        int code;
    };
    const Name names[] = {
        {"projects_test", 2, "projects_test_1", 0},
        {"unused", 2, "unused", 0},
        {"a/b", 2, "", kBadParameter},
        {"projects", 1, "", 11},
    };
    for (const Name &n : names) {
        Json::Value asked(Json::objectValue);
        asked["target_name"] = n.asked;
        asked["target_type"] = n.type;
        const Json::Value got = call(b(), "KEST.DR.Plan.DRSite", "create_target_name", asked);
        EXPECT_EQ(errorCode(got), n.code) << n.asked << ": " << got;
        if (n.code == 0) {
            EXPECT_EQ(got["data"]["target_name"], n.free) << got;
        }
    }

    // Only the plan's test copies are cleaned up.
    Json::Value clean(Json::objectValue);
    clean["targets"].append("projects");
    clean["data_deleted"] = true;
    EXPECT_EQ(errorCode(onB("KEST.DR.Plan", "cleanup_test_failover", id, clean)), kTargetNotFound);
    EXPECT_EQ(sums(b(), "/volume1/projects"), before);
    clean["targets"] = Json::Value(Json::arrayValue);
    v = onB("KEST.DR.Plan.DRSite", "cleanup_test_failover", id, clean);
    ASSERT_EQ(v["success"], true) << v;
    on(b(), "test ! -e /volume1/projects_test && test -d /volume1/projects");
    info = onB("KEST.DR.Plan", "get", id, asked)["data"]["additional"];
    EXPECT_EQ(info["testfailover_info"].size(), 0u) << info;
    EXPECT_FALSE(writable(b()));
}

// A replica connection is tried through the credential: B's receive daemon
// answers on its port, nothing on another.
TEST_F(FailoverPeers, ReplicaConnectionsAreChecked) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    struct Case {
        std::string cred;
        int port;
        bool ok;
    };
    const Case cases[] = {
        {units_.credB(), 5566, true},
        {units_.credB(), 5567, false},
        {"no-such-credential", 5566, false},
    };
    for (const Case &c : cases) {
        Json::Value params(Json::objectValue);
        params["target_type"] = 2;
        params["cred_id"] = c.cred;
        params["replica_conn"]["addr"] = PeerUnits::kAddrB;
        params["replica_conn"]["port"] = c.port;
        const Json::Value got = call(a(), "KEST.DR.Site", "check_replica_conn", params);
        EXPECT_EQ(got["success"], c.ok) << c.cred << " " << c.port << ": " << got;
    }
}

// A switchover's steps cut off by a SIGKILL after each point: never two
// writable sides, and after a repair of both halves the plan syncs again.
TEST_F(FailoverPeers, AKilledSwitchoverIsRepairedAtEveryPoint) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    for (const char *point : {"claim", "demote", "promote"}) {
        SCOPED_TRACE(point);
        // The main site before the cut: A at first, then whichever took over.
        const bool mainIsB = plan("get", id)["data"]["role"] == 2;
        Unit &main = mainIsB ? b() : a();
        const RunResult r =
            main.sh(std::string(PLAN_DRIVER) + " switchover-killed " + id + " " + point);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_FALSE(writable(a()) && writable(b()));
        on(main, std::string(PLAN_DRIVER) + " repair " + id);
        on(mainIsB ? a() : b(), std::string(PLAN_DRIVER) + " repair " + id);
        EXPECT_NE(writable(a()), writable(b()));
        const bool nowB = plan("get", id)["data"]["role"] == 2;
        EXPECT_EQ(nowB, writable(b()));
        expectMainSite(id, nowB ? units_.nodeB() : units_.nodeA());
        on(nowB ? b() : a(), "echo " + std::string(point) + " > /volume1/projects/after");
        Json::Value params(Json::objectValue);
        params["param"] = syncParam();
        const Json::Value task = startOn(nowB, "sync", id, params);
        ASSERT_EQ(task["state"], "done") << task;
        on(nowB ? a() : b(), std::string("grep -q ") + point + " /volume1/projects/after");
    }
}

}  // namespace
