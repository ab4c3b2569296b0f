// kestdrtool on two units paired both ways with a share plan from A to B,
// made and synced through the units' runners as the DR tools make it: the
// sides of the plan, a LUN plan beside it, a rename held off during a sync,
// stop-or-wait before a power-off, and a deletion of the share that stops
// the sync and removes the plan on both units.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <string>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";
const std::string kTool = "/var/packages/Tidewell/target/bin/kestdrtool";
const std::string kDriver = TOOL_DRIVER;

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

Json::Value call(const Unit &unit, const std::string &method, const Json::Value &params) {
    const RunResult r = unit.sh(kRun + " --api KEST.DR.Plan --version 1 --method " + method +
                                " --params " + shellQuote(JsonExt::toString(params)));
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << unit.name() << " " << method << ": " << r.out;
    return v;
}

// The tool's exit status; its output (both streams) in out.
int tool(const Unit &unit, const std::string &words, std::string *out = nullptr) {
    const RunResult r = unit.sh(kTool + " " + words + " 2>&1");
    if (out != nullptr) *out = r.out;
    return r.status;
}

// Creates a plan from A to B through A's runner; the answer.
Json::Value createPlan(PeerUnits &units, int type, const std::string &target) {
    Json::Value p(Json::objectValue);
    p["plan_id"] = "";
    p["target_type"] = type;
    p["target_id"] = target;
    p["main_site"] = units.nodeA();
    p["dr_site"] = units.nodeB();
    p["schedule_mode"] = 2;
    Json::Value params(Json::objectValue);
    params["plan"] = p;
    params["dst_volume"] = "/volume1";
    params["src_cred_id"] = units.credB();
    params["dst_cred_id"] = units.credA();
    params["dst_target_name"] = type == 2 ? target : "lun1";
    return call(units.a(), "create", params);
}

TEST(KestdrToolPeers, ShareHooksOnBothSitesOfAPlan) {
    PeerUnits units("drtool");
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    ASSERT_TRUE(units.joinBack(why)) << why;
    Unit &a = units.a();
    Unit &b = units.b();
    on(a, "kest-storage share-create projects volume1 && seq 1 5000 > /volume1/projects/f1");

    const Json::Value made = createPlan(units, 2, "projects");
    ASSERT_EQ(made["success"], true) << made;
    const std::string id = made["data"]["plan_id"].asString();

    std::string out;
    EXPECT_EQ(tool(a, "is_origin_target share projects", &out), 0);
    EXPECT_EQ(out, "true\n");
    EXPECT_EQ(tool(b, "is_origin_target share projects", &out), 1);
    EXPECT_EQ(out, "false\n");
    EXPECT_EQ(tool(a, "is_recovery_target share projects"), 1);
    EXPECT_EQ(tool(b, "is_recovery_target share projects"), 0);
    EXPECT_EQ(tool(a, "share_delete_hard_check projects share"), 1);
    EXPECT_EQ(tool(b, "share_delete_hard_check projects share"), 1);
    EXPECT_EQ(tool(a, "share_transform_check projects"), 1);

    // A LUN plan beside it: the LUN is protected, stop_or_wait has nothing to stop there.
    Json::Value lun;
    ASSERT_TRUE(JsonExt::fromString(on(a, "kest-iscsi lun-create lun1 /volume1"), lun));
    const Json::Value lunPlan = createPlan(units, 1, lun["uuid"].asString());
    ASSERT_EQ(lunPlan["success"], true) << lunPlan;
    const std::string lid = std::to_string(lun["lid"].asInt());
    EXPECT_EQ(tool(a, "lun_delete_hard_check " + lid + " lun"), 1);
    EXPECT_EQ(tool(a, "lun_subvol_convert_hard_check /volume1"), 1);
    EXPECT_EQ(tool(a, "is_origin_target lun " + lun["uuid"].asString()), 0);

    // A sync that lasts: a slow link and a large file.
    on(a, std::string("link=$(ip -o -4 addr show to ") + PeerUnits::kAddrB +
              "/24 | awk '{print $2; exit}')\n"
              "tc qdisc add dev \"$link\" root tbf rate 20mbit burst 64kb latency 400ms\n"
              "head -c 48M /dev/urandom > /volume1/projects/large");
    Json::Value meta(Json::objectValue);
    meta["desc"] = "By test";
    meta["locked"] = false;
    meta["app_aware"] = false;
    meta["last"] = "";
    Json::Value sync(Json::objectValue);
    sync["plan_id"] = id;
    sync["param"]["sync_data"] = true;
    sync["param"]["by_schedule"] = false;
    sync["param"]["manual"] = true;
    sync["param"]["send_encrypted"] = false;
    sync["param"]["snapshot_meta"] = meta;
    Json::Value started = call(a, "sync", sync);
    ASSERT_EQ(started["success"], true) << started;
    EXPECT_EQ(tool(a, "share_rename_soft_check projects renamed share"), 1);
    EXPECT_EQ(tool(a, "poweroff_soft_check"), 1);
    EXPECT_EQ(tool(a, "poweroff_hard_check"), 0);

    // Before power-off: the sync is stopped and the LUN's snapshots unloaded.
    on(a, kDriver + " load-snapshots " + lid);
    EXPECT_EQ(tool(a, "stop_or_wait", &out), 0);
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_EQ(tool(a, "poweroff_soft_check"), 0);
    Json::Value shown;
    ASSERT_TRUE(JsonExt::fromString(on(a, "kest-iscsi lun-show " + lid), shown));
    EXPECT_FALSE(shown["snapshots_loaded"].asBool());

    started = call(a, "sync", sync);
    ASSERT_EQ(started["success"], true) << started;
    EXPECT_EQ(tool(a, "share_rename_soft_check projects renamed share"), 1);

    // The share goes: the sync is stopped and the plan removed on both units.
    EXPECT_EQ(tool(a, "plan_delete_by_target kestdr share projects", &out), 0);
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_EQ(tool(a, "share_rename_soft_check projects renamed share"), 0);
    EXPECT_EQ(tool(a, "share_delete_hard_check projects share"), 0);
    EXPECT_EQ(tool(b, "share_delete_hard_check projects share"), 0);
    EXPECT_EQ(tool(a, "is_origin_target share projects"), 1);
    EXPECT_EQ(tool(b, "is_recovery_target share projects"), 1);
    EXPECT_NE(a.syslog().find("Stopping plan operation before delete"), std::string::npos);
}

}  // namespace
