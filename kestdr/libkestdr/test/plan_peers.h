// Two units joined by veth and paired both ways, with a shared folder
// "projects" on A, and the calls the DR tests make of them: web API methods
// through a unit's runner, a share plan from A to B created and synced, and
// the plan's tasks followed to their end.
#pragma once

#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <string>

#include "support/peer_units.h"

namespace DRPlanTest {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kBin = "/var/packages/Tidewell/target/bin/";

inline std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One method through the unit's runner; the answer's envelope.
inline Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                        const Json::Value &params) {
    const RunResult r = unit.sh(kBin + "webapi-run --api " + api + " --version 1 --method " +
                                method + " --params " + quoted(JsonExt::toString(params)));
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << unit.name() << " " << method << ": " << r.out;
    return v;
}

class PlanPeersTest : public ::testing::Test {
protected:
    explicit PlanPeersTest(const std::string &tag) : units_(tag) {}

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

    Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                         const std::string &planId, Json::Value params = Json::objectValue) {
        params["plan_id"] = planId;
        return call(unit, api, method, params);
    }

    // A share plan of "projects" from A to B, synced once; its id.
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
        EXPECT_EQ(waitTask(a(), startSync(id)), "done");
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

    // The state of A's task once it left "running" (or after five minutes).
    std::string waitTask(const std::string &taskId) { return waitTask(a(), taskId); }
    std::string waitTask(const Unit &unit, const std::string &taskId) {
        Json::Value params(Json::objectValue);
        params["task_id"] = taskId;
        Json::Value v;
        for (int i = 0; i < 3000; ++i) {
            v = call(unit, "KEST.DR.Plan", "get_poll_task", params);
            if (v["data"]["state"] != "running") break;
            usleep(100 * 1000);
        }
        return v["data"]["state"].asString();
    }

    PeerUnits units_;
};

}  // namespace DRPlanTest
