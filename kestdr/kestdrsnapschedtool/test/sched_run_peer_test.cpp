// Schedules that run by themselves between two paired units: on A a share
// plan to B with a 1-minute sync schedule (set with "kestdr plan edit"), the
// share "media" and a LUN with 1-minute snapshot schedules. The unit's
// scheduler service runs each at its time and logs it; after
// "kestdrsnapschedtool clear_sched_task" nothing runs, and after
// "restore_sched_task" everything runs again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "plan_peers.h"
#include "sched_tool_run.h"

namespace {

using namespace SnapSchedTest;
using PlanPeerTest::on;
using PlanPeerTest::PlanPeers;
using TidewellTest::RunResult;
using TidewellTest::Unit;

// Counts of what the schedules made on A so far.
struct Made {
    long long lastSyncStart = 0;  // start time of the plan's last sync report
    int mediaSnapshots = 0;
    int lunSnapshots = 0;
};

Json::Value jsonOf(const std::string &text) {
    Json::Value v;
    JsonExt::fromString(text, v);
    return v;
}

size_t countOf(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

class SchedRunPeers : public PlanPeers {
protected:
    SchedRunPeers() : PlanPeers("schedrun") {}

    void SetUp() override {
        PlanPeers::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(a().sh("kest-storage share-create media volume1").status, 0);
        Json::Value lun;
        ASSERT_TRUE(JsonExt::fromString(a().sh("kest-iscsi lun-create vm1 /volume1").out, lun));
        lunUuid_ = lun["uuid"].asString();
        lid_ = lun["lid"].asInt();
    }

    // A 1-minute snapshot schedule with a new task for media and for the LUN.
    void everyMinute() {
        Json::Value s(Json::objectValue);
        s["name"] = "media";
        s["task_id"] = -1;
        s["repeat_min"] = 1;
        s["week_days"] = 127;
        ASSERT_EQ(call(a(), "KEST.Core.Share.Snapshot", "set_schedule", s)["success"], true);
        Json::Value l(Json::objectValue);
        l["lid"] = lid_;
        l["general"]["tid"] = -1;
        l["repeat_min"] = 1;
        ASSERT_EQ(call(a(), "KEST.Core.Storage.iSCSILUN", "set_sched_snapshot", l)["success"],
                  true);
    }

    Made made(const std::string &planId) {
        Made m;
        const RunResult report = a().sh(kBin + "kestdr plan sync_info " + planId);
        Json::Value v;
        if (JsonExt::fromString(report.out, v) && v["start_time"].isIntegral())
            m.lastSyncStart = v["start_time"].asInt64();
        m.mediaSnapshots = count("/volume1/@sharesnap/media");
        m.lunSnapshots = count("/volume1/@iSCSI/snapshot/" + lunUuid_);
        return m;
    }

    int count(const std::string &dir) {
        const RunResult r = a().sh("ls -1 " + dir + " 2>/dev/null | wc -l");
        return std::atoi(r.out.c_str());
    }

    // Polls until every schedule made something after `since` (a sync
    // started then, a snapshot each more than `before`); fails past the
    // deadline. firstSync: the start of the first such sync seen.
    testing::AssertionResult waitAllRan(const std::string &planId, long long since,
                                        const Made &before, int seconds, long long &firstSync) {
        firstSync = 0;
        return TidewellTest::waitFor(
            "every schedule to run after " + std::to_string(since), std::chrono::seconds(seconds),
            [&](std::string &seen) {
                const Made now = made(planId);
                if (firstSync == 0 && now.lastSyncStart >= since) firstSync = now.lastSyncStart;
                seen = "last sync started at " + std::to_string(now.lastSyncStart) + ", " +
                       std::to_string(now.mediaSnapshots) + " share snapshots (" +
                       std::to_string(before.mediaSnapshots) + " before), " +
                       std::to_string(now.lunSnapshots) + " LUN snapshots (" +
                       std::to_string(before.lunSnapshots) + " before)";
                return firstSync != 0 && now.mediaSnapshots > before.mediaSnapshots &&
                       now.lunSnapshots > before.lunSnapshots;
            },
            std::chrono::seconds(1));
    }

    // Until no task the scheduler started still runs (every "started" line
    // has its "ended" line).
    testing::AssertionResult waitIdle() {
        return TidewellTest::waitFor(
            "every task the scheduler started to end", std::chrono::seconds(300),
            [&](std::string &seen) {
                const std::string log = a().syslog();
                const size_t started = countOf(log, " started as pid ");
                const size_t ended = countOf(log, " ended: ");
                seen = std::to_string(started) + " started, " + std::to_string(ended) + " ended";
                return started == ended;
            },
            std::chrono::seconds(1));
    }

    std::string lunUuid_;
    int lid_ = 0;
};

TEST_F(SchedRunPeers, SchedulesRunByThemselvesStopWhenClearedAndRunAgainWhenRestored) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const long long setAt = time(nullptr);
    RunResult r = a().sh(kBin + "kestdr plan edit " + id + " 1 false");
    ASSERT_EQ(r.status, 0) << r.out;
    everyMinute();
    const Made first = made(id);
    EXPECT_EQ(first.lastSyncStart, 0) << "no sync before the schedule's";

    // The first runs fall due a minute after the schedules were set.
    long long firstSync = 0;
    ASSERT_TRUE(waitAllRan(id, setAt, first, 300, firstSync));
    EXPECT_LE(firstSync, setAt + 120) << "a 1-minute policy syncs within two minutes";
    const Json::Value report = jsonOf(a().sh(kBin + "kestdr plan sync_info " + id).out);
    EXPECT_EQ(report["success"], true) << report;
    ASSERT_EQ(report["snapshots"].size(), 1u) << report;
    on(b(), "test -d /volume1/@sharesnap/projects/" + report["snapshots"][0].asString());
    // Each run is logged with its task and result.
    const std::string log = a().syslog();
    EXPECT_NE(log.find("[\"" + id + "\",\"sync\"] due at "), std::string::npos) << log;
    EXPECT_NE(log.find("[\"" + id + "\",\"sync\"] ended: exit status 0"), std::string::npos);
    EXPECT_NE(log.find("[\"share:media\",\"snapshot\"] ended: exit status 0"), std::string::npos);
    EXPECT_NE(log.find("[\"lun:" + std::to_string(lid_) + "\",\"snapshot\"] ended: exit status 0"),
              std::string::npos);

    // Cleared: nothing runs for more than a minute.
    ASSERT_EQ(tool(a(), "backup_sched_task").err, "");
    ASSERT_EQ(tool(a(), "clear_sched_task").err, "");
    ASSERT_TRUE(waitIdle());
    // A sync started before may still be moving data; none starts from now.
    const long long idleAt = time(nullptr);
    const Made cleared = made(id);
    const size_t startedBefore = countOf(a().syslog(), " started as pid ");
    sleep(80);
    const Made quiet = made(id);
    EXPECT_LT(quiet.lastSyncStart, idleAt);
    EXPECT_EQ(quiet.mediaSnapshots, cleared.mediaSnapshots);
    EXPECT_EQ(quiet.lunSnapshots, cleared.lunSnapshots);
    EXPECT_EQ(countOf(a().syslog(), " started as pid "), startedBefore);

    // Restored: each runs again, a minute on.
    const long long restoredAt = time(nullptr);
    ASSERT_EQ(tool(a(), "restore_sched_task").err, "");
    EXPECT_TRUE(waitAllRan(id, restoredAt, quiet, 300, firstSync));
}

}  // namespace
