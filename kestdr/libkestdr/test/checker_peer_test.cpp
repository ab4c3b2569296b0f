// Checkers on a share plan synced from A to B, two units paired both ways:
// each check answers as its tests find the plan on that unit, a running sync
// fails the checks that need the plan idle, and a peer that cannot be reached
// fails the checks that need it with the sender's error. Checks answered from
// the plan caches answer as live ones; retention policies and locks follow
// the plan.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dr_plan_units.h"
#include "plan_codes.h"

namespace {

using namespace PlanCodes;

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

using TidewellTest::DRPlanUnits;
using TidewellTest::ShellQuoted;

Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                 const Json::Value &params) {
    return DRPlanUnits::call(unit, api, method, params);
}

// The code an answer carries: 0 for a success, else the library's code
// (the check driver's "err_code", the web API's "error"."code").
int codeOf(const Json::Value &answer) {
    if (answer["success"] == true) return kOk;
    if (answer["error"]["err_code"].isInt()) return answer["error"]["err_code"].asInt();
    if (answer["error"]["code"].isInt()) return answer["error"]["code"].asInt();
    return -1;
}

// The check words compared with and without caches, on each unit.
const std::vector<const char *> kComparedWords = {"healthy",         "conn_status",
                                                  "replica_existed", "target_status",
                                                  "main_site_role",  "target_snapshot_existed",
                                                  "test existed",    "ms_sync",
                                                  "ds_sync",         "ms_switchover",
                                                  "ds_failover",     "can_sync",
                                                  "can_edit",        "can_reprotect_drsite"};

class CheckerPeers : public ::testing::Test {
protected:
    CheckerPeers() : units_("drcheck") {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUpPaired(why)) << why;
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    // One check through the library, on the unit (from the caches when cached).
    Json::Value check(const Unit &unit, const std::string &word, const std::string &planId,
                      bool cached = false) {
        const RunResult r = unit.sh(std::string(CHECK_DRIVER) + " " + ShellQuoted(word) + " " +
                                    planId + (cached ? " true" : ""));
        EXPECT_EQ(r.status, 0) << unit.name() << " " << word << ": " << r.out;
        return TidewellTest::ParsedOutput(r);
    }

    Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                         const std::string &planId, Json::Value params = Json::objectValue) {
        return DRPlanUnits::planCall(unit, api, method, planId, params);
    }

    std::string createAndSync() {
        std::string why;
        const std::string id = units_.createAndSync(why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }
    std::string startSync(const std::string &id) {
        const std::string task = units_.startSync(id);
        EXPECT_FALSE(task.empty());
        return task;
    }
    std::string waitTask(const std::string &taskId) { return units_.waitTask(taskId); }

    // The plan driver's output on the unit; its exit status in status.
    std::string planDriver(const Unit &unit, const std::string &args, int &status) {
        const RunResult r = unit.sh(std::string(PLAN_DRIVER) + " " + args);
        status = r.status;
        return r.out;
    }

    // The newest snapshot of the share on the unit (time names sort by time).
    std::string newestSnapshot(const Unit &unit, const std::string &share) {
        std::string out = unit.sh("ls /volume1/@sharesnap/" + share + " | sort | tail -n 1").out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    // Every compared check answers the same code and failing test from the
    // caches as live.
    void expectCachedEqualsLive(const Unit &unit, const std::string &id, const std::string &when) {
        for (const char *word : kComparedWords) {
            const Json::Value live = check(unit, word, id, false);
            const Json::Value cached = check(unit, word, id, true);
            EXPECT_EQ(cached["success"], live["success"]) << when << " " << word << ": " << cached;
            EXPECT_EQ(cached["error"]["err_code"], live["error"]["err_code"])
                << when << " " << word << " cached " << cached << " live " << live;
            EXPECT_EQ(cached["error"]["err_msg"]["test"], live["error"]["err_msg"]["test"])
                << when << " " << word;
        }
    }

    DRPlanUnits units_;
};

struct Case {
    const char *word;
    bool onB;
    int code;
};

TEST_F(CheckerPeers, ChecksFollowRoleOperationAndPeer) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());

    const std::vector<Case> idle = {
        {"pkg_status", false, kOk},
        {"pkg_status", true, kOk},
        {"plan_existed", true, kOk},
        {"main_site_role", false, kOk},
        {"main_site_role", true, kWrongRole},
        {"dr_site_role", true, kOk},
        {"dr_site_role", false, kWrongRole},
        {"replica_existed", false, kOk},
        {"replica_existed", true, kOk},
        {"target_status", false, kOk},
        {"target_snapshot_existed", false, kOk},
        {"test existed", false, kTargetNotFound},
        {"op_not_running", false, kOk},
        {"status_not_failover", true, kOk},
        {"healthy", false, kOk},
        {"conn_status", false, kOk},
        {"conn_status", true, kOk},
        {"ms_sync", false, kOk},
        {"ms_sync", true, kWrongRole},
        // The main site syncs: asked on the DR site, the sync's checks answer
        // what a sync there answers.
        {"ds_sync", true, kWrongRole},
        {"ms_switchover", false, kOk},
        // A answers as the writable main site: only a forced failover goes.
        {"ds_failover", true, kWrongState},
        {"can_sync", false, kOk},
        {"can_sync", true, kWrongRole},
        {"can_import", false, kWrongRole},
        {"can_reprotect_drsite", false, kWrongRole},
        // Each step runs on its own site only; the role is tested before
        // anything the step needs.
        {"ms_export", false, kOk},
        {"ms_export", true, kWrongRole},
        {"ds_export", true, kWrongRole},
        {"ds_export", false, kWrongRole},
        {"ds_switchover", true, kOk},
        {"ds_switchover", false, kWrongRole},
        {"ms_failover", false, kWrongRole},
        {"ms_failover", true, kWrongRole},
        {"ms_test_failover", false, kWrongRole},
        {"ms_test_failover", true, kWrongRole},
        {"ds_test_failover", true, kOk},
        {"ds_test_failover", false, kWrongRole},
        // No test copy was made: nothing to clean up.
        {"ds_cleanup_test_failover", true, kTargetNotFound},
        {"ds_cleanup_test_failover", false, kWrongRole},
        // Nothing was failed over: neither site may reprotect.
        {"ms_reprotect", false, kWrongRole},
        {"ms_reprotect", true, kWrongRole},
        // Plan checkers ask the step on the unit's side, except the
        // reprotect ones, which name their side.
        {"can_export", false, kOk},
        {"can_export", true, kWrongRole},
        {"can_failover", false, kWrongRole},
        {"can_failover", true, kWrongState},
        {"can_testfailover", false, kWrongRole},
        {"can_testfailover", true, kOk},
        {"can_reprotect_mainsite", false, kWrongRole},
        {"can_reprotect_mainsite", true, kWrongRole},
        {"can_delete", false, kOk},
        {"can_delete", true, kOk},
    };
    for (const Case &c : idle) {
        const Json::Value v = check(c.onB ? b() : a(), c.word, id);
        EXPECT_EQ(codeOf(v), c.code) << c.word << (c.onB ? " on B: " : " on A: ") << v;
    }
    // A failing composite names the test that failed first; a step's role
    // test names the site that runs it.
    const Json::Value onB = check(b(), "can_sync", id);
    EXPECT_EQ(onB["error"]["err_msg"]["test"], "main_site_role") << onB;
    EXPECT_NE(onB["error"]["err_msg"]["msg"].asString().find(units_.nodeA()), std::string::npos)
        << onB;
    EXPECT_EQ(check(b(), "ms_sync", id)["error"]["err_msg"]["test"], "main_site_role");
    EXPECT_EQ(check(b(), "ds_cleanup_test_failover", id)["error"]["err_msg"]["test"],
              "test_present");
    EXPECT_EQ(codeOf(check(a(), "plan_existed", "0b0c0d0e-1111-2222-3333-444455556666")),
              kPlanNotFound);
    EXPECT_EQ(a().sh(std::string(CHECK_DRIVER) + " no_such_check " + id).status, 2);

    // The same checks through the web APIs.
    const Json::Value canSync = planCall(a(), "KEST.DR.Plan", "can_sync", id);
    EXPECT_EQ(canSync["data"]["can_do"], true) << canSync;
    const struct {
        const char *api;
        const char *method;
        bool onB;
        int code;
    } calls[] = {
        {"KEST.DR.Plan.MainSite", "can_sync", true, kWrongRole},
        {"KEST.DR.Plan.DRSite", "can_sync", true, kWrongRole},
        {"KEST.DR.Plan.DRSite", "can_edit", false, kWrongRole},
        {"KEST.DR.Plan.DRSite", "can_edit", true, kOk},
        {"KEST.DR.Plan", "can_export", false, kOk},
        {"KEST.DR.Plan", "can_export", true, kWrongRole},
        {"KEST.DR.Plan", "can_failover", false, kWrongRole},
        {"KEST.DR.Plan", "can_failover", true, kWrongState},
        {"KEST.DR.Plan", "can_test_failover", false, kWrongRole},
        {"KEST.DR.Plan", "can_test_failover", true, kOk},
        {"KEST.DR.Plan", "can_cleanup_test_failover", true, kTargetNotFound},
        {"KEST.DR.Plan", "can_reprotect", false, kWrongRole},
        {"KEST.DR.Plan", "can_delete", false, kOk},
        {"KEST.DR.Plan", "can_delete", true, kOk},
        {"KEST.DR.Plan.MainSite", "can_failover", true, kWrongRole},
        {"KEST.DR.Plan.MainSite", "can_reprotect", false, kWrongRole},
        {"KEST.DR.Plan.DRSite", "can_export", false, kWrongRole},
        {"KEST.DR.Plan.DRSite", "can_switchover", true, kOk},
        {"KEST.DR.Plan.DRSite", "can_switchover", false, kWrongRole},
    };
    for (const auto &c : calls) {
        const Json::Value v = planCall(c.onB ? b() : a(), c.api, c.method, id);
        EXPECT_EQ(codeOf(v), c.code)
            << c.api << " " << c.method << (c.onB ? " on B: " : " on A: ") << v;
    }

    // During a sync: the plan is busy, though neither exporting nor importing.
    ASSERT_EQ(a().sh(std::string("link=$(ip -o -4 addr show to ") + PeerUnits::kAddrB +
                     "/24 | awk '{print $2; exit}')\n"
                     "tc qdisc add dev \"$link\" root tbf rate 20mbit burst 64kb latency 400ms\n"
                     "head -c 48M /dev/urandom > /volume1/projects/large")
                  .status,
              0);
    const std::string task = startSync(id);
    EXPECT_EQ(codeOf(check(a(), "op_not_running", id)), kPlanBusy);
    EXPECT_EQ(codeOf(check(a(), "ms_sync", id)), kPlanBusy);
    EXPECT_EQ(codeOf(planCall(a(), "KEST.DR.Plan", "can_edit", id)), kPlanBusy);
    EXPECT_EQ(codeOf(check(a(), "status_not_eximport", id)), kOk);
    EXPECT_EQ(planCall(a(), "KEST.DR.Plan", "stop", id)["success"], true);
    EXPECT_EQ(waitTask(task), "stopped");
    EXPECT_EQ(codeOf(check(a(), "op_not_running", id)), kOk);

    // B's host stopped: checks that need the peer fail with the sender's error.
    PeerUnits::stopHost(b());
    for (const char *word : {"conn_status", "healthy", "ms_sync"}) {
        const Json::Value v = check(a(), word, id);
        EXPECT_EQ(codeOf(v), kPeerUnreachable) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_msg"]["test"], "peer_reachable") << v;
    }
    EXPECT_EQ(codeOf(check(a(), "main_site_role", id)), kOk);
}

TEST_F(CheckerPeers, CachedChecksAnswerAsLiveOnes) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());
    expectCachedEqualsLive(a(), id, "idle on A");
    expectCachedEqualsLive(b(), id, "idle on B");

    // Plan get answers the checker cache and both sites' answers from the caches.
    Json::Value params(Json::objectValue);
    for (const char *field : {"can_do", "main_site_info", "dr_site_info"})
        params["additional"].append(field);
    const Json::Value got = planCall(a(), "KEST.DR.Plan", "get", id, params);
    const Json::Value &additional = got["data"]["additional"];
    for (const char *name : {"can_sync", "can_edit", "can_import", "can_switchover",
                             "can_reprotect_drsite", "can_cleanup_testfailover"}) {
        const Json::Value live = check(a(), name, id);
        EXPECT_EQ(additional["can_do"][name]["can_do"], live["success"]) << name << ": " << got;
        EXPECT_EQ(additional["can_do"][name]["err_code"].asInt(), codeOf(live)) << name;
    }
    EXPECT_FALSE(additional["can_do"].isMember("main_site")) << got;
    EXPECT_EQ(additional["main_site_info"]["node_id"], units_.nodeA()) << got;
    EXPECT_EQ(additional["main_site_info"]["role"], 1) << got;
    EXPECT_EQ(additional["dr_site_info"]["node_id"], units_.nodeB()) << got;
    EXPECT_EQ(additional["dr_site_info"]["role"], 2) << got;
    EXPECT_EQ(additional["dr_site_info"]["has_snap"], true) << got;

    // A cache file that no longer parses is dropped and refreshed, not used.
    const std::string file = "/usr/kest/etc/kestdr/cache/conn-" + id + ".json";
    ASSERT_EQ(a().sh("test -f " + file + " && echo '{\"key\": [' > " + file).status, 0);
    EXPECT_EQ(codeOf(check(a(), "conn_status", id, true)), kOk);
    Json::Value stored;
    EXPECT_TRUE(JsonExt::fromString(a().sh("cat " + file).out, stored)) << "not rewritten";
    EXPECT_EQ(stored["data"]["conn_status"], true) << stored;

    // With B's host stopped the refreshed caches carry the sender's error.
    PeerUnits::stopHost(b());
    for (const char *word : {"conn_status", "healthy", "ms_sync"}) {
        const Json::Value v = check(a(), word, id, true);
        EXPECT_EQ(codeOf(v), kPeerUnreachable) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_msg"]["test"], "peer_reachable") << v;
    }
    EXPECT_EQ(codeOf(check(a(), "main_site_role", id, true)), kOk);

    // The refresh of many plans stores the sender's error too, and keeps the
    // other site's last answer rather than none.
    int status = -1;
    planDriver(a(), "update-sites " + id, status);
    EXPECT_EQ(status, 1);
    const std::string dir = "/usr/kest/etc/kestdr/cache/";
    Json::Value conn, remote;
    ASSERT_TRUE(JsonExt::fromString(a().sh("cat " + dir + "conn-" + id + ".json").out, conn));
    EXPECT_EQ(conn["data"]["conn_status"], false) << conn;
    EXPECT_EQ(conn["data"]["err_code"], kPeerUnreachable) << conn;
    ASSERT_TRUE(
        JsonExt::fromString(a().sh("cat " + dir + "site-remote-" + id + ".json").out, remote));
    EXPECT_EQ(remote["data"]["node_id"], units_.nodeB()) << remote;
}

TEST_F(CheckerPeers, SiteAndFailoverCheckersFollowRoleAndStatus) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());
    const std::vector<Case> cases = {
        // Healthy: B's copy read-only, A answering as the writable main site.
        {"can_demote", false, kWrongState},       {"can_demote", true, kWrongRole},
        {"can_promote", true, kWrongState},       {"can_promote", false, kWrongRole},
        {"can_delete_site", false, kOk},          {"ms_can_so", false, kOk},
        {"ms_can_so", true, kWrongRole},          {"can_commit_failover", true, kWrongState},
        {"can_undo_failover", true, kWrongState},
    };
    for (const Case &c : cases) {
        const Json::Value v = check(c.onB ? b() : a(), c.word, id);
        EXPECT_EQ(codeOf(v), c.code) << c.word << (c.onB ? " on B: " : " on A: ") << v;
    }
    EXPECT_EQ(check(b(), "can_commit_failover", id)["error"]["err_msg"]["test"], "failed_over");

    // A status that says failed over without the failover's record: commit
    // and undo refuse as they would.
    int status = -1;
    planDriver(b(), "set-status " + id + " 2", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(check(b(), "can_commit_failover", id)["error"]["err_msg"]["test"],
              "failover_undoable");
    planDriver(b(), "set-status " + id + " 1", status);

    // Failed over on B: commit and undo may run there, on A they still may not.
    Json::Value forced(Json::objectValue);
    forced["forced"] = true;
    ASSERT_EQ(planCall(b(), "KEST.DR.Plan", "failover", id, forced)["success"], true);
    EXPECT_EQ(codeOf(check(b(), "can_commit_failover", id)), kOk);
    EXPECT_EQ(codeOf(check(b(), "can_undo_failover", id)), kOk);
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan", "can_commit_failover", id)), kOk);
    EXPECT_EQ(codeOf(planCall(a(), "KEST.DR.Plan", "can_undo_failover", id)), kWrongRole);
    EXPECT_EQ(codeOf(check(b(), "ds_failover", id)), kWrongState);

    // Creation checks of another plan's halves.
    ASSERT_EQ(a().sh("kest-storage share-create fresh volume1").status, 0);
    const std::string nodes = units_.nodeA() + " " + units_.nodeB();
    const struct {
        const char *side;
        bool onB;
        std::string args;
        int code;
    } creations[] = {
        {"ms", false, nodes + " /volume1 fresh 2", kOk},
        {"ms", false, nodes + " /volume1 projects 2", kTargetProtected},
        {"ms", false, nodes + " /volume1 missing 2", kTargetNotFound},
        {"ms", false, nodes + " /volume1 fresh 1", kTargetNotFound},  // no such LUN
        {"ms", false, nodes + " /volume1 fresh 4", kNotSupported},
        {"ms", false, units_.nodeA() + " no-such-node /volume1 fresh 2", kPeerUnreachable},
        {"ms", true, nodes + " /volume1 fresh 2", kWrongRole},
        {"ds", true, nodes + " /volume1 fresh 2", kOk},
        {"ds", true, nodes + " /volume9 fresh 2", kTargetNotFound},
        {"ds", false, nodes + " /volume1 fresh 2", kWrongRole},
    };
    for (const auto &c : creations) {
        const std::string args = std::string("can-create ") + c.side + " " + c.args;
        const Json::Value v = TidewellTest::ParsedOutput(
            (c.onB ? b() : a()).sh(std::string(PLAN_DRIVER) + " " + args));
        EXPECT_EQ(codeOf(v), c.code) << args << (c.onB ? " on B: " : " on A: ") << v;
    }
}

// The reprotect checks answer as the reprotect does: refused on both sites
// of a plan never failed over (which the reprotect refuses too); once B
// failed over, allowed where each side's step runs (B's reprotect, A giving
// its role up) and refused, naming that site, where it does not; the
// reprotect then goes through.
TEST_F(CheckerPeers, ReprotectChecksFollowTheFailover) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());
    struct Check {
        const char *word;  // a check word, or a web API method when api is set
        const char *api;
        bool onB;
        const char *before;  // the test that refuses before the failover
        const char *after;   // and after it ("" when it allows)
    };
    const Check checks[] = {
        // A's half: it gives the main site up to B (what "ds reprotect" runs
        // there, and so what kestdrchecker's ds_reprotect asks).
        {"ds_reprotect", nullptr, false, "peer_took_over", ""},
        {"can_reprotect_mainsite", nullptr, false, "peer_took_over", ""},
        {"can_reprotect", "KEST.DR.Plan.DRSite", false, "peer_took_over", ""},
        // B's reprotect ("ms reprotect", which ms_reprotect asks).
        {"ms_reprotect", nullptr, true, "took_over", ""},
        {"can_reprotect_drsite", nullptr, true, "took_over", ""},
        {"can_reprotect", "KEST.DR.Plan", true, "took_over", ""},
        {"can_reprotect", "KEST.DR.Plan.MainSite", true, "took_over", ""},
        // A reprotect run on A, and A's half asked of B: refused where asked.
        {"can_reprotect", "KEST.DR.Plan", false, "dr_site_role", "dr_site_role"},
        {"can_reprotect", "KEST.DR.Plan.MainSite", false, "dr_site_role", "dr_site_role"},
        {"can_reprotect", "KEST.DR.Plan.DRSite", true, "peer_took_over", "not_failed_over"},
        // Each ms or ds word asks what the same word of kestdr asks.
        {"ms_reprotect", nullptr, false, "dr_site_role", "dr_site_role"},
        {"ds_reprotect", nullptr, true, "peer_took_over", "not_failed_over"},
    };
    auto answer = [&](const Check &c) {
        Unit &unit = c.onB ? b() : a();
        return c.api ? planCall(unit, c.api, c.word, id) : check(unit, c.word, id);
    };
    auto where = [](const Check &c) {
        return std::string(c.api ? c.api : "check") + " " + c.word + (c.onB ? " on B" : " on A");
    };
    // The failing test a check names, as the checker or the web API gives it.
    auto failed = [](const Json::Value &v) {
        const Json::Value &msg = v["error"]["err_msg"].isObject() ? v["error"]["err_msg"]
                                                                  : v["error"]["data"]["err_msg"];
        return msg["test"].asString();
    };
    Json::Value reprotect(Json::objectValue);
    reprotect["op_status"] = 128;

    for (const Check &c : checks) {
        const Json::Value v = answer(c);
        EXPECT_EQ(codeOf(v), kWrongRole) << where(c) << ": " << v;
        EXPECT_EQ(failed(v), c.before) << where(c) << ": " << v;
    }
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.MainSite", "reprotect", id, reprotect)),
              kWrongRole);

    // A answers as the writable main site: only a forced failover goes ahead.
    Json::Value forced(Json::objectValue);
    forced["forced"] = true;
    const Json::Value failover = planCall(b(), "KEST.DR.Plan", "failover", id, forced);
    ASSERT_EQ(failover["success"], true) << failover;
    for (const Check &c : checks) {
        const Json::Value v = answer(c);
        EXPECT_EQ(failed(v), c.after) << "failed over: " << where(c) << ": " << v;
        EXPECT_EQ(codeOf(v) == kOk, std::string(c.after).empty()) << where(c) << ": " << v;
        // Each refusal names the other site as the one whose step it is.
        if (*c.after) EXPECT_EQ(codeOf(v), kWrongRole) << where(c) << ": " << v;
    }
    // What the checks refuse, the reprotect refuses with the same code.
    Json::Value onA = reprotect;
    onA["new_main_site"] = units_.nodeA();
    EXPECT_EQ(codeOf(planCall(a(), "KEST.DR.Plan", "reprotect", id, onA)), kWrongRole);
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.DRSite", "reprotect", id, reprotect)), kWrongRole);
    const Json::Value done = planCall(b(), "KEST.DR.Plan.MainSite", "reprotect", id, reprotect);
    ASSERT_EQ(done["success"], true) << done;
    EXPECT_EQ(planCall(b(), "KEST.DR.Plan", "get", id)["data"]["role"], 1);
    EXPECT_EQ(planCall(a(), "KEST.DR.Plan", "get", id)["data"]["role"], 2);
}

// A failover of a share copy that received no snapshot yet has nothing to
// return the copy to: its checkers refuse as it does.
TEST_F(CheckerPeers, FailoverChecksRefuseACopyWithoutSnapshot) {
    std::string why;
    const std::string id = units_.create(2, "projects", why);
    ASSERT_FALSE(id.empty()) << why;
    for (const char *word : {"ds_failover", "can_failover"}) {
        const Json::Value v = check(b(), word, id);
        EXPECT_EQ(codeOf(v), kSnapshotNotFound) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_msg"]["test"], "failover_snapshot") << word << ": " << v;
    }
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.DRSite", "can_failover", id)), kSnapshotNotFound);
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan", "failover", id)), kSnapshotNotFound);

    ASSERT_EQ(waitTask(startSync(id)), "done");
    // Then only A, which answers as the writable main site, holds it back.
    const Json::Value held = check(b(), "ds_failover", id);
    EXPECT_EQ(codeOf(held), kWrongState) << held;
    EXPECT_EQ(held["error"]["err_msg"]["test"], "main_site_gone") << held;
    Json::Value forced(Json::objectValue);
    forced["forced"] = true;
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan", "failover", id, forced)), kOk);
}

// Test failover copies are made of shares only: on a volume plan the test
// failover checkers refuse as the test failover does.
TEST_F(CheckerPeers, TestFailoverChecksRefuseAVolumePlan) {
    std::string why;
    const std::string id = units_.create(3, "volume1", why);
    ASSERT_FALSE(id.empty()) << why;
    ASSERT_EQ(waitTask(startSync(id)), "done");
    for (const char *word : {"ds_test_failover", "can_testfailover"}) {
        const Json::Value v = check(b(), word, id);
        EXPECT_EQ(codeOf(v), kNotSupported) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_msg"]["test"], "testable_target") << word << ": " << v;
    }
    Json::Value params(Json::objectValue);
    params["version"] = "any";
    params["target_name"] = "fresh";
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan", "test_failover", id, params)), kNotSupported);
}

TEST_F(CheckerPeers, RetentionPolicyAndLockFollowThePlan) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());

    // ds edit's policy is kept on the DR site and answered to the retention request.
    Json::Value policy(Json::objectValue);
    policy["isEnabled"] = true;
    policy["policyType"] = 1;
    policy["hourly"] = 24;
    policy["daily"] = 7;
    policy["weekly"] = 4;
    policy["monthly"] = 12;
    policy["yearly"] = 0;
    Json::Value params(Json::objectValue);
    params["retention_policy"] = policy;
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.DRSite", "edit", id, params)), kOk);
    EXPECT_EQ(codeOf(planCall(a(), "KEST.DR.Plan.DRSite", "edit", id, params)), kWrongRole);
    Json::Value bad = params;
    bad["retention_policy"]["hourly"] = "24";
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.DRSite", "edit", id, bad)), 2);
    Json::Value target(Json::objectValue);
    target["target_id"] = "projects";
    target["target_type"] = 2;
    const Json::Value got = call(b(), "KEST.Core.DR.Retention", "get", target);
    EXPECT_EQ(got["data"]["retention_policy"], policy) << got;
    EXPECT_EQ(got["data"]["plan_id"], id) << got;
    EXPECT_EQ(codeOf(call(a(), "KEST.Core.DR.Retention", "get", target)), kPlanNotFound);

    // The lock holds the latest synced snapshot on each side, and moves on
    // with the next sync.
    int status = -1;
    for (Unit *unit : {&a(), &b()}) {
        planDriver(*unit, "retention-lock " + id, status);
        EXPECT_EQ(status, 0) << unit->name();
        Json::Value report;
        ASSERT_TRUE(
            JsonExt::fromString(planDriver(*unit, "retention-report " + id, status), report));
        Json::Value expected(Json::arrayValue);
        expected.append(newestSnapshot(*unit, "projects"));
        EXPECT_EQ(report["locked_snapshots"], expected) << unit->name() << ": " << report;
    }
    const std::string first = newestSnapshot(b(), "projects");
    ASSERT_EQ(a().sh("seq 1 100 > /volume1/projects/f2").status, 0);
    ASSERT_EQ(waitTask(startSync(id)), "done");
    planDriver(b(), "retention-lock " + id, status);
    EXPECT_EQ(status, 0);
    Json::Value report;
    ASSERT_TRUE(JsonExt::fromString(planDriver(b(), "retention-report " + id, status), report));
    ASSERT_NE(newestSnapshot(b(), "projects"), first);
    Json::Value expected(Json::arrayValue);
    expected.append(newestSnapshot(b(), "projects"));
    EXPECT_EQ(report["locked_snapshots"], expected) << report;
}

}  // namespace
