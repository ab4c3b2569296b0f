// DR plans between two units paired both ways, every call through the web
// API runner as the DR tools make it: a share plan created on A with B as DR
// site, synced in full and incrementally, a sync refused while one runs,
// stopped, its worker killed (the next sync finishing what it left), a
// schedule set, and the plan force-deleted on both sites.
#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

TEST_F(PlanPeers, ShareReplicatedFullThenIncrementallyThenForceDeleted) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    Json::Value params(Json::objectValue);
    params["additional"].append("cred_id");
    const Json::Value onA = plan("get", id, params);
    const Json::Value onB = plan("get", id, params, true);
    EXPECT_EQ(onA["data"]["role"], 1) << onA;
    EXPECT_EQ(onB["data"]["role"], 2) << onB;
    EXPECT_EQ(onA["data"]["additional"]["cred_id"], units_.credB());
    EXPECT_EQ(onB["data"]["additional"]["cred_id"], units_.credA());
    const std::string replicaId = onA["data"]["replica_id"].asString();
    ASSERT_FALSE(replicaId.empty());
    EXPECT_EQ(onB["data"]["replica_id"], replicaId);

    Json::Value task = waitTask(startSync(id));
    ASSERT_EQ(task["state"], "done") << task;
    ASSERT_EQ(task["result"]["snapshots"].size(), 1u) << task;
    const std::string first = task["result"]["snapshots"][0].asString();
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/projects/" + first), sums(b(), "/volume1/projects"));
    Json::Value report(Json::objectValue);
    report["additional"].append("sync_report");
    EXPECT_EQ(plan("get", id, report)["data"]["additional"]["sync_report"]["snapshots"][0], first);
    EXPECT_EQ(opInfo(id)["op_status"], 0);

    // The next sync, through the main site's API, sends only what changed
    // since the first snapshot; the estimate saw that change coming.
    on(a(), "echo changed >> /volume1/projects/f1");
    const Json::Value size = call(a(), "KEST.DR.Plan.MainSite", "unsync_size", plan_id(id));
    ASSERT_EQ(size["success"], true) << size;
    EXPECT_GT(size["data"]["unsync_size"].asUInt64(), 0u);
    Json::Value ms = plan_id(id);
    ms["param"]["sync_conf"] = false;
    ms["param"]["sync_data"] = true;
    ms["param"]["data"] = syncParam();
    const Json::Value msSync = call(a(), "KEST.DR.Plan.MainSite", "sync", ms);
    ASSERT_EQ(msSync["success"], true) << msSync;
    task = waitTask(msSync["data"]["task_id"].asString());
    ASSERT_EQ(task["state"], "done") << task;
    const std::string second = task["result"]["snapshots"][0].asString();
    EXPECT_NE(second, first);
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/projects/" + second), sums(b(), "/volume1/projects"));
    EXPECT_LT(task["progress"]["total_size"].asUInt64(), 1024u * 1024u) << task;

    // A 15-minute schedule, read back, with its scheduler task.
    Json::Value policy;
    policy["is_enabled"] = true;
    policy["schedule"]["repeat_min"] = 15;
    policy["schedule"]["week_days"] = 127;
    policy["schedule"]["daily_repeat_type"] = 0;
    policy["notify_time_min"] = 1;
    policy["is_app_aware"] = false;
    policy["is_send_encrypted"] = false;
    Json::Value edit(Json::objectValue);
    edit["sync_policy"] = policy;
    const Json::Value edited = plan("edit", id, edit);
    ASSERT_EQ(edited["success"], true) << edited;
    Json::Value asked(Json::objectValue);
    asked["additional"].append("sync_policy");
    EXPECT_EQ(plan("get", id, asked)["data"]["additional"]["sync_policy"], policy);
    on(a(), "grep -q " + id + " /usr/kest/etc/scheduler/tasks.json");
    EXPECT_EQ(errorCode(plan("edit", id)), 2) << "a missing policy is refused";

    // B lists the plan as its DR site.
    Json::Value listed(Json::objectValue);
    listed["plan_ids"].append(id);
    const Json::Value onBList = call(b(), "KEST.DR.Site", "list", listed);
    ASSERT_EQ(onBList["data"]["plans"].size(), 1u) << onBList;
    EXPECT_EQ(onBList["data"]["plans"][0]["role"], 2);

    // Force delete: both halves and the replica on both units.
    Json::Value force(Json::objectValue);
    force["remote_deleted"] = true;
    const Json::Value deleted = plan("force_delete", id, force);
    ASSERT_EQ(deleted["success"], true) << deleted;
    EXPECT_EQ(deleted["data"]["remote_deleted"], true);
    EXPECT_EQ(errorCode(plan("get", id)), kPlanNotFound);
    EXPECT_EQ(errorCode(plan("get", id, Json::Value(Json::objectValue), true)), kPlanNotFound);
    for (Unit *unit : {&a(), &b()})
        EXPECT_EQ(
            unit->sh("/var/packages/Tidewell/target/bin/kestsharereplica -l | grep -q " + replicaId)
                .status,
            1)
            << unit->name();
    on(a(), "! grep -q " + id + " /usr/kest/etc/scheduler/tasks.json");
}

TEST_F(PlanPeers, OneSyncAtATimeStopAndAKilledWorker) {
    // A LUN plan, made with the LUN's id as the tool takes it, names the LUN
    // by its uuid; it is kept and deleted, and its data operations are not
    // served here.
    Json::Value made;
    ASSERT_TRUE(JsonExt::fromString(on(a(), "kest-iscsi lun-create lun1 /volume1"), made));
    const RunResult created =
        tool(a(), "kestdr",
             {"plan", "create", "kestdr", "lun", std::to_string(made["lid"].asInt()),
              units_.nodeB(), "/volume1", units_.credB(), units_.credA()});
    const std::string lun = answerOf(created)["data"]["plan_id"].asString();
    ASSERT_FALSE(lun.empty()) << created.out;
    EXPECT_EQ(plan("get", lun)["data"]["target_id"], made["uuid"]);
    EXPECT_EQ(plan("get", lun, Json::Value(Json::objectValue), true)["data"]["role"], 2);
    Json::Value lunSync(Json::objectValue);
    lunSync["param"] = syncParam();
    EXPECT_EQ(errorCode(plan("sync", lun, lunSync)), 11);
    EXPECT_EQ(plan("delete", lun)["success"], true);
    EXPECT_EQ(errorCode(plan("get", lun, Json::Value(Json::objectValue), true)), kPlanNotFound);

    const std::string id = create();
    ASSERT_FALSE(id.empty());

    // A sync held under way: a second is refused, and the stop ends it.
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string running = startHeldSync(id, held, 8);
    Json::Value params(Json::objectValue);
    params["param"] = syncParam();
    EXPECT_EQ(errorCode(plan("sync", id, params)), kPlanBusy);
    EXPECT_EQ(opInfo(id)["op_status"], 16);
    const Json::Value stopped = plan("stop", id);
    ASSERT_EQ(stopped["success"], true) << stopped;
    EXPECT_EQ(opInfo(id)["op_status"], 0);
    held->release();
    EXPECT_EQ(waitTask(running)["state"], "stopped");
    // The next sync goes through.
    const Json::Value after = waitTask(startSync(id));
    EXPECT_EQ(after["state"], "done") << after;

    // A worker killed outright leaves a status that reads ready. The kill
    // comes while the transfer stands held under way: the worker still
    // follows it then.
    const std::string killed = startHeldSync(id, held, 2);
    Json::Value poll(Json::objectValue);
    poll["task_id"] = killed;
    Json::Value polled;
    ASSERT_TRUE(TidewellTest::waitFor(
        "the sync's transfer to be under way", std::chrono::minutes(3), [&](std::string &seen) {
            polled = call(a(), "KEST.DR.Plan", "get_poll_task", poll)["data"];
            seen = JsonExt::toString(polled);
            return polled["progress"]["snapshot"].isString() || polled["state"] != "running";
        }));
    ASSERT_EQ(polled["state"], "running") << polled;
    const std::string unfinished = polled["progress"]["snapshot"].asString();
    const int pid = opInfo(id)["worker_pid"].asInt();
    ASSERT_GT(pid, 1);
    on(a(), "kill -KILL " + std::to_string(pid));
    held->release();
    EXPECT_TRUE(untilOpStatus(false, id, 0));
    // Its task ends as failed rather than running for ever, and says why.
    const Json::Value ended = waitTask(killed);
    EXPECT_EQ(ended["state"], "failed");
    EXPECT_EQ(
        ended["result"]["err_msg"].asString().rfind("the worker ended before the task did", 0), 0u)
        << ended;
    // The killed worker's transfer still runs in the engine: the next sync
    // follows it to its end, then sends its own snapshot.
    const Json::Value task = waitTask(startSync(id));
    ASSERT_EQ(task["state"], "done") << task;
    ASSERT_EQ(task["result"]["snapshots"].size(), 2u) << task;
    EXPECT_EQ(task["result"]["snapshots"][0], unfinished) << task;
}

// A volume plan does its work through the volume replica.
TEST_F(PlanPeers, VolumePlanSyncsThroughTheVolumeReplica) {
    const std::string id = create(3, "volume1");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(plan("get", id, Json::Value(Json::objectValue), true)["data"]["role"], 2);
    const Json::Value task = waitTask(startSync(id));
    ASSERT_EQ(task["state"], "done") << task;
    const std::string snap = task["result"]["snapshots"][0].asString();
    EXPECT_EQ(sums(a(), "/volume1/@volumesnap/" + snap), sums(b(), "/volume1/@volumesnap/" + snap));

    Json::Value force(Json::objectValue);
    force["remote_deleted"] = true;
    ASSERT_EQ(plan("force_delete", id, force)["success"], true);
    EXPECT_EQ(errorCode(plan("get", id, Json::Value(Json::objectValue), true)), kPlanNotFound);
}

TEST_F(PlanPeers, PendingSnapshotsGoInOrderAndAnExportIsImported) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value firstTask = waitTask(startSync(id));
    ASSERT_EQ(firstTask["state"], "done") << firstTask;
    const std::string first = firstTask["result"]["snapshots"][0].asString();

    // Two pending snapshots, named against their order of adding.
    on(a(),
       "echo one >> /volume1/projects/f1\nkest-storage snap-take share projects P9\n"
       "echo two >> /volume1/projects/f1\nkest-storage snap-take share projects P1\n" +
           std::string(PLAN_DRIVER) + " add-pending " + id + " P9\n" + PLAN_DRIVER +
           " add-pending " + id + " P1");
    Json::Value pendingOnly = syncParam();
    pendingOnly["manual"] = false;
    pendingOnly["snapshot_meta"]["desc"] = "";
    Json::Value task = waitTask(startSync(id, pendingOnly));
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_EQ(JsonExt::toString(task["result"]["snapshots"]), R"(["P9","P1"])");
    EXPECT_EQ(on(a(), std::string(PLAN_DRIVER) + " list-pending " + id), "[]\n");
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/projects/P1"), sums(b(), "/volume1/projects"));

    // Export on A, import on B: B's copy becomes the exported snapshot.
    on(a(), "echo three >> /volume1/projects/f1");
    std::string exported;
    const std::string file = exportForB(id, "plan.exp", &exported);
    ASSERT_FALSE(file.empty());
    Json::Value params(Json::objectValue);
    params["path"] = file;
    EXPECT_EQ(errorCode(plan("import", id, params)), 14) << "the main site imports nothing";
    Json::Value started = plan("import", id, params, true);
    ASSERT_EQ(started["success"], true) << started;
    task = waitTask(started["data"]["task_id"].asString(), true);
    EXPECT_EQ(task["state"], "done") << task;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/projects/" + exported),
              sums(b(), "/volume1/projects"));

    // Clearing the plans' snapshots of shares removes only those the plans
    // took and nobody holds: the administrator's stay, and so does a locked one.
    on(a(), std::string(PLAN_DRIVER) + " lock projects " + exported + "\n" + PLAN_DRIVER +
                " clear-all 2");
    on(a(), "cd /volume1/@sharesnap/projects && test -d P9 && test -d P1 && test -d " + exported +
                " && test ! -e " + first);

    // Paths that are not plain absolute ones are refused before any work.
    for (const char *bad : {"relative/file", "/tmp/../etc/x", "/"}) {
        params["path"] = bad;
        EXPECT_EQ(errorCode(plan("export", id, params)), 2) << bad;
    }
}

// A switchover moves the writable side with the main site's last data, a
// sync then goes the other way, and a second switchover restores the start.
TEST_F(PlanPeers, SwitchoverMovesTheWritableSideAndBack) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    // Written after the last scheduled sync: the switchover's own sync takes it.
    on(a(), "echo last >> /volume1/projects/f1");
    Json::Value task = startOn(false, "switchover", id);
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_TRUE(writable(b()));
    EXPECT_FALSE(writable(a()));
    EXPECT_EQ(sums(a(), "/volume1/projects"), sums(b(), "/volume1/projects"));
    expectMainSite(id, units_.nodeB());
    EXPECT_EQ(errorCode(plan("switchover", id)), 14) << "A is no main site any more";

    on(b(), "echo from-b > /volume1/projects/b1");
    task = startOn(true, "sync", id, [] {
        Json::Value p(Json::objectValue);
        p["param"] = syncParam();
        return p;
    }());
    ASSERT_EQ(task["state"], "done") << task;
    on(a(), "grep -q from-b /volume1/projects/b1");

    task = startOn(true, "switchover", id);
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));
    expectMainSite(id, units_.nodeA());

    // Back where it began, the plan goes on syncing from A.
    on(a(), "echo after-both > /volume1/projects/a2");
    task = waitTask(startSync(id));
    ASSERT_EQ(task["state"], "done") << task;
    on(b(), "grep -q after-both /volume1/projects/a2");
}

std::string rolesLock(const std::string &share) {
    return "/run/lock/sharesnap/demote_promote_operation_lock." + share;
}

// Holds the lock that a promote or demote of the share takes on the unit, as
// another such operation would, until the returned process ends.
std::string holdRolesLock(const Unit &unit, const std::string &share) {
    const std::string lock = rolesLock(share);
    const std::string hold = "( exec 9>>" + lock + " && flock -x 9 && exec sleep 900 ) " +
                             "</dev/null >/dev/null 2>&1 & echo $!\n";
    const std::string waitHeld =
        TidewellTest::shellWaitFor("the roles lock to be held", 60, "! flock -n " + lock + " true");
    const std::string out = on(unit, "mkdir -p /run/lock/sharesnap\n" + hold + waitHeld);
    return out.substr(0, out.find('\n'));
}

void releaseRolesLock(const Unit &unit, const std::string &share, const std::string &holder) {
    on(unit, "kill " + holder + "\nflock -w 60 " + rolesLock(share) + " true");
}

// A DR site whose promote fails refuses the switchover: the main site makes
// its copy writable again and both halves keep it as main site.
TEST_F(PlanPeers, ASwitchoverTheDRSiteRefusesLeavesTheMainSiteWritable) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    // B's promote waits for this lock and gives up; the last sync never takes it.
    const std::string holder = holdRolesLock(b(), "projects");
    ASSERT_FALSE(holder.empty());
    const Json::Value task = startOn(false, "switchover", id);
    releaseRolesLock(b(), "projects", holder);
    EXPECT_EQ(task["state"], "failed") << task;
    EXPECT_EQ(task["result"]["step"], "promote on the DR site") << task;
    EXPECT_EQ(task["result"]["err"]["err_msg"]["peer_error"]["err_msg"]["step"], "promote") << task;
    EXPECT_FALSE(task["result"].isMember("undo_err")) << task;
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));
    expectMainSite(id, units_.nodeA());
    EXPECT_EQ(opInfo(id)["op_status"], 0);

    on(a(), "echo after-refusal > /volume1/projects/a3");
    const Json::Value synced = waitTask(startSync(id));
    ASSERT_EQ(synced["state"], "done") << synced;
    on(b(), "grep -q after-refusal /volume1/projects/a3");
}

// A switchover cut off after the main site's demote leaves both read-only until
// a repair, which makes the main site writable again.
TEST_F(PlanPeers, ACutOffSwitchoverIsRepairedToOneWritableSide) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    on(a(), std::string(PLAN_DRIVER) + " demote " + id);
    EXPECT_FALSE(writable(a()));
    EXPECT_FALSE(writable(b()));
    on(a(), std::string(PLAN_DRIVER) + " repair " + id);
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));
    expectMainSite(id, units_.nodeA());
    const Json::Value task = waitTask(startSync(id));
    EXPECT_EQ(task["state"], "done") << task;
}

}  // namespace
