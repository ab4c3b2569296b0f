// What a DR plan operation may change, between two units paired both ways
// with a share plan of "projects" from A to B, driven through the real tools
// (kestdr, kestdrchecker) and web APIs: refused creates make nothing on
// either unit and leave the other plan's copy and snapshots whole; a DR-site
// delete or row never reaches another plan's copy; a failover of a row that
// does not own its copy changes nothing; a failover while the main site
// answers needs "forced"; a reprotect keeps the old main site's late writes
// and, with the failback, the plan's sync policy.
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

class PlanSafety : public PlanPeers {
protected:
    // B has a second volume, where a copy could be made beside the first.
    PlanSafety() : PlanPeers("drsafe", {"1G", "1G"}) {}

    Json::Value kestdr(const Unit &unit, const std::vector<std::string> &words, int status) {
        const RunResult r = tool(unit, "kestdr", words);
        EXPECT_EQ(r.status, status) << r.out;
        return answerOf(r);
    }

    Json::Value getOn(bool onB, const std::string &id, const char *field = nullptr) {
        Json::Value params(Json::objectValue);
        if (field != nullptr) params["additional"].append(field);
        return plan("get", id, params, onB)["data"];
    }

    // What B holds of the plan's copy: its files and its snapshots.
    std::string copyOnB() {
        return sums(b(), "/volume1/projects") + on(b(), "ls /volume1/@sharesnap/projects");
    }

    int replicaRecords(const Unit &unit) {
        return std::stoi(on(unit, kBin + "kestsharereplica -l | grep -c '\"replica_id\"' || true"));
    }

    int planCount(const Unit &unit) {
        return static_cast<int>(
            call(unit, "KEST.DR.Plan", "list", Json::Value(Json::objectValue))["data"]["plans"]
                .size());
    }
};

// Creates refused by either site's checks, a DR-site delete naming an unknown
// plan, and rows that name a copy their replica is not the one of: nothing of
// the first plan is lost, nothing new is left on either unit, and the first
// plan still syncs.
TEST_F(PlanSafety, RefusedCreatesForeignDeletesAndForgedRowsTouchNoOtherPlan) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string replicaId = getOn(true, id)["replica_id"].asString();
    ASSERT_FALSE(replicaId.empty());
    const std::string copy = copyOnB();
    on(a(), "kest-storage share-create other volume1 && echo other > /volume1/other/o");

    struct Refused {
        std::vector<std::string> words;
        int code;
        const char *site;
    };
    const std::string nodeB = units_.nodeB(), credB = units_.credB(), credA = units_.credA();
    const Refused refused[] = {
        // The target another plan protects, its copy on B's other volume.
        {{"plan", "create", "kestdr", "share", "projects", nodeB, "/volume2", credB, credA},
         kTargetProtected,
         "main"},
        // A LUN that does not exist.
        {{"plan", "create", "kestdr", "lun", "6a1f0c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b", nodeB,
          "/volume1", credB, credA},
         kTargetNotFound,
         "main"},
        // A free share of A whose copy would be B's copy of the plan.
        {{"ms", "create", "kestdr", "share", nodeB, "other", "/volume2", "projects", credB, credA},
         kTargetProtected,
         "dr"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.words[0] + " " + c.words[4]);
        const Json::Value v = kestdr(a(), c.words, 254);
        EXPECT_EQ(errorCode(v), c.code) << v;
        EXPECT_EQ(v["error"]["data"]["err_msg"]["site"], c.site) << v;
    }
    for (Unit *unit : {&a(), &b()}) {
        EXPECT_EQ(planCount(*unit), 1) << unit->name();
        EXPECT_EQ(replicaRecords(*unit), 1) << unit->name();
    }
    on(b(), "test ! -e /volume2/projects && test ! -e /volume2/other && test ! -e /volume1/other");
    EXPECT_EQ(copyOnB(), copy);

    // A DR-site delete of a plan B does not have, naming the plan's replica.
    Json::Value del(Json::objectValue);
    del["plan_id"] = "0d9a7c52-8e1f-4b3a-9c55-2a3b4c5d6e7f";
    del["replica_id"] = replicaId;
    del["target_type"] = 2;
    del["data_deleted"] = true;
    EXPECT_EQ(errorCode(call(b(), "KEST.DR.Plan.DRSite", "delete", del)), kPlanNotFound);
    EXPECT_EQ(copyOnB(), copy);
    // The DR site's delete of the plan, asked of its main site: A's half, its
    // replica record and its share stay.
    del["plan_id"] = id;
    EXPECT_EQ(errorCode(call(a(), "KEST.DR.Plan.DRSite", "delete", del)), kWrongRole);
    EXPECT_EQ(planCount(a()), 1);
    EXPECT_EQ(replicaRecords(a()), 1);
    on(a(), "test -e /volume1/projects/f1");

    // Rows naming B's writable share "notes": one with a made-up replica id,
    // one with the plan's replica, which is the one of "projects".
    on(b(),
       "kest-storage share-create notes volume1 && echo kept > /volume1/notes/n1\n"
       "kest-storage snap-take share notes first && echo late > /volume1/notes/n2");
    const std::string notes = sums(b(), "/volume1/notes");
    for (const std::string &replica :
         {std::string("5b2e8f1a-0c3d-4e6f-9a7b-8c9d0e1f2a3b"), replicaId}) {
        SCOPED_TRACE(replica);
        Json::Value row(Json::objectValue);
        row["plan_id"] = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
        row["target_type"] = 2;
        row["target_id"] = "notes";
        row["main_site"] = units_.nodeA();
        row["dr_site"] = units_.nodeB();
        row["schedule_mode"] = 2;
        Json::Value params(Json::objectValue);
        params["plan"] = row;
        params["replication_id"] = replica;
        params["dst_target_name"] = "notes";
        EXPECT_EQ(errorCode(call(b(), "KEST.DR.Plan.DRSite", "create", params)), kBadParameter);
        EXPECT_EQ(planCount(b()), 1);

        // Stored as no request can: neither a failover nor a repair changes data.
        std::string forged =
            on(b(), std::string(PLAN_DRIVER) + " forge-row " + id + " notes " + replica);
        forged = forged.substr(0, forged.find('\n'));
        EXPECT_NE(errorCode(call(b(), "KEST.DR.Plan.DRSite", "failover", plan_id(forged))), 0);
        EXPECT_EQ(sums(b(), "/volume1/notes"), notes);
        EXPECT_TRUE(writable(b(), "notes"));
        EXPECT_FALSE(writable(b()));
        const RunResult repair = tool(b(), "kestdr", {"site", "repair", forged});
        EXPECT_EQ(repair.out, "Repair plan [" + forged + "]: failed\n");
        // Its delete keeps the replica, which is not its own.
        on(b(), kBin + "kestdr plan force_delete " + forged + " true false");
    }
    EXPECT_EQ(sums(b(), "/volume1/notes"), notes);
    EXPECT_EQ(copyOnB(), copy);

    // The plan goes on.
    on(a(), "echo after > /volume1/projects/after");
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    on(b(), "grep -q after /volume1/projects/after");
}

// A failover on B while A answers as the writable main site is refused; a
// forced one stops A's running sync (which ends failed, for the failover),
// goes ahead and tells A, whose plan (and
// its cache of B's answer) reads failed over until the failover is undone.
TEST_F(PlanSafety, AFailoverWhileTheMainSiteAnswersNeedsForced) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    Json::Value v = kestdr(b(), {"ds", "failover", id}, 254);
    EXPECT_EQ(errorCode(v), kWrongState) << v;
    EXPECT_EQ(v["error"]["data"]["err_msg"],
              "the main site is reachable; use switchover, or failover with forced")
        << v;
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));
    EXPECT_EQ(getOn(true, id)["status"], 1);

    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string running = startHeldSync(id, held, 8);
    ASSERT_TRUE(untilOpStatus(false, id, 16));
    v = kestdr(b(), {"plan", "failover", id, "true"}, 0);
    held->release();
    EXPECT_EQ(v["data"]["main_site_told"], true) << v;
    const Json::Value cut = waitTask(running);
    EXPECT_EQ(cut["state"], "failed") << cut;
    EXPECT_EQ(cut["result"]["err_code"], kWrongState) << cut;
    EXPECT_TRUE(writable(b()));
    EXPECT_EQ(getOn(true, id)["status"], 2);
    EXPECT_EQ(getOn(false, id)["status"], 2);
    const RunResult checked = tool(a(), "kestdrchecker", {"status_not_failover", id});
    EXPECT_NE(checked.out.find("\"success\" : false"), std::string::npos) << checked.out;
    EXPECT_EQ(errorCode(plan("switchover", id)), kWrongState);
    // A's cache of B's answer, which its plan get prints, reads the failover
    // once refreshed, and its undo at once (no refresh, well inside the
    // cache's minute).
    const auto remoteStatusOnA = [&] {
        const std::string out = tool(a(), "kestdr", {"plan", "get", id}).out;
        const size_t at = out.find("remote status: [");
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    kestdr(a(), {"plan", "refresh", id}, 0);
    EXPECT_EQ(remoteStatusOnA(), "remote status: [failovered]");

    v = call(b(), "KEST.DR.Plan", "undo_failover", plan_id(id));
    ASSERT_EQ(v["success"], true) << v;
    EXPECT_EQ(v["data"]["main_site_told"], true) << v;
    EXPECT_EQ(getOn(false, id)["status"], 1);
    EXPECT_EQ(remoteStatusOnA(), "remote status: [normal]");
    EXPECT_FALSE(writable(b()));
}

// What A wrote after its last sync is kept in a named snapshot of A's share
// by the reprotect on B, and the sync policy set on A follows the main site
// through the reprotect and a failback.
TEST_F(PlanSafety, ReprotectKeepsTheOldMainSitesLateWritesAndThePolicy) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    kestdr(a(), {"plan", "edit", id, "30", "true"}, 0);
    const Json::Value policy = getOn(false, id, "sync_policy")["additional"]["sync_policy"];
    ASSERT_EQ(policy["is_enabled"], true) << policy;
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    on(a(), "echo late > /volume1/projects/late");
    stopA();
    kestdr(b(), {"ds", "failover", id}, 0);
    ASSERT_TRUE(PeerUnits::startHost(a()));

    const Json::Value v = untilReached([&] {
        return answerOf(tool(b(), "kestdr", {"plan", "reprotect", id, units_.nodeB()}));
    });
    ASSERT_EQ(v["success"], true) << v;
    const std::string kept = v["data"]["kept_snapshot"].asString();
    EXPECT_EQ(kept.rfind("before-reprotect-" + id + "-", 0), 0u) << v;
    on(a(), "grep -q late " + quoted("/volume1/@sharesnap/projects/" + kept + "/late") +
                " && grep -q " + quoted(kept) + " /var/log/kestdr.log");
    EXPECT_EQ(getOn(true, id, "sync_policy")["additional"]["sync_policy"], policy);

    // B's data reaches A's share; the kept snapshot stays.
    Json::Value params(Json::objectValue);
    params["param"] = syncParam();
    ASSERT_EQ(startOn(true, "sync", id, params)["state"], "done");
    on(a(), "test ! -e /volume1/projects/late && test -e " +
                quoted("/volume1/@sharesnap/projects/" + kept + "/late"));

    // B lost, A fails over and fails back: B is the main site again, with the
    // policy; B wrote nothing after its last sync, so nothing of it is kept.
    PeerUnits::stopHost(b());
    EXPECT_EQ(call(a(), "KEST.DR.Plan", "failover", plan_id(id))["success"], true);
    ASSERT_TRUE(PeerUnits::startHost(b()));
    const Json::Value task = untilReached([&] { return startOn(false, "failback", id); });
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_FALSE(task["result"].isMember("kept_snapshot")) << task;
    on(b(), "! ls /volume1/@sharesnap/projects | grep before-reprotect");
    expectMainSite(id, units_.nodeB());
    EXPECT_EQ(getOn(true, id, "sync_policy")["additional"]["sync_policy"], policy);
}

}  // namespace
