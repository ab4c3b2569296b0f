// kestdrsnapschedtool between two paired units: on A a share plan to B with
// a 15-minute sync schedule, a share with a snapshot schedule and one
// without, and a LUN with a schedule. The schedules are backed up, cleared
// from the scheduler and restored with new tasks; B, the plan's DR site,
// lists nothing; the plan's target is printed.
#include <gtest/gtest.h>

#include <string>

#include "plan_peers.h"
#include "sched_tool_run.h"

namespace {

using namespace SnapSchedTest;
using PlanPeerTest::PlanPeers;
using TidewellTest::Unit;

Json::Value fifteenMinutes() {
    Json::Value policy;
    policy["is_enabled"] = true;
    policy["schedule"]["repeat_min"] = 15;
    policy["schedule"]["week_days"] = 127;
    policy["schedule"]["daily_repeat_type"] = 0;
    policy["notify_time_min"] = 1;
    policy["is_app_aware"] = false;
    policy["is_send_encrypted"] = false;
    return policy;
}

// The shared plan fixture's share "projects" on A, a second share "media"
// with a snapshot schedule and a LUN with one.
class SnapSchedPeers : public PlanPeers {
protected:
    SnapSchedPeers() : PlanPeers("snapsched") {}

    void SetUp() override {
        PlanPeers::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(a().sh("kest-storage share-create media volume1").status, 0);
        Json::Value s(Json::objectValue);
        s["name"] = "media";
        s["task_id"] = -1;
        s["repeat_min"] = 60;
        ASSERT_EQ(call(a(), "KEST.Core.Share.Snapshot", "set_schedule", s)["success"], true);
        Json::Value lun;
        ASSERT_TRUE(JsonExt::fromString(a().sh("kest-iscsi lun-create vm1 /volume1").out, lun));
        lunUuid_ = lun["uuid"].asString();
        Json::Value l(Json::objectValue);
        l["lid"] = lun["lid"];
        l["general"]["tid"] = -1;
        l["general"]["keep"] = 3;
        ASSERT_EQ(call(a(), "KEST.Core.Storage.iSCSILUN", "set_sched_snapshot", l)["success"],
                  true);
    }

    Json::Value syncPolicy(const std::string &planId) {
        Json::Value params(Json::objectValue);
        params["plan_id"] = planId;
        params["additional"].append("sync_policy");
        return call(a(), "KEST.DR.Plan", "get", params)["data"]["additional"]["sync_policy"];
    }

    // The scheduler tasks of A made for the plan.
    int planTasks(const std::string &planId) {
        int n = 0;
        for (const Json::Value &task : schedulerTasks(a()))
            if (task["owner"] == planId) ++n;
        return n;
    }

    std::string lunUuid_;
};

TEST_F(SnapSchedPeers, PlanShareAndLunSchedulesAreBackedUpClearedAndRestored) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    Json::Value edit(Json::objectValue);
    edit["plan_id"] = id;
    edit["sync_policy"] = fifteenMinutes();
    ASSERT_EQ(call(a(), "KEST.DR.Plan", "edit", edit)["success"], true);
    ASSERT_EQ(planTasks(id), 1);

    ToolResult r = tool(a(), "replication_target_type " + id);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "share\n");
    r = tool(a(), "replication_target_id " + id);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "projects\n");
    EXPECT_EQ(tool(b(), "replication_target_id " + id).out, "projects\n") << "either site";

    r = tool(a(), "backup_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Json::Value plans = jsonFile(a(), kBackupDir + "plan_sched_task.bak");
    ASSERT_EQ(plans.size(), 1u) << plans;
    EXPECT_EQ(plans[0]["snap_sched_target_id"], id);
    EXPECT_EQ(plans[0]["snap_sched_policy"], fifteenMinutes());
    const Json::Value shares = jsonFile(a(), kBackupDir + "share_sched_task.bak");
    ASSERT_EQ(shares.size(), 1u) << "projects has no snapshot schedule: " << shares;
    EXPECT_EQ(shares[0]["snap_sched_target_id"], "media");
    const Json::Value luns = jsonFile(a(), kBackupDir + "lun_sched_task.bak");
    ASSERT_EQ(luns.size(), 1u) << luns;
    EXPECT_EQ(luns[0]["snap_sched_target_id"], lunUuid_);

    r = tool(a(), "clear_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(planTasks(id), 0);
    EXPECT_EQ(schedulerTasks(a()), Json::Value(Json::objectValue)) << "every task removed";
    EXPECT_EQ(jsonFile(a(), kBackupDir + "plan_sched_task.bak"), plans) << "the backup stays";
    EXPECT_NE(a().syslog().find("]: Remove sched task of plan Id[" + id + "]"), std::string::npos);

    r = tool(a(), "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(syncPolicy(id), fifteenMinutes());
    EXPECT_EQ(planTasks(id), 1) << "a new scheduler task";
    for (const char *kind : {"plan", "share", "lun"})
        EXPECT_FALSE(exists(a(), kBackupDir + kind + "_sched_task.bak")) << kind;
    EXPECT_EQ(schedulerTasks(a()).size(), 3u) << "a new task each for the plan, share and LUN";
    EXPECT_NE(a().syslog().find("(RestorePlanSchedTask)[WARN]"), std::string::npos);

    // B holds the plan as its DR site and no schedules of its own.
    r = tool(b(), "list_sched_task");
    EXPECT_EQ(r.status, 0);
    Json::Value listed;
    ASSERT_TRUE(JsonExt::fromString(r.out, listed)) << r.out;
    Json::Value empty(Json::objectValue);
    for (const char *key : {"replication_sched_tasks", "share_sched_tasks", "lun_sched_tasks"})
        empty[key] = Json::Value(Json::arrayValue);
    EXPECT_EQ(listed, empty);
    r = tool(a(), "list_sched_task");
    ASSERT_TRUE(JsonExt::fromString(r.out, listed)) << r.out;
    EXPECT_EQ(listed["replication_sched_tasks"].size(), 1u);
    EXPECT_EQ(listed["share_sched_tasks"].size(), 1u);
    EXPECT_EQ(listed["lun_sched_tasks"].size(), 1u);
}

}  // namespace
