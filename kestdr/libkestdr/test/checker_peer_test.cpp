// Checkers on a share plan synced from A to B, two units paired both ways:
// each check answers as its tests find the plan on that unit, a running sync
// fails the checks that need the plan idle, and a peer that cannot be reached
// fails the checks that need it with the sender's error.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using DRPlanTest::call;
using DRPlanTest::PeerUnits;
using DRPlanTest::quoted;
using DRPlanTest::RunResult;
using DRPlanTest::Unit;

// Codes of the library's answers.
constexpr int kOk = 0;
constexpr int kPlanNotFound = 3;
constexpr int kPlanBusy = 4;
constexpr int kPeerUnreachable = 7;
constexpr int kTargetNotFound = 9;
constexpr int kWrongRole = 14;

Json::Value parsed(const Unit &unit, const RunResult &r, const std::string &what) {
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << unit.name() << " " << what << ": " << r.out;
    return v;
}

// The code an answer carries: 0 for a success, else the library's code
// (the check driver's "err_code", the web API's "error"."code").
int codeOf(const Json::Value &answer) {
    if (answer["success"] == true) return kOk;
    if (answer["error"]["err_code"].isInt()) return answer["error"]["err_code"].asInt();
    if (answer["error"]["code"].isInt()) return answer["error"]["code"].asInt();
    return -1;
}

class CheckerPeers : public DRPlanTest::PlanPeersTest {
protected:
    CheckerPeers() : PlanPeersTest("drcheck") {}

    // One check through the library, on the unit.
    Json::Value check(const Unit &unit, const std::string &word, const std::string &planId) {
        const RunResult r = unit.sh(std::string(CHECK_DRIVER) + " " + quoted(word) + " " + planId);
        EXPECT_EQ(r.status, 0) << unit.name() << " " << word << ": " << r.out;
        return parsed(unit, r, word);
    }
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
        {"ds_sync", true, kOk},
        {"ms_switchover", false, kOk},
        {"ds_failover", true, kOk},
        {"can_sync", false, kOk},
        {"can_sync", true, kOk},
        {"can_import", false, kWrongRole},
        {"can_reprotect_drsite", false, kWrongRole},
    };
    for (const Case &c : idle) {
        const Json::Value v = check(c.onB ? b() : a(), c.word, id);
        EXPECT_EQ(codeOf(v), c.code) << c.word << (c.onB ? " on B: " : " on A: ") << v;
    }
    // A failing composite names the test that failed first.
    EXPECT_EQ(check(b(), "ms_sync", id)["error"]["err_msg"]["test"], "main_site_role");
    EXPECT_EQ(codeOf(check(a(), "plan_existed", "0b0c0d0e-1111-2222-3333-444455556666")),
              kPlanNotFound);
    EXPECT_EQ(a().sh(std::string(CHECK_DRIVER) + " no_such_check " + id).status, 2);

    // The same checks through the web APIs.
    const Json::Value canSync = planCall(a(), "KEST.DR.Plan", "can_sync", id);
    EXPECT_EQ(canSync["data"]["can_do"], true) << canSync;
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.MainSite", "can_sync", id)), kWrongRole);
    EXPECT_EQ(codeOf(planCall(b(), "KEST.DR.Plan.DRSite", "can_sync", id)), kOk);
    EXPECT_EQ(codeOf(planCall(a(), "KEST.DR.Plan.DRSite", "can_edit", id)), kWrongRole);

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

}  // namespace
