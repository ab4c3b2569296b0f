// The snapshot schedules of shares (KEST.Core.Share.Snapshot get_schedule,
// set_schedule) and LUNs (KEST.Core.Storage.iSCSILUN load_sched_snapshot,
// set_sched_snapshot) in one unit, through the web API runner: a schedule
// shows its task id only while the scheduler has that task, -1 makes a new
// task, the target's own live id keeps it, and any other id is refused.
#include <gtest/gtest.h>

#include <string>

#include "json_ext.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";

Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                 const Json::Value &params) {
    const TidewellTest::RunResult r =
        unit.sh(kRun + " --api " + api + " --version 1 --method " + method + " --params " +
                shellQuote(JsonExt::toString(params)));
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << method << ": " << r.out;
    return v;
}

int code(const Json::Value &answer) {
    return answer["success"] == true ? 0 : answer["error"]["code"].asInt();
}

// One kind of target: how its schedule is asked for, set and where its task id sits.
struct Kind {
    std::string api, get, set, key;
    bool lun;

    Json::Value target(const Json::Value &id) const {
        Json::Value p(Json::objectValue);
        p[key] = id;
        return p;
    }
    Json::Value withTask(const Json::Value &id, int repeat, int task) const {
        Json::Value p = target(id);
        p["repeat_min"] = repeat;
        if (lun) {
            p["general"]["tid"] = task;
            p["general"]["enabled"] = true;
        } else {
            p["task_id"] = task;
        }
        return p;
    }
    int taskOf(const Json::Value &sched) const {
        const Json::Value &t = lun ? sched["general"]["tid"] : sched["task_id"];
        return t.isInt() ? t.asInt() : -1;
    }
};

void exercise(const Unit &unit, const Kind &kind, const Json::Value &first,
              const Json::Value &second, const Json::Value &missing) {
    SCOPED_TRACE(kind.api);
    Json::Value got = call(unit, kind.api, kind.get, kind.target(first));
    ASSERT_EQ(code(got), 0) << got;
    EXPECT_EQ(kind.taskOf(got["data"]), -1) << "no schedule yet: " << got;

    ASSERT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 15, -1))), 0);
    got = call(unit, kind.api, kind.get, kind.target(first))["data"];
    const int task = kind.taskOf(got);
    ASSERT_GE(task, 1) << got;
    EXPECT_EQ(got["repeat_min"], 15);
    EXPECT_FALSE(got.isMember(kind.key)) << "the target's key is no schedule member";

    // Its own live id keeps the task and takes the new members.
    ASSERT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 30, task))), 0);
    got = call(unit, kind.api, kind.get, kind.target(first))["data"];
    EXPECT_EQ(kind.taskOf(got), task);
    EXPECT_EQ(got["repeat_min"], 30);

    // Another target cannot take that task over, nor revive a removed one.
    ASSERT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(second, 5, -1))), 0);
    const int other = kind.taskOf(call(unit, kind.api, kind.get, kind.target(second))["data"]);
    ASSERT_GE(other, 1);
    EXPECT_NE(other, task);
    EXPECT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(second, 5, task))), 101);
    // The scheduler loses the task (as clearing the schedules does).
    ASSERT_EQ(
        unit.sh("/usr/bin/python3 -c 'import json,sys; p=\"/usr/kest/etc/scheduler/tasks.json\"; "
                "s=json.load(open(p)); del s[\"tasks\"][sys.argv[1]]; "
                "json.dump(s, open(p, \"w\"))' " +
                std::to_string(task))
            .status,
        0);
    got = call(unit, kind.api, kind.get, kind.target(first))["data"];
    EXPECT_EQ(kind.taskOf(got), -1) << "the task is gone: " << got;
    EXPECT_EQ(got["repeat_min"], 30) << "the schedule itself stays";
    EXPECT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 30, task))), 101);
    EXPECT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 30, 12345))), 101);

    // -1 with a live task replaces it: the old task does not stay behind.
    ASSERT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 30, -1))), 0);
    const int fresh = kind.taskOf(call(unit, kind.api, kind.get, kind.target(first))["data"]);
    ASSERT_EQ(code(call(unit, kind.api, kind.set, kind.withTask(first, 45, -1))), 0);
    const int newer = kind.taskOf(call(unit, kind.api, kind.get, kind.target(first))["data"]);
    EXPECT_NE(newer, fresh);
    EXPECT_NE(
        unit.sh("grep -q '\"" + std::to_string(fresh) + "\"' /usr/kest/etc/scheduler/tasks.json")
            .status,
        0)
        << "task " << fresh << " was removed";

    EXPECT_EQ(code(call(unit, kind.api, kind.get, kind.target(missing))), 402);
    Json::Value noTask = kind.withTask(first, 1, -1);
    if (kind.lun)
        noTask["general"].removeMember("tid");
    else
        noTask.removeMember("task_id");
    EXPECT_EQ(code(call(unit, kind.api, kind.set, noTask)), 101);
}

TEST(SnapSchedStandIns, SharesAndLunsKeepTheirScheduleWithALiveTask) {
    Unit unit("osapi-sched");
    ASSERT_TRUE(unit.ok());
    ASSERT_EQ(unit.sh("kest-storage share-create projects volume1 && "
                      "kest-storage share-create media volume1 && "
                      "kest-iscsi lun-create vm1 /volume1 >/dev/null && "
                      "kest-iscsi lun-create vm2 /volume1 >/dev/null")
                  .status,
              0);
    exercise(unit, {"KEST.Core.Share.Snapshot", "get_schedule", "set_schedule", "name", false},
             "projects", "media", "nothing");
    exercise(
        unit,
        {"KEST.Core.Storage.iSCSILUN", "load_sched_snapshot", "set_sched_snapshot", "lid", true}, 1,
        2, 99);
    // The LUN record names its task.
    const std::string shown = unit.sh("kest-iscsi lun-show 1").out;
    Json::Value lun;
    ASSERT_TRUE(JsonExt::fromString(shown, lun)) << shown;
    Json::Value p(Json::objectValue);
    p["lid"] = 1;
    EXPECT_EQ(lun["sched_task_id"], call(unit, "KEST.Core.Storage.iSCSILUN", "load_sched_snapshot",
                                         p)["data"]["general"]["tid"]);
}

}  // namespace
