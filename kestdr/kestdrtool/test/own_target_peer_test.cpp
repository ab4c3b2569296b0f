// A share plan from A whose copy on B has a name of its own, beside a share
// of B named like A's: the hooks, lookups and checks of each site see that
// site's own target, through a rename of the copy, a switchover and back, a
// failover and a failback; rows stored the earlier way are rewritten when the
// database is opened, and a main site of the earlier build still makes the DR
// site's half of a plan.
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

const std::string kBin = "/var/packages/Tidewell/target/bin/";
const std::string kPlanDB = "/usr/kest/etc/kestdr/plan.db";

// A program of the package: its exit status, its output (both streams) in out.
int run(const Unit &unit, const std::string &program, const std::string &words,
        std::string *out = nullptr) {
    const RunResult r = unit.sh(kBin + program + " " + words + " 2>&1");
    if (out != nullptr) *out = r.out;
    return r.status;
}

// The answer kestdr printed after "resp:".
Json::Value answerOf(const std::string &out) {
    Json::Value v;
    const size_t resp = out.find("resp:\n");
    const size_t cost = out.rfind("cost time: ");
    if (resp != std::string::npos && cost != std::string::npos && cost > resp)
        JsonExt::fromString(out.substr(resp + 6, cost - resp - 6), v);
    return v;
}

// Whether kestdrchecker's check passed on the unit.
bool checkPasses(const Unit &unit, const std::string &check, const std::string &id) {
    std::string out;
    run(unit, "kestdrchecker", check + " " + id, &out);
    return out.find("\"success\" : true") != std::string::npos;
}

class OwnTargetPlanPeers : public PlanPeers {
protected:
    OwnTargetPlanPeers() : PlanPeers("owntarget") {}

    // A kestdr action that answers a task, and the task once done.
    Json::Value runTask(const Unit &unit, const std::string &words) {
        std::string out;
        EXPECT_EQ(run(unit, "kestdr", words, &out), 0) << out;
        const std::string task = answerOf(out)["data"]["task_id"].asString();
        EXPECT_FALSE(task.empty()) << out;
        return waitTask(task, &unit == &b());
    }

    // The share hooks and lookups of the unit: (words, exit status).
    void expectHooks(const Unit &unit, const std::vector<std::pair<std::string, int>> &expected) {
        for (const auto &e : expected) {
            std::string out;
            EXPECT_EQ(run(unit, "kestdrtool", e.first, &out), e.second)
                << unit.name() << ": " << e.first << "\n"
                << out;
        }
    }

    // target_id and dr_target_id of the unit's row.
    std::string row(const Unit &unit, const std::string &id) {
        return on(unit, "sqlite3 " + kPlanDB +
                            " \"SELECT target_id || '|' || ifnull(dr_target_id, '') FROM plan"
                            " WHERE plan_id = '" +
                            id + "'\"");
    }
};

TEST_F(OwnTargetPlanPeers, EachSiteHooksAndChecksItsOwnTargetUnderAnyName) {
    std::string out;
    ASSERT_EQ(run(a(), "kestdr",
                  "ms create kestdr share " + units_.nodeB() + " projects /volume1 projects_copy " +
                      units_.credB() + " " + units_.credA(),
                  &out),
              0)
        << out;
    const std::string id = answerOf(out)["data"]["plan_id"].asString();
    ASSERT_FALSE(id.empty()) << out;
    const Json::Value synced = runTask(a(), "plan sync " + id);
    ASSERT_EQ(synced["state"], "done") << synced;
    const std::string snapshot = synced["result"]["snapshots"][0].asString();
    on(b(), "kest-storage share-create projects volume1");

    // Each site's row names its own target; B's share "projects" is no
    // business of the plan's.
    EXPECT_EQ(row(a(), id), "projects|\n");
    EXPECT_EQ(row(b(), id), "projects_copy|\n");
    expectHooks(a(), {{"is_origin_target share projects", 0},
                      {"share_delete_hard_check projects share", 1}});
    expectHooks(b(), {{"share_delete_hard_check projects_copy share", 1},
                      {"share_move_hard_check projects_copy share /volume1 /volume2", 1},
                      {"share_transform_check projects_copy", 1},
                      {"is_recovery_target share projects_copy", 0},
                      {"is_origin_target share projects_copy", 1},
                      {"share_delete_hard_check projects share", 0},
                      {"is_recovery_target share projects", 1}});
    EXPECT_EQ(run(b(), "kestdrtool", "is_recovery_target share projects_copy", &out), 0);
    EXPECT_EQ(out, "true\n");
    // The DR site's failover starts from its copy's newest snapshot.
    EXPECT_EQ(run(b(), "kestdr", "plan list_snapshot " + id, &out), 0);
    EXPECT_NE(out.find("the last snapshot: [" + snapshot + "("), std::string::npos) << out;

    // The copy renamed as the system renames a share (its hooks run after
    // it): the replica record and the plan row follow, and the plan goes on.
    on(b(), "kest-storage share-rename projects_copy projects_moved");
    EXPECT_EQ(row(b(), id), "projects_moved|\n");
    for (const char *check : {"target_status", "replica_existed", "healthy"})
        EXPECT_TRUE(checkPasses(b(), check, id)) << check;
    expectHooks(b(), {{"share_delete_hard_check projects_moved share", 1},
                      {"is_recovery_target share projects_moved", 0},
                      {"is_recovery_target share projects_copy", 1}});
    on(a(), "echo after-rename > /volume1/projects/after");
    ASSERT_EQ(runTask(a(), "plan sync " + id)["state"], "done");
    on(b(), "grep -q after-rename /volume1/projects_moved/after");

    // Switched over to B: each unit's row still names its own share.
    ASSERT_EQ(runTask(a(), "plan so " + id)["state"], "done");
    EXPECT_EQ(row(a(), id), "projects|\n");
    EXPECT_EQ(row(b(), id), "projects_moved|\n");
    expectHooks(b(), {{"is_origin_target share projects_moved", 0},
                      {"is_recovery_target share projects_moved", 1},
                      {"share_delete_hard_check projects share", 0}});
    expectHooks(a(),
                {{"is_recovery_target share projects", 0}, {"is_origin_target share projects", 1}});
    EXPECT_TRUE(checkPasses(b(), "target_status", id));
    EXPECT_TRUE(checkPasses(a(), "target_status", id));

    // Both rows stored the earlier way while the sites have swapped roles:
    // the main site's name in target_id, the DR site's copy beside it.
    for (Unit *unit : {&a(), &b()})
        on(*unit, "sqlite3 " + kPlanDB +
                      " \"UPDATE plan SET target_id = 'projects', dr_target_id = 'projects_moved'"
                      " WHERE plan_id = '" +
                      id + "'; PRAGMA user_version = 0;\"");
    expectHooks(b(), {{"is_origin_target share projects_moved", 0}});
    expectHooks(a(), {{"is_recovery_target share projects", 0}});
    EXPECT_EQ(row(a(), id), "projects|\n");
    EXPECT_EQ(row(b(), id), "projects_moved|\n");

    // And back to A, with what B wrote.
    on(b(), "echo from-b > /volume1/projects_moved/from_b");
    ASSERT_EQ(runTask(b(), "plan so " + id)["state"], "done");
    on(a(), "grep -q from-b /volume1/projects/from_b");
    expectHooks(a(), {{"is_origin_target share projects", 0}});
    expectHooks(b(), {{"is_recovery_target share projects_moved", 0},
                      {"share_delete_hard_check projects_moved share", 1},
                      {"share_delete_hard_check projects share", 0}});
    EXPECT_TRUE(checkPasses(b(), "healthy", id));

    // A failover on B (forced: A answers) starts from the copy's newest
    // snapshot; a failback brings what B wrote since to A. Each row still
    // names its own share.
    EXPECT_EQ(run(b(), "kestdr", "plan failover " + id + " true", &out), 0) << out;
    EXPECT_EQ(answerOf(out)["success"], true) << out;
    EXPECT_TRUE(writable(b(), "projects_moved"));
    on(b(), "echo after-failover > /volume1/projects_moved/from_failover");
    ASSERT_EQ(runTask(b(), "plan failback " + id + " auto")["state"], "done");
    on(a(), "grep -q after-failover /volume1/projects/from_failover");
    EXPECT_EQ(row(a(), id), "projects|\n");
    EXPECT_EQ(row(b(), id), "projects_moved|\n");
    expectHooks(a(), {{"is_origin_target share projects", 0}});
    expectHooks(b(), {{"is_recovery_target share projects_moved", 0}});
    EXPECT_TRUE(checkPasses(b(), "healthy", id));

    // The DR site's half of a new plan as a main site of the earlier build
    // asks for it: its own row, naming the copy beside its target. A copy
    // named twice, differently, is refused.
    on(a(), "kest-storage share-create notes volume1\necho n > /volume1/notes/n");
    const RunResult made = a().sh(
        kBin + "kestsharereplica -c -s notes -d notes_copy -v /volume1 -i " + units_.nodeB());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string replica = made.out.substr(made.out.rfind(' ') + 1, 36);
    Json::Value half(Json::objectValue);
    half["plan_id"] = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
    half["target_type"] = 2;
    half["target_id"] = "notes_copy";
    half["main_site"] = units_.nodeA();
    half["dr_site"] = units_.nodeB();
    half["schedule_mode"] = 2;
    Json::Value params(Json::objectValue);
    params["plan"] = half;
    params["replication_id"] = replica;
    params["dst_target_name"] = "notes";
    EXPECT_EQ(errorCode(call(b(), "KEST.DR.Plan.DRSite", "create", params)), 2);
    half["target_id"] = "notes";
    half["dr_target_id"] = "notes_copy";
    params["plan"] = half;
    params["dst_target_name"] = "notes_copy";
    const Json::Value created = call(b(), "KEST.DR.Plan.DRSite", "create", params);
    ASSERT_EQ(created["success"], true) << created;
    EXPECT_EQ(row(b(), half["plan_id"].asString()), "notes_copy|\n");
    expectHooks(b(), {{"is_recovery_target share notes_copy", 0},
                      {"share_delete_hard_check notes_copy share", 1}});
}

}  // namespace
