// What an administrator wrote survives the DR plan operations, and the checks
// answer what the operation will meet, between two units paired both ways
// with a share plan of "projects" from A to B, through the real tools
// (kestdr, kestdrchecker) and web APIs: a reprotect after a sync cut
// mid-stream keeps what only that sync carried, and a later sync counts only
// its own bytes; an outage leaves every check of A saying that B failed over,
// the undo of B's failover keeps what B wrote, and a peer's word that B failed
// over is not believed; a clean-up keeps the base of the next sync, follows a
// share's rename, and a sync whose replica does not follow its share fails.
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

class PlanKeep : public PlanPeers {
protected:
    PlanKeep() : PlanPeers("drkeep") {}

    int statusOn(bool onB, const std::string &id) {
        return plan("get", id, Json::Value(Json::objectValue), onB)["data"]["status"].asInt();
    }

    Json::Value syncParams() {
        Json::Value params(Json::objectValue);
        params["param"] = syncParam();
        return params;
    }

    // Bytes B's receive area holds.
    long long receiving() {
        return std::stoll(on(b(),
                             "n=$(du -sb /volume1/@sharesnap_receiving 2>/dev/null | "
                             "cut -f1); echo ${n:-0}"));
    }

    // The snapshots "retention_lock get" reports locked on the unit.
    Json::Value locked(const Unit &unit, const std::string &id) {
        Json::Value report;
        EXPECT_TRUE(
            JsonExt::fromString(on(unit, kBin + "kestdr retention_lock get " + id), report));
        return report["locked_snapshots"];
    }
};

// A sync cut mid-stream by a forced failover on B ends failed, naming the
// failover, and carried what A wrote last:
// B's reprotect keeps it in a snapshot of A's own, which a clean-up leaves;
// B keeps nothing of the cut receive, neither site is healthy while both
// copies are writable, and the sync after a switchover back counts only the
// bytes it moved. With B's half gone, A's sync and its check say so alike.
TEST_F(PlanKeep, ACutSyncsWritesSurviveTheReprotectAndEachSyncCountsItsOwnBytes) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    // B takes a checkpoint every 4 MiB, which a receive cut off keeps.
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    on(a(), "echo late > /volume1/projects/late.txt");
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string cut = startHeldSync(id, held, 12);
    untilBReceived("B's checkpoint of the sync to hold 8 MiB", atLeast(checkpointOnB(), "8388608"));
    Json::Value v = answerOf(kestdr(b(), {"plan", "failover", id, "true"}));
    held->release();
    ASSERT_EQ(v["success"], true) << v;
    const Json::Value ended = waitTask(cut);
    EXPECT_EQ(ended["state"], "failed") << ended;
    EXPECT_EQ(ended["result"]["err_code"], kWrongState) << ended;
    EXPECT_NE(ended["result"]["err_msg"].asString().find("fails over"), std::string::npos) << ended;
    EXPECT_LT(receiving(), 1 << 20) << "B keeps the cut receive";
    for (Unit *unit : {&a(), &b()}) {
        const Json::Value c = check(*unit, "healthy", id);
        EXPECT_EQ(c["success"], false) << unit->name() << ": " << c;
        EXPECT_EQ(c["error"]["err_code"], kWrongState) << unit->name() << ": " << c;
    }

    v = answerOf(kestdr(b(), {"plan", "reprotect", id, units_.nodeB()}));
    ASSERT_EQ(v["success"], true) << v;
    const std::string kept = v["data"]["kept_snapshot"].asString();
    EXPECT_EQ(kept.rfind("before-reprotect-" + id + "-", 0), 0u) << v;
    on(a(), kBin + "kestdr snapshot clear_all share");
    if (!kept.empty())
        on(a(), "grep -q late " + quoted("/volume1/@sharesnap/projects/" + kept + "/late.txt") +
                    " && grep -q " + quoted(kept) + " /var/log/kestdr.log");

    // B's data reaches A's share; a switchover makes A the main site again.
    ASSERT_EQ(startOn(true, "sync", id, syncParams())["state"], "done");
    on(a(), "test ! -e /volume1/projects/late.txt");
    ASSERT_EQ(startOn(true, "switchover", id)["state"], "done");
    expectMainSite(id, units_.nodeA());

    on(a(), "echo one-more-line >> /volume1/projects/f1");
    const long long before = sentToB();
    const Json::Value task = waitTask(startSync(id));
    const long long sent = sentToB() - before;
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_LT(sent, 1 << 20);
    EXPECT_LT(task["result"]["bytes"].asInt64(), 1 << 20) << task;
    Json::Value report;
    ASSERT_TRUE(JsonExt::fromString(on(a(), kBin + "kestdr plan sync_info " + id), report));
    EXPECT_LT(report["bytes"].asInt64(), 1 << 20) << report;
    const std::string replica =
        plan("get", id, Json::Value(Json::objectValue))["data"]["replica_id"].asString();
    const std::string progress = tool(a(), "kestsharereplica", {"-p", replica}).out;
    const size_t at = progress.find("totalSize: ");
    ASSERT_NE(at, std::string::npos) << progress;
    EXPECT_LT(std::stoll(progress.substr(at + 11)), 1 << 20) << progress;

    // B's half gone: A's sync check and the sync itself say so alike.
    ASSERT_EQ(call(b(), "KEST.DR.Plan.DRSite", "delete", plan_id(id))["success"], true);
    const Json::Value gone = check(a(), "can_sync", id);
    EXPECT_EQ(gone["error"]["err_code"], kPeerPlanGone) << gone;
    const Json::Value refused = answerOf(kestdr(a(), {"plan", "sync", id}));
    EXPECT_EQ(errorCode(refused), kPeerPlanGone) << refused;
}

// After an outage of A in which B failed over (to the newest snapshot the
// plan received, not a newer one put beside it) and wrote: A's checks and its
// switchover say that B failed over, B's that both copies are writable; B's
// sync says the road is a reprotect; the undo keeps what B wrote in a
// snapshot of its own; a peer saying afterwards that B failed over is not
// believed, and a refresh brings A's status back to what B says.
TEST_F(PlanKeep, AnOutageLeavesChecksTruthfulAndTheUndoKeepsTheDRSitesWrites) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value first = waitTask(startSync(id));
    ASSERT_EQ(first["state"], "done") << first;
    const std::string synced = first["result"]["snapshots"][0].asString();
    on(b(),
       "btrfs subvolume create /volume1/stray >/dev/null && echo stray > /volume1/stray/s\n"
       "btrfs subvolume snapshot -r /volume1/stray "
       "/volume1/@sharesnap/projects/GMT+00-2099.01.01-00.00.00 >/dev/null");
    stopA();

    Json::Value v = answerOf(kestdr(b(), {"plan", "failover", id}));
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_EQ(v["data"]["snapshot"], synced) << v;
    on(b(), "test ! -e /volume1/projects/s && echo during-outage > /volume1/projects/b-wrote");
    v = answerOf(kestdr(b(), {"plan", "sync", id}));
    EXPECT_EQ(errorCode(v), kWrongRole) << v;
    EXPECT_NE(JsonExt::toString(v["error"]).find("reprotect"), std::string::npos) << v;

    ASSERT_TRUE(PeerUnits::startHost(a()));
    for (const char *word : {"healthy", "status_not_failover", "ms_sync", "can_sync",
                             "can_switchover", "ms_switchover"}) {
        const Json::Value c = untilReached([&] { return check(a(), word, id); });
        EXPECT_EQ(c["success"], false) << word << ": " << c;
        EXPECT_EQ(c["error"]["err_code"], kWrongState) << word << ": " << c;
    }
    v = plan("switchover", id);
    EXPECT_EQ(errorCode(v), kWrongState) << v;
    EXPECT_NE(JsonExt::toString(v).find("the DR site failed over"), std::string::npos) << v;
    const Json::Value c = untilReached([&] { return check(b(), "healthy", id); });
    EXPECT_EQ(c["error"]["err_code"], kWrongState) << c;

    v = answerOf(kestdr(b(), {"plan", "undo_failover", id}));
    ASSERT_EQ(v["success"], true) << v;
    const std::string kept = v["data"]["kept_snapshot"].asString();
    EXPECT_EQ(kept.rfind("before-undo-failover-" + id + "-", 0), 0u) << v;
    if (!kept.empty())
        on(b(), "grep -q during-outage " +
                    quoted("/volume1/@sharesnap/projects/" + kept + "/b-wrote") + " && grep -q " +
                    quoted(kept) + " /var/log/kestdr.log");
    on(b(), "test ! -e /volume1/projects/b-wrote");
    EXPECT_FALSE(writable(b()));
    EXPECT_EQ(statusOn(false, id), 1);

    // A peer's word that B failed over is checked with B, and the caller is named.
    Json::Value told = plan_id(id);
    told["failed_over"] = true;
    v = fromPeer(b(), units_.nodeA(), "KEST.DR.Plan.MainSite", "failover_status", told);
    EXPECT_EQ(errorCode(v), kWrongState) << v;
    EXPECT_EQ(statusOn(false, id), 1);
    on(a(), "grep -F failover_status /var/log/kestdr.log | grep -q -F " +
                quoted(std::string("asked by ") + PeerUnits::kAddrB));
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    // A status stored wrongly here is brought back to what B says.
    on(a(), std::string(PLAN_DRIVER) + " set-status " + id + " 2");
    kestdr(a(), {"plan", "refresh", id});
    EXPECT_EQ(statusOn(false, id), 1);
}

// The newest snapshot both sites share is locked on both, so a clean-up
// keeps the base of the next sync, which stays incremental, also when the
// lock's last move failed and B cannot be asked; a plan's snapshots follow
// its share's rename into the clean-up, and B shows the new name at once;
// and once the replica does not follow the share, a sync fails with the
// check's code and cause rather than succeed having sent nothing.
TEST_F(PlanKeep, ACleanUpKeepsTheSyncBaseAndASyncNeverSucceedsForNothing) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value first = waitTask(startSync(id));
    ASSERT_EQ(first["state"], "done") << first;
    on(a(), "echo second >> /volume1/projects/f1");
    const Json::Value second = waitTask(startSync(id));
    ASSERT_EQ(second["state"], "done") << second;
    const std::string s1 = first["result"]["snapshots"][0].asString();
    const std::string s2 = second["result"]["snapshots"][0].asString();
    for (Unit *unit : {&a(), &b()}) {
        const Json::Value got = locked(*unit, id);
        EXPECT_EQ(got.size(), 1u) << unit->name() << ": " << got;
        EXPECT_EQ(got[0], s2) << unit->name() << ": " << got;
    }

    on(a(), kBin + "kestdr snapshot clear_all share");
    on(a(), "test ! -e /volume1/@sharesnap/projects/" + s1 +
                " && test -e /volume1/@sharesnap/projects/" + s2);
    on(a(), "echo third >> /volume1/projects/f1");
    const long long before = sentToB();
    const Json::Value third = waitTask(startSync(id));
    const long long sent = sentToB() - before;
    ASSERT_EQ(third["state"], "done") << third;
    EXPECT_LT(sent, 1 << 20) << "sent again from an older base";
    EXPECT_LT(third["result"]["bytes"].asInt64(), 1 << 20) << third;
    const std::string s3 = third["result"]["snapshots"][0].asString();
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/projects/" + s3), sums(b(), "/volume1/projects"));
    EXPECT_EQ(locked(a(), id)[0], s3);
    on(a(), "echo fourth >> /volume1/projects/f1");
    const Json::Value fourth = waitTask(startSync(id));
    ASSERT_EQ(fourth["state"], "done") << fourth;
    const std::string s4 = fourth["result"]["snapshots"][0].asString();

    // The move of A's lock after that sync failed (B could not be asked), and
    // B is out of reach for the clean-up: the last synced snapshot stays all
    // the same; with B back, the move is made again first.
    on(a(), std::string(PLAN_DRIVER) + " retention-back " + id + " projects " + s4 + " " + s3);
    PeerUnits::stopHost(b());
    on(a(), kBin + "kestdr snapshot clear_all share");
    on(a(), "test -e /volume1/@sharesnap/projects/" + s4);
    ASSERT_TRUE(PeerUnits::startHost(b()));
    on(a(), kBin + "kestdr snapshot clear_all share");
    on(a(), "test ! -e /volume1/@sharesnap/projects/" + s3 +
                " && test -e /volume1/@sharesnap/projects/" + s4);
    EXPECT_EQ(locked(a(), id)[0], s4);

    // Renamed below the plan, which follows as the system's hook makes it;
    // the replica record is left naming the share's old place. The plan's
    // snapshots are cleared under the new name, the base of the next sync kept.
    on(a(), std::string(PLAN_DRIVER) + " rename-share projects renamed && " + kBin +
                "kestdrtool plan_change_target kestdr share projects renamed");
    on(a(), kBin + "kestdr snapshot clear_all share");
    on(a(), "test -e /volume1/@sharesnap/renamed/" + s4);
    // B shows A's target by its new name at once.
    EXPECT_NE(on(b(), kBin + "kestdr plan get " + id).find("remote target: [renamed]"),
              std::string::npos);

    on(a(), "echo fifth >> /volume1/renamed/f1");
    const Json::Value refused = answerOf(kestdr(a(), {"plan", "sync", id}));
    EXPECT_EQ(errorCode(refused), kReplicaError) << refused;
    const Json::Value canSync = check(a(), "can_sync", id);
    EXPECT_EQ(canSync["error"]["err_code"], kReplicaError) << canSync;
    EXPECT_NE(JsonExt::toString(refused).find("renamed"), std::string::npos) << refused;
    Json::Value report;
    ASSERT_TRUE(JsonExt::fromString(on(a(), kBin + "kestdr plan sync_info " + id), report));
    EXPECT_EQ(report["snapshots"][0], s4) << "a sync reported success for nothing: " << report;
}

}  // namespace
