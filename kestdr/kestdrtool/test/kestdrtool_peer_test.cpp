// kestdrtool on two units paired both ways with a share plan from A to B,
// made and synced through the units' runners as the DR tools make it: the
// sides of the plan, a LUN plan beside it, a rename held off during a sync,
// stop-or-wait before a power-off, a deletion of the share that stops the
// sync and removes the plan on both units, and the deletion of a test
// failover's copy.
#include <string>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestdrtool";
const std::string kDriver = TOOL_DRIVER;

// The tool's exit status; its output (both streams) in out.
int tool(const Unit &unit, const std::string &words, std::string *out = nullptr) {
    const RunResult r = unit.sh(kTool + " " + words + " 2>&1");
    if (out != nullptr) *out = r.out;
    return r.status;
}

class KestdrToolPeers : public PlanPeers {
protected:
    KestdrToolPeers() : PlanPeers("drtool") {}
};

TEST_F(KestdrToolPeers, ShareHooksOnBothSitesOfAPlan) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());

    std::string out;
    EXPECT_EQ(tool(a(), "is_origin_target share projects", &out), 0);
    EXPECT_EQ(out, "true\n");
    EXPECT_EQ(tool(b(), "is_origin_target share projects", &out), 1);
    EXPECT_EQ(out, "false\n");
    EXPECT_EQ(tool(a(), "is_recovery_target share projects"), 1);
    EXPECT_EQ(tool(b(), "is_recovery_target share projects"), 0);
    EXPECT_EQ(tool(a(), "share_delete_hard_check projects share"), 1);
    EXPECT_EQ(tool(b(), "share_delete_hard_check projects share"), 1);
    EXPECT_EQ(tool(a(), "share_transform_check projects"), 1);

    // A LUN plan beside it: the LUN is protected, stop_or_wait has nothing to stop there.
    Json::Value lun;
    ASSERT_TRUE(JsonExt::fromString(on(a(), "kest-iscsi lun-create lun1 /volume1"), lun));
    ASSERT_FALSE(create(1, lun["uuid"].asString()).empty());
    const std::string lid = std::to_string(lun["lid"].asInt());
    EXPECT_EQ(tool(a(), "lun_delete_hard_check " + lid + " lun"), 1);
    EXPECT_EQ(tool(a(), "lun_subvol_convert_hard_check /volume1"), 1);
    EXPECT_EQ(tool(a(), "is_origin_target lun " + lun["uuid"].asString()), 0);

    // A sync that lasts: held under way until the test lets it go.
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    ASSERT_FALSE(startHeldSync(id, held, 8).empty());
    EXPECT_EQ(tool(a(), "share_rename_soft_check projects renamed share"), 1);
    EXPECT_EQ(tool(a(), "poweroff_soft_check"), 1);
    EXPECT_EQ(tool(a(), "poweroff_hard_check"), 0);

    // Before power-off: the sync is stopped and the LUN's snapshots unloaded.
    on(a(), kDriver + " load-snapshots " + lid);
    EXPECT_EQ(tool(a(), "stop_or_wait", &out), 0);
    held->release();
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_EQ(tool(a(), "poweroff_soft_check"), 0);
    Json::Value shown;
    ASSERT_TRUE(JsonExt::fromString(on(a(), "kest-iscsi lun-show " + lid), shown));
    EXPECT_FALSE(shown["snapshots_loaded"].asBool());

    ASSERT_FALSE(startHeldSync(id, held, 8).empty());
    EXPECT_EQ(tool(a(), "share_rename_soft_check projects renamed share"), 1);

    // The share goes: the sync is stopped and the plan removed on both units.
    EXPECT_EQ(tool(a(), "plan_delete_by_target kestdr share projects", &out), 0);
    held->release();
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_EQ(tool(a(), "share_rename_soft_check projects renamed share"), 0);
    EXPECT_EQ(tool(a(), "share_delete_hard_check projects share"), 0);
    EXPECT_EQ(tool(b(), "share_delete_hard_check projects share"), 0);
    EXPECT_EQ(tool(a(), "is_origin_target share projects"), 1);
    EXPECT_EQ(tool(b(), "is_recovery_target share projects"), 1);
    EXPECT_NE(a().syslog().find("Stopping plan operation before delete"), std::string::npos);
}

// A real test failover on B, the DR site: the hook that runs when its copy
// is deleted removes the copy and its record; other shares and the main site
// have no test copy to clean up, and the plan's own copy stays read-only.
TEST_F(KestdrToolPeers, DeletingATestFailoverCopyCleansItUp) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value synced = waitTask(startSync(id));
    ASSERT_EQ(synced["state"], "done") << synced;
    Json::Value params = plan_id(id);
    params["version"] = synced["result"]["snapshots"][0];
    params["target_name"] = "projects_test";
    const Json::Value made = call(b(), "KEST.DR.Plan.DRSite", "test_failover", params);
    ASSERT_EQ(made["success"], true) << made;
    on(b(), "test -d /volume1/projects_test");
    EXPECT_EQ(tool(b(), "is_recovery_target share projects_test"), 0);

    std::string out;
    const struct {
        Unit &unit;
        std::string share;
    } noCopy[] = {{b(), "projects"}, {a(), "projects_test"}};
    for (const auto &c : noCopy) {
        EXPECT_EQ(tool(c.unit, "test_delete_by_target share " + c.share, &out), 0);
        EXPECT_EQ(out, "") << c.unit.name() << " " << c.share;
    }
    on(b(), "test -d /volume1/projects_test");

    EXPECT_EQ(tool(b(), "test_delete_by_target share projects_test", &out), 0);
    EXPECT_EQ(out, "success\nresp: [{\"targets\":[\"projects_test\"]}]\n");
    on(b(), "test ! -e /volume1/projects_test && test -d /volume1/projects");
    Json::Value asked = plan_id(id);
    asked["additional"].append("testfailover_info");
    const Json::Value got = call(b(), "KEST.DR.Plan", "get", asked);
    EXPECT_EQ(got["data"]["role"], 2) << got;
    EXPECT_EQ(got["data"]["additional"]["testfailover_info"].size(), 0u) << got;
    EXPECT_FALSE(writable(b()));
    EXPECT_EQ(tool(b(), "is_recovery_target share projects_test"), 1);
    EXPECT_EQ(tool(b(), "test_delete_by_target share projects_test", &out), 0);
    EXPECT_EQ(out, "") << "nothing left to clean up";
}

}  // namespace
