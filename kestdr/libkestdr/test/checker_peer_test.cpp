// Checkers on a share plan synced from A to B, two units paired both ways:
// each check answers as its tests find the plan on that unit, a running sync
// fails the checks that need the plan idle, and a peer that cannot be reached
// fails the checks that need it with the sender's error.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";

// Codes of the library's answers.
constexpr int kOk = 0;
constexpr int kPlanNotFound = 3;
constexpr int kPlanBusy = 4;
constexpr int kPeerUnreachable = 7;
constexpr int kTargetNotFound = 9;
constexpr int kWrongRole = 14;

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Json::Value parsed(const Unit &unit, const RunResult &r, const std::string &what) {
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << unit.name() << " " << what << ": " << r.out;
    return v;
}

Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                 const Json::Value &params) {
    return parsed(unit,
                  unit.sh(kRun + " --api " + api + " --version 1 --method " + method +
                          " --params " + quoted(JsonExt::toString(params))),
                  method);
}

// The code an answer carries: 0 for a success, else the library's code
// (the check driver's "err_code", the web API's "error"."code").
int codeOf(const Json::Value &answer) {
    if (answer["success"] == true) return kOk;
    if (answer["error"]["err_code"].isInt()) return answer["error"]["err_code"].asInt();
    if (answer["error"]["code"].isInt()) return answer["error"]["code"].asInt();
    return -1;
}

class CheckerPeers : public ::testing::Test {
protected:
    CheckerPeers() : units_("drcheck") {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        ASSERT_TRUE(units_.joinBack(why)) << why;
        ASSERT_EQ(a().sh("kest-storage share-create projects volume1\n"
                         "seq 1 5000 > /volume1/projects/f1")
                      .status,
                  0);
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    // One check through the library, on the unit.
    Json::Value check(const Unit &unit, const std::string &word, const std::string &planId) {
        const RunResult r = unit.sh(std::string(CHECK_DRIVER) + " " + quoted(word) + " " + planId);
        EXPECT_EQ(r.status, 0) << unit.name() << " " << word << ": " << r.out;
        return parsed(unit, r, word);
    }

    Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                         const std::string &planId, Json::Value params = Json::objectValue) {
        params["plan_id"] = planId;
        return call(unit, api, method, params);
    }

    std::string createAndSync() {
        Json::Value p(Json::objectValue);
        p["plan_id"] = "";
        p["target_type"] = 2;
        p["target_id"] = "projects";
        p["main_site"] = units_.nodeA();
        p["dr_site"] = units_.nodeB();
        p["schedule_mode"] = 2;
        Json::Value params(Json::objectValue);
        params["plan"] = p;
        params["dst_volume"] = "/volume1";
        params["src_cred_id"] = units_.credB();
        params["dst_cred_id"] = units_.credA();
        params["dst_target_name"] = "projects";
        const Json::Value created = call(a(), "KEST.DR.Plan", "create", params);
        EXPECT_EQ(created["success"], true) << created;
        const std::string id = created["data"]["plan_id"].asString();
        const std::string task = startSync(id);
        EXPECT_EQ(waitTask(task), "done");
        return id;
    }

    std::string startSync(const std::string &id) {
        Json::Value param(Json::objectValue);
        param["sync_data"] = true;
        param["by_schedule"] = false;
        param["manual"] = true;
        param["send_encrypted"] = false;
        param["snapshot_meta"]["desc"] = "By test";
        param["snapshot_meta"]["locked"] = false;
        param["snapshot_meta"]["app_aware"] = false;
        param["snapshot_meta"]["last"] = "";
        Json::Value params(Json::objectValue);
        params["param"] = param;
        const Json::Value v = planCall(a(), "KEST.DR.Plan", "sync", id, params);
        EXPECT_EQ(v["success"], true) << v;
        return v["data"]["task_id"].asString();
    }

    // The task's state once it left "running" (or after five minutes).
    std::string waitTask(const std::string &taskId) {
        Json::Value params(Json::objectValue);
        params["task_id"] = taskId;
        Json::Value v;
        for (int i = 0; i < 3000; ++i) {
            v = call(a(), "KEST.DR.Plan", "get_poll_task", params);
            if (v["data"]["state"] != "running") break;
            usleep(100 * 1000);
        }
        return v["data"]["state"].asString();
    }

    PeerUnits units_;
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
