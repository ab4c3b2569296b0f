/*
 * These tests drive PendingSnapReporter and PlanSyncReporter against the fixture's plan database,
 * and SyncReport's JSON parsing without one. Both reporters are bound to a plan id when built, so
 * a test first adds a plan and then writes and reads under its id. The pending list is kept per
 * plan and in order of adding, while a sync report is a single value that the next write replaces.
 */
#include "kestdr/reporter.h"

#include "kestdr/err.h"
#include "plan_db_fixture.h"

using namespace KestDR;
using Operation::Snapshot;

TEST_F(PlanDBTest, PendingSnapshotsKeepTheirOrderAndLeaveOnce) {
    const std::string id = AddPlan();
    PendingSnapReporter pending(id);
    // Added out of name and time order: the list keeps the order of adding.
    ASSERT_TRUE(pending.Add(Snapshot("GMT+00-2026.12.15-10.00.00", 300)));
    ASSERT_TRUE(pending.Add(Snapshot("GMT+00-2026.12.14-10.00.00", 200)));
    // An equal snapshot added again is answered with success but makes no second entry, so the
    // list below still has two.
    ASSERT_TRUE(pending.Add(Snapshot("GMT+00-2026.12.15-10.00.00", 300))) << "a second add";
    EXPECT_FALSE(pending.Add(Snapshot("", 100)));
    EXPECT_FALSE(pending.Add(Snapshot("no-time", 0)));

    std::vector<Snapshot> list;
    ASSERT_TRUE(pending.List(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].GetVersion(), "GMT+00-2026.12.15-10.00.00");
    EXPECT_EQ(list[1].GetVersion(), "GMT+00-2026.12.14-10.00.00");
    EXPECT_EQ(list[1].GetCreateTime(), 200u);

    // Another plan's list is its own.
    std::vector<Snapshot> others;
    ASSERT_TRUE(PendingSnapReporter(AddPlan("other")).List(others));
    EXPECT_TRUE(others.empty());

    ASSERT_TRUE(pending.Remove("GMT+00-2026.12.15-10.00.00"));
    // Emptied first, so that the count of one can come only from this call, whether List replaces
    // or appends.
    list.clear();
    ASSERT_TRUE(pending.List(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetVersion(), "GMT+00-2026.12.14-10.00.00");

    PendingSnapReporter empty("");
    EXPECT_FALSE(empty.List(list));
    EXPECT_EQ(empty.GetErrCode(), ERR::BAD_PARAMETER);
}

TEST_F(PlanDBTest, SyncReportRoundTripsAndTheLastOneWins) {
    const std::string id = AddPlan();
    PlanSyncReporter reporter(id);
    SyncReport report;
    EXPECT_FALSE(reporter.ReadReport(report)) << "no sync yet";

    SyncReport first;
    first.taskId = "t1";
    first.success = true;
    first.snapshots = {"s1"};
    ASSERT_TRUE(reporter.WriteReport(first));
    SyncReport second = first;
    second.taskId = "t2";
    second.snapshots = {"s2", "s3"};
    // 1099511627776 does not fit in 32 bits, so a narrower step anywhere between write and read
    // would change the compared value.
    second.bytes = 1LL << 40;
    ASSERT_TRUE(reporter.WriteReport(second));

    ASSERT_TRUE(reporter.ReadReport(report));
    EXPECT_EQ(report.ToResponse(), second.ToResponse());
}

TEST(SyncReportValues, MalformedReportsAreRefused) {
    SyncReport good;
    good.snapshots = {"a"};
    for (const char *key :
         {"task_id", "start_time", "end_time", "success", "err_code", "snapshots", "bytes"}) {
        Json::Value json = good.ToResponse();
        // An object is the wrong type for each of these keys, whether text, number, flag or array
        // is wanted.
        json[key] = Json::Value(Json::objectValue);
        SyncReport r;
        EXPECT_FALSE(r.FromResponse(json)) << key;
    }
    Json::Value json = good.ToResponse();
    // Here the array itself is right, so only a check of its elements can refuse it.
    json["snapshots"].append(7);
    SyncReport r;
    EXPECT_FALSE(r.FromResponse(json)) << "a snapshot that is no text";
}
