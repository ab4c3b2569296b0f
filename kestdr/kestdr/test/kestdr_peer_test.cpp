// kestdr as an administrator uses it between two units joined by veth and
// paired both ways, with the share "projects" on A: a plan created, listed on
// both sites, synced, its schedule edited, switched over to B and back,
// deleted on both sites; and a site reset on B. Then the snapshots of its
// target, pending snapshots, retention locks, refresh and the site checks; and
// a failover on B while A is down, its reprotect, and test failovers. With a
// copy named apart on B: each site's snapshots in "plan info", a sync of the
// configuration alone, each site's reprotect check and the site operation
// status during a switchover.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/held_btrfs.h"
#include "support/peer_units.h"
#include "support/text_lines.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::linesOf;
using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestdr";

RunResult kestdr(const Unit &unit, const std::vector<std::string> &words) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), words.begin(), words.end());
    return unit.exec(argv);
}

// The answer that SendRequest printed between "resp:" and "cost time: ".
Json::Value answerOf(const std::string &out) {
    Json::Value v;
    const size_t resp = out.find("resp:\n");
    const size_t cost = out.rfind("cost time: ");
    if (resp == std::string::npos || cost == std::string::npos || cost < resp) return v;
    JsonExt::fromString(out.substr(resp + 6, cost - resp - 6), v);
    return v;
}

// The plan ids that "plan list" printed, in order.
std::vector<std::string> listedIds(const std::string &out) {
    std::vector<std::string> ids;
    for (const std::string &line : linesOf(out)) {
        Json::Value plan;
        if (!line.empty() && line[0] == '{' && JsonExt::fromString(line, plan))
            ids.push_back(plan["plan_id"].asString());
    }
    return ids;
}

// The snapshots "plan list_snapshot" printed: (version, creation time).
std::vector<std::pair<std::string, std::string>> listedSnapshots(const std::string &out) {
    std::vector<std::pair<std::string, std::string>> snapshots;
    const std::regex listed("^(.+)\\(([0-9]+)\\)$");
    for (const std::string &line : linesOf(out)) {
        std::smatch m;
        if (std::regex_match(line, m, listed)) snapshots.emplace_back(m[1], m[2]);
    }
    return snapshots;
}

class KestdrPeers : public ::testing::Test {
protected:
    KestdrPeers() : units_("kestdr-tool") {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        ASSERT_TRUE(units_.joinBack(why)) << why;
        on(a(), "kest-storage share-create projects volume1\nseq 1 5000 > /volume1/projects/f1");
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    std::string on(const Unit &unit, const std::string &script) {
        const RunResult r = unit.sh("set -e\n" + script);
        EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
        return r.out;
    }

    // "plan create" from A to B as the usage shows it; the new plan's id.
    std::string create() {
        const RunResult r =
            kestdr(a(), {"plan", "create", "kestdr", "share", "projects", units_.nodeB(),
                         "/volume1", units_.credB(), units_.credA()});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> lines = linesOf(r.out);
        EXPECT_GT(lines.size(), 2u);
        if (lines.size() > 2) {
            Json::Value printed;
            EXPECT_TRUE(JsonExt::fromString(lines[0], printed)) << r.out;
            EXPECT_EQ(printed["main_site"], units_.nodeA()) << printed;
            EXPECT_EQ(lines[1], "req:");
            EXPECT_EQ(linesOf(r.out).back().compare(0, 11, "cost time: "), 0) << r.out;
        }
        return answerOf(r.out)["data"]["plan_id"].asString();
    }

    // Polls the task with "plan get_poll_task" until it left "running"; a
    // task still running after five minutes fails the test.
    Json::Value waitTask(const Unit &unit, const std::string &taskId) {
        Json::Value data;
        EXPECT_TRUE(TidewellTest::waitFor(
            "task " + taskId + " to leave \"running\"", std::chrono::minutes(5),
            [&](std::string &seen) {
                const RunResult r = kestdr(unit, {"plan", "get_poll_task", taskId});
                seen = r.out;
                data = answerOf(r.out)["data"];
                return r.status != 0 || data["state"] != "running";
            },
            std::chrono::milliseconds(500)));
        return data;
    }

    // Runs an action that answers a task, and waits for the task.
    Json::Value runTask(const Unit &unit, const std::vector<std::string> &words) {
        const RunResult r = kestdr(unit, words);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string task = answerOf(r.out)["data"]["task_id"].asString();
        EXPECT_FALSE(task.empty()) << r.out;
        return task.empty() ? Json::Value() : waitTask(unit, task);
    }

    // A's web API host and receive daemon stopped, as if its site were lost.
    void stopA() {
        PeerUnits::stopHost(a());
        EXPECT_TRUE(TidewellTest::stopDaemon(a(), "/run/kestbtrfsreplicad.pid"));
    }

    // The plan synced once; the snapshot B holds.
    std::string createAndSync(std::string &id) {
        id = create();
        EXPECT_FALSE(id.empty());
        const Json::Value task = runTask(a(), {"plan", "sync", id});
        EXPECT_EQ(task["state"], "done") << task;
        return task["result"]["snapshots"][0].asString();
    }

    // The line of "plan get" that begins with the label, or "".
    std::string planLine(const Unit &unit, const std::string &id, const std::string &label) {
        for (const std::string &line : linesOf(kestdr(unit, {"plan", "get", id}).out))
            if (line.compare(0, label.size(), label) == 0) return line;
        return std::string();
    }

    bool writable(const Unit &unit, const std::string &share = "projects") {
        Json::Value shown;
        const std::string out = on(unit, "kest-storage share-show " + share);
        EXPECT_TRUE(JsonExt::fromString(out, shown)) << out;
        return shown["read_only_registered"] == false;
    }

    PeerUnits units_;
};

TEST_F(KestdrPeers, PlanLifeFromTheCommandLine) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());

    // Listed on A as its main site, on B as its DR site.
    RunResult r = kestdr(a(), {"plan", "list"});
    EXPECT_EQ(listedIds(r.out), std::vector<std::string>{id}) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0), "plan 0: ");
    EXPECT_EQ(linesOf(r.out).at(1), " [remote] [mainsite] ");
    EXPECT_NE(r.out.find("cred_id: [" + units_.credB() + "]"), std::string::npos) << r.out;
    r = kestdr(b(), {"plan", "list", "share", "drsite"});
    EXPECT_EQ(listedIds(r.out), std::vector<std::string>{id}) << r.out;
    EXPECT_EQ(linesOf(r.out).at(1), " [remote] [drsite] ");
    EXPECT_TRUE(listedIds(kestdr(b(), {"plan", "list", "share", "mainsite"}).out).empty());
    EXPECT_TRUE(listedIds(kestdr(a(), {"plan", "list", "lun"}).out).empty());

    // A sync; its report names the snapshot B now holds.
    Json::Value task = runTask(a(), {"plan", "sync", id});
    ASSERT_EQ(task["state"], "done") << task;
    r = kestdr(a(), {"plan", "sync_info", id});
    Json::Value report;
    ASSERT_TRUE(JsonExt::fromString(r.out, report)) << r.out;
    ASSERT_EQ(report["snapshots"].size(), 1u) << report;
    const std::string snap = report["snapshots"][0].asString();
    on(b(), "test -d /volume1/@sharesnap/projects/" + snap);

    // Nothing pending: the pending send finishes and the list stays empty.
    task = runTask(a(), {"plan", "send_pending_snaps", id, "false"});
    EXPECT_EQ(task["state"], "done") << task;
    r = kestdr(a(), {"plan", "list_pending_snaps", id});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0), "Number of snapshots to send: 0");

    // The schedule: 15 minutes set; 7 refused by the tool and by the plan.
    r = kestdr(a(), {"plan", "edit", id, "15", "true"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = kestdr(a(), {"plan", "get", id});
    const std::regex policyLine("policy:\\[(.*)\\]");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, policyLine)) << r.out;
    Json::Value policy;
    ASSERT_TRUE(JsonExt::fromString(m[1].str(), policy)) << m[1];
    EXPECT_EQ(policy["is_enabled"], true) << policy;
    EXPECT_EQ(policy["is_send_encrypted"], true) << policy;
    EXPECT_EQ(policy["schedule"]["repeat_min"], 15) << policy;
    r = kestdr(a(), {"plan", "edit", id, "7", "true"});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0), "7 is not divided by 60.");
    EXPECT_EQ(linesOf(r.out).at(1), "no repeated in min");

    // The credentials this unit keeps for its peers.
    r = kestdr(a(), {"node", "list"});
    EXPECT_NE(r.out.find("\"cred_id\":\"" + units_.credB() + "\""), std::string::npos) << r.out;

    // Deleted on both sites.
    r = kestdr(a(), {"plan", "delete", id});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.out).at(0), "scuuess") << r.out;
    EXPECT_TRUE(listedIds(kestdr(a(), {"plan", "list"}).out).empty());
    EXPECT_TRUE(listedIds(kestdr(b(), {"plan", "list"}).out).empty());
}

TEST_F(KestdrPeers, SwitchoverToBAndBackThenSiteResetOnB) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(runTask(a(), {"plan", "sync", id})["state"], "done");

    Json::Value task = runTask(a(), {"plan", "so", id});
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_TRUE(writable(b()));
    EXPECT_FALSE(writable(a()));
    EXPECT_EQ(linesOf(kestdr(b(), {"plan", "list", "share", "mainsite"}).out).at(1),
              " [remote] [mainsite] ");

    task = runTask(b(), {"plan", "so", id});
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));

    // A reset of B's site: every plan of B force-deleted (A keeps its half),
    // the plan database removed, the package service started.
    const RunResult r = kestdr(b(), {"site", "reset"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = b().syslog();
    EXPECT_NE(log.find("kestdr:"), std::string::npos);
    EXPECT_NE(log.find("(ForceDeleteAllPlans)[WARN]"), std::string::npos) << log;
    EXPECT_NE(
        log.find("Forced delete plan [" + id + "] /data_deleted: false /remote_deleted: false"),
        std::string::npos)
        << log;
    on(b(), "test ! -e /usr/kest/etc/kestdr/plan.db");
    EXPECT_TRUE(listedIds(kestdr(b(), {"plan", "list"}).out).empty());
    EXPECT_EQ(listedIds(kestdr(a(), {"plan", "list"}).out), std::vector<std::string>{id});
    Json::Value pkg;
    ASSERT_TRUE(JsonExt::fromString(linesOf(kestdr(b(), {"pkg", "status"}).out).at(0), pkg));
    EXPECT_EQ(pkg["data"]["additional"]["status"], "running") << pkg;
}

// The target's snapshots as the tool lists them, oldest first and hidden ones
// left out; one added to the pending list by name is sent by the next send.
TEST_F(KestdrPeers, TargetSnapshotsPendingLocksRefreshAndSiteChecks) {
    std::string id;
    const std::string synced = createAndSync(id);
    ASSERT_FALSE(synced.empty());
    on(a(),
       "echo pending > /volume1/projects/p1\n"
       "kest-storage snap-take share projects pending-1\n"
       "kest-storage snap-take share projects hidden-1\n"
       "kest-storage snap-hide share projects hidden-1");

    RunResult r = kestdr(a(), {"plan", "list_snapshot", id});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> versions;
    for (const auto &snapshot : listedSnapshots(r.out)) {
        EXPECT_NE(snapshot.second, "0") << snapshot.first;
        versions.push_back(snapshot.first);
    }
    EXPECT_EQ(versions, (std::vector<std::string>{synced, "pending-1"})) << r.out;
    EXPECT_EQ(linesOf(r.out).back().compare(0, 30, "the last snapshot: [pending-1("), 0) << r.out;

    // By name: a missing snapshot is refused, an existing one is pending.
    r = kestdr(a(), {"plan", "add_pending_snap_by_name", id, "no-such-snap"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.out).at(0).compare(0, 20, "not a valid snapshot"), 0) << r.out;
    EXPECT_EQ(linesOf(r.out).back(), "some failure occured") << r.out;
    r = kestdr(a(), {"plan", "add_pending_snap_by_name", id, "pending-1"});
    EXPECT_EQ(r.out, "success\n");
    r = kestdr(a(), {"plan", "list_pending_snaps", id});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_EQ(linesOf(r.out)[0], "Number of snapshots to send: 1");
    EXPECT_EQ(linesOf(r.out)[1].compare(0, 10, "pending-1("), 0) << r.out;
    const Json::Value task = runTask(a(), {"plan", "send_pending_snaps", id, "false"});
    ASSERT_EQ(task["state"], "done") << task;
    on(b(), "grep -q pending /volume1/@sharesnap/projects/pending-1/p1");
    EXPECT_EQ(kestdr(a(), {"plan", "list_pending_snaps", id}).status, 1);

    // The retention lock follows the latest synced snapshot on each site.
    Json::Value latest(Json::arrayValue);
    latest.append("pending-1");
    for (Unit *unit : {&a(), &b()}) {
        r = kestdr(*unit, {"retention_lock", "update", id});
        EXPECT_EQ(r.out, "Retention lock updated for plan " + id + ".\n") << unit->name();
        r = kestdr(*unit, {"retention_lock", "get", id});
        Json::Value lock;
        ASSERT_TRUE(JsonExt::fromString(r.out, lock)) << r.out;
        EXPECT_EQ(lock["locked_snapshots"], latest) << unit->name() << ": " << lock;
    }

    // Refresh answers the plan's topology, both sites with their roles.
    r = kestdr(a(), {"plan", "refresh", id});
    EXPECT_EQ(r.status, 0) << r.out;
    const Json::Value topology = answerOf(r.out)["data"]["topology"];
    ASSERT_EQ(topology["plans"].size(), 2u) << r.out;
    for (const Json::Value &site : topology["plans"])
        EXPECT_EQ(site["role"], site["site_id"] == units_.nodeA() ? 1 : 2) << topology;

    r = kestdr(a(), {"site", "can_delete", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0), "scuuess") << r.out;
    EXPECT_EQ(linesOf(r.out).at(1).compare(0, 7, "resp: ["), 0) << r.out;

    // By creation time: the snapshot of that second is pending; a time that
    // names no snapshot is refused and adds nothing.
    on(a(), "echo two > /volume1/projects/p2\nkest-storage snap-take share projects pending-2");
    std::string time;
    for (const auto &snapshot : listedSnapshots(kestdr(a(), {"plan", "list_snapshot", id}).out))
        if (snapshot.first == "pending-2") time = snapshot.second;
    ASSERT_FALSE(time.empty());
    r = kestdr(a(), {"plan", "add_pending_snap_by_time", id, "12345"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "create time 12345\nFailed to add snapshot\nsome failure occured\n");
    EXPECT_EQ(kestdr(a(), {"plan", "list_pending_snaps", id}).status, 1) << "nothing added";
    r = kestdr(a(), {"plan", "add_pending_snap_by_time", id, time});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "create time " + time + "\nsuccess\n");
    r = kestdr(a(), {"plan", "list_pending_snaps", id});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_EQ(linesOf(r.out)[1], "pending-2(" + time + ")") << r.out;

    // No LUN storage here: the LUN layer still answers, with its list.
    r = kestdr(a(), {"lun", "list"});
    EXPECT_EQ(r.status, 0) << r.out;
    Json::Value luns;
    ASSERT_TRUE(JsonExt::fromString(r.out, luns)) << r.out;
    EXPECT_EQ(luns["success"], true) << luns;
}

// A test failover on B and its clean-up; then, with A's site lost, a
// failover on B at the latest snapshot, and a reprotect once A is back.
TEST_F(KestdrPeers, TestFailoverThenFailoverWhileADownAndReprotect) {
    std::string id;
    const std::string synced = createAndSync(id);
    ASSERT_FALSE(synced.empty());

    RunResult r = kestdr(b(), {"plan", "test", id, synced, "projects_test"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(writable(b(), "projects_test"));
    on(b(), "cmp /volume1/projects_test/f1 /volume1/@sharesnap/projects/" + synced + "/f1");
    // The test is listed from B's site cache once a refresh read it again.
    ASSERT_EQ(kestdr(b(), {"plan", "refresh", id}).status, 0);
    r = kestdr(b(), {"plan", "list_test", id});
    EXPECT_EQ(r.out.compare(0, 4, "[0]:"), 0) << r.out;
    EXPECT_NE(r.out.find("projects_test"), std::string::npos) << r.out;
    r = kestdr(b(), {"plan", "clean_test", id});
    EXPECT_EQ(r.status, 0) << r.out;
    on(b(), "! kest-storage share-show projects_test >/dev/null 2>&1");
    ASSERT_EQ(kestdr(b(), {"plan", "refresh", id}).status, 0);
    EXPECT_EQ(kestdr(b(), {"plan", "list_test", id}).out, "");

    stopA();
    r = kestdr(b(), {"ds", "failover", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0), "Restore version: [" + synced + "]") << r.out;
    EXPECT_EQ(answerOf(r.out)["success"], true) << r.out;
    EXPECT_TRUE(writable(b()));

    ASSERT_TRUE(PeerUnits::startHost(a()));
    // B's node library keeps A unreachable for a few seconds after a failed
    // call: a refusal for that reason is tried again.
    EXPECT_TRUE(TidewellTest::waitFor(
        "a reprotect that does not find A unreachable", std::chrono::seconds(90),
        [&](std::string &seen) {
            r = kestdr(b(), {"plan", "reprotect", id, units_.nodeB()});
            seen = r.out;
            return r.status == 0 || answerOf(r.out)["error"]["code"] != 7;
        },
        std::chrono::milliseconds(500)));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(writable(b()));
    EXPECT_FALSE(writable(a()));
    EXPECT_EQ(listedIds(kestdr(b(), {"plan", "list", "share", "mainsite"}).out),
              std::vector<std::string>{id});
    EXPECT_EQ(listedIds(kestdr(a(), {"plan", "list", "share", "drsite"}).out),
              std::vector<std::string>{id});
}

// What the plan's queries and site checks answer, with B's copy under a
// name of its own: "plan info" lists each site's own target's snapshots, a
// sync of the configuration alone is refused, the reprotect check answers for
// each site named, and the site operation status shows the step that runs.
TEST_F(KestdrPeers, PlanInfoConfigurationSyncReprotectCheckPerSiteAndSiteOperation) {
    RunResult r = kestdr(a(), {"ms", "create", "kestdr", "share", units_.nodeB(), "projects",
                               "/volume1", "projects_copy", units_.credB(), units_.credA()});
    const std::string id = answerOf(r.out)["data"]["plan_id"].asString();
    ASSERT_FALSE(id.empty()) << r.out;
    Json::Value task = runTask(a(), {"plan", "sync", id});
    ASSERT_EQ(task["state"], "done") << task;
    const std::string synced = task["result"]["snapshots"][0].asString();

    for (Unit *unit : {&a(), &b()}) {
        r = kestdr(*unit, {"plan", "info", id});
        const Json::Value snapshots = answerOf(r.out)["data"]["additional"]["target_snapshots"];
        ASSERT_TRUE(snapshots.isArray() && snapshots.size() > 0) << unit->name() << r.out;
        EXPECT_EQ(snapshots[snapshots.size() - 1]["version"], synced) << snapshots;
        EXPECT_GT(snapshots[snapshots.size() - 1]["create_time"].asInt64(), 0) << snapshots;
    }

    // The configuration is each site's own: nothing to send of it.
    r = kestdr(a(), {"ms", "sync", id, "false", "true"});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_EQ(answerOf(r.out)["error"]["code"], 11) << r.out;
    EXPECT_NE(r.out.find("nothing was synced"), std::string::npos) << r.out;
    r = kestdr(a(), {"ms", "sync", id, "true", "true"});
    EXPECT_EQ(answerOf(r.out)["data"]["conf_synced"], false) << r.out;
    task = waitTask(a(), answerOf(r.out)["data"]["task_id"].asString());
    EXPECT_EQ(task["state"], "done") << task;

    // Each site's reprotect check is answered by that site, wherever it is
    // asked: A's names B as the site that reprotects, B's waits for its own
    // takeover.
    for (Unit *unit : {&a(), &b()}) {
        r = kestdr(*unit, {"plan", "can_reprotect", id});
        EXPECT_EQ(r.status, 0) << r.out;
        const size_t dr = r.out.find("check dr site: [" + units_.nodeB() + "]");
        ASSERT_EQ(r.out.rfind("check main site: [" + units_.nodeA() + "]\n", 0), 0u) << r.out;
        ASSERT_NE(dr, std::string::npos) << r.out;
        const Json::Value mainSite = answerOf(r.out.substr(0, dr))["error"]["data"]["err_msg"];
        EXPECT_EQ(mainSite["test"], "dr_site_role") << unit->name() << ": " << r.out;
        EXPECT_NE(mainSite["msg"].asString().find(units_.nodeB()), std::string::npos) << r.out;
        EXPECT_EQ(answerOf(r.out.substr(dr))["error"]["data"]["err_msg"]["test"], "took_over")
            << unit->name() << ": " << r.out;
    }

    // A switchover whose last sync lasts: a large file, its stream held
    // under way until the site's step was seen.
    on(a(), "head -c 48M /dev/urandom > /volume1/projects/large");
    TidewellTest::HeldBtrfs held(a(), "send", 8);
    r = kestdr(a(), {"plan", "so", id});
    const std::string so = answerOf(r.out)["data"]["task_id"].asString();
    ASSERT_FALSE(so.empty()) << r.out;
    ASSERT_TRUE(held.awaitHeld());
    // The last sync of a switchover is this site's step.
    EXPECT_TRUE(TidewellTest::waitFor(
        "the switchover's last sync as this site's step", std::chrono::minutes(2),
        [&](std::string &seen) {
            seen = kestdr(a(), {"plan", "get", id}).out;
            return seen.find("plan opstatus str : [switchover]") != std::string::npos &&
                   seen.find("RAW site opstatus str : [sync]") != std::string::npos &&
                   seen.find("site opstatus str : [sync]") != std::string::npos;
        }));
    held.release();
    task = waitTask(a(), so);
    ASSERT_EQ(task["state"], "done") << task;
    EXPECT_EQ(planLine(a(), id, "RAW site opstatus str"), "RAW site opstatus str : [ready]");
    EXPECT_EQ(planLine(a(), id, "site opstatus str"), "site opstatus str : [ready]");
}

// A volume plan from the command line: found by its volume's name, and
// "snapshot clear_all volume" removes the snapshots the plan took on this
// unit and no other one.
TEST_F(KestdrPeers, VolumePlanFoundByNameAndItsSnapshotsCleared) {
    RunResult r = kestdr(a(), {"plan", "create", "kestdr", "volume", "volume1", units_.nodeB(),
                               "/volume1", units_.credB(), units_.credA()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string id = answerOf(r.out)["data"]["plan_id"].asString();
    ASSERT_FALSE(id.empty()) << r.out;
    const Json::Value task = runTask(a(), {"plan", "sync", id});
    ASSERT_EQ(task["state"], "done") << task;
    const std::string taken = task["result"]["snapshots"][0].asString();
    ASSERT_FALSE(taken.empty()) << task;
    on(a(), "test -d /volume1/@volumesnap/" + taken +
                "\nkest-storage snap-take volume volume1 by-admin"
                "\nkest-storage snap-take share projects share-by-admin");
    // The base of the next sync, which both sites share, is the newer one.
    const Json::Value next = runTask(a(), {"plan", "sync", id});
    ASSERT_EQ(next["state"], "done") << next;
    const std::string base = next["result"]["snapshots"][0].asString();

    r = kestdr(a(), {"plan", "gn", "volume", "volume1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listedIds(r.out), std::vector<std::string>{id}) << r.out;
    EXPECT_NE(r.out.find("\n---\n"), std::string::npos) << r.out;
    r = a().sh(kTool + " plan gn volume volume9 2>&1");
    EXPECT_EQ(r.out.compare(0, 46, "Failed to get target id by name [volume9] with"), 0) << r.out;

    r = a().sh(kTool + " snapshot clear_all volume 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    on(a(), "test ! -e /volume1/@volumesnap/" + taken + "\ntest -d /volume1/@volumesnap/" + base +
                "\ntest -d /volume1/@volumesnap/by-admin"
                "\ntest -d /volume1/@sharesnap/projects/share-by-admin");
    on(b(), "test -d /volume1/@volumesnap/" + taken);
    // LUN storage is not part of this system.
    r = a().sh(kTool + " snapshot clear_all lun 2>&1");
    EXPECT_EQ(r.out, "Invalid target manager of 1\n");
}

}  // namespace
