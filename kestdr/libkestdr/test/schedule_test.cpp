/*
 * The value tests check the ranges of Schedule and the JSON form of AsyncSchedulePolicy, and the
 * fixture tests check how AsyncSchedHandler ties a stored policy to a scheduler task. A schedule
 * has to be valid before it can enable a policy, and an enabled policy then goes to the handler's
 * Set. Set gives an enabled policy a new task and drops the former one, while a disabled policy is
 * stored with task id -1. KESTSchedTaskExists asks the scheduler itself, so a task left behind
 * would show even when the handler no longer knows its id.
 */
#include "kestdr/schedule.h"

#include "kestdr/err.h"
#include "plan_db_fixture.h"

using namespace KestDR;

namespace {

// Builds an enabled policy for the tests below. 127 has its seven low bits set and is accepted,
// while 128, the next value, is refused. The schedule is filled before SetEnabled, which turns an
// invalid one down.
AsyncSchedulePolicy EveryMinutes(int minutes, bool encrypted) {
    Schedule s;
    EXPECT_TRUE(s.SetRepeatMin(minutes));
    EXPECT_TRUE(s.SetRepeatWeekDays(127));
    EXPECT_TRUE(s.SetDailyRepeatType(0));
    AsyncSchedulePolicy p;
    EXPECT_TRUE(p.SetEnabled(s));
    p.SetNotifyTimeInMin(1);
    p.SetIsSendEncrypted(encrypted);
    return p;
}

}  // namespace

TEST(ScheduleValues, RepeatMinutesAreOneToSixty) {
    for (int m : {-1, 0, 61, 1440}) EXPECT_FALSE(Schedule::IsMin(m)) << m;
    for (int m : {1, 15, 60}) EXPECT_TRUE(Schedule::IsMin(m)) << m;
    Schedule s;
    EXPECT_FALSE(s.SetRepeatMin(0));
    EXPECT_FALSE(s.SetRepeatWeekDays(128));
    EXPECT_FALSE(s.IsValid());
    AsyncSchedulePolicy p;
    EXPECT_FALSE(p.SetEnabled(s)) << "an invalid schedule enables nothing";
    EXPECT_FALSE(p.IsEnabled());
}

TEST(ScheduleValues, PolicyRoundTripsThroughItsResponse) {
    AsyncSchedulePolicy p = EveryMinutes(15, true);
    p.SetIsAppAware(true);
    AsyncSchedulePolicy back;
    ASSERT_TRUE(back.FromResponse(p.ToResponse()));
    EXPECT_EQ(back.ToResponse(), p.ToResponse());
    EXPECT_EQ(back.GetSchedule().GetRepeatMin(), 15);
    EXPECT_TRUE(back.IsSendEncrypted());

    // A disabled policy keeps its schedule.
    p.SetDisabled();
    ASSERT_TRUE(back.FromResponse(p.ToResponse()));
    EXPECT_FALSE(back.IsEnabled());
    EXPECT_EQ(back.GetSchedule().GetRepeatMin(), 15);
}

TEST(ScheduleValues, MalformedResponsesLeaveThePolicyAlone) {
    const AsyncSchedulePolicy good = EveryMinutes(30, false);
    const char *const spoilers[] = {"is_enabled", "schedule", "notify_time_min", "is_app_aware",
                                    "is_send_encrypted"};
    for (const char *key : spoilers) {
        Json::Value json = good.ToResponse();
        json[key] = "not of its type";
        AsyncSchedulePolicy p = EveryMinutes(5, true);
        EXPECT_FALSE(p.FromResponse(json)) << key;
        // The response carries 30 minutes and the policy held 5, so a schedule taken over before
        // the bad key was met would show as 30.
        EXPECT_EQ(p.GetSchedule().GetRepeatMin(), 5) << key;
    }
    Json::Value zero = good.ToResponse();
    // The type is right here and the value is not: 0 lies outside 1 to 60, and the policy is
    // marked enabled.
    zero["schedule"]["repeat_min"] = 0;
    AsyncSchedulePolicy p;
    EXPECT_FALSE(p.FromResponse(zero)) << "an enabled policy without a valid schedule";
    EXPECT_FALSE(p.FromResponse(Json::Value()));
    EXPECT_FALSE(p.FromResponse(Json::Value("text")));
}

TEST_F(PlanDBTest, SchedHandlerKeepsThePolicyAndOneTask) {
    const std::string id = AddPlan();
    AsyncSchedHandler handler(id);
    EXPECT_FALSE(handler.IsSet());
    EXPECT_FALSE(handler.GetPolicy().IsEnabled());
    EXPECT_EQ(handler.GetTaskId(), -1);

    ASSERT_TRUE(handler.Set(EveryMinutes(15, false))) << handler.GetErr().toStyledString();
    EXPECT_TRUE(handler.IsSet());
    EXPECT_EQ(handler.GetPolicy().GetSchedule().GetRepeatMin(), 15);
    // Kept because the next Set replaces the id, and the old task must then be looked up by it.
    const int first = handler.GetTaskId();
    ASSERT_GE(first, 1);
    EXPECT_EQ(KESTSchedTaskExists(first), 1);

    // A new policy replaces the task.
    ASSERT_TRUE(handler.Set(EveryMinutes(30, true)));
    const int second = handler.GetTaskId();
    EXPECT_NE(second, first);
    EXPECT_EQ(KESTSchedTaskExists(first), 0);
    EXPECT_EQ(KESTSchedTaskExists(second), 1);
    // A second handler on the same plan sees the new policy, so it was stored and not merely held
    // in the first object.
    EXPECT_TRUE(AsyncSchedHandler(id).GetPolicy().IsSendEncrypted());

    // Disabled: kept without a task.
    AsyncSchedulePolicy off = EveryMinutes(30, true);
    off.SetDisabled();
    ASSERT_TRUE(handler.Set(off));
    EXPECT_EQ(handler.GetTaskId(), -1);
    EXPECT_EQ(KESTSchedTaskExists(second), 0);
    EXPECT_FALSE(handler.GetPolicy().IsEnabled());

    ASSERT_TRUE(handler.Set(EveryMinutes(10, false)));
    // Read before Remove, since the id is needed afterwards to ask whether the task is gone.
    const int third = handler.GetTaskId();
    ASSERT_TRUE(handler.Remove());
    EXPECT_FALSE(handler.IsSet());
    EXPECT_EQ(KESTSchedTaskExists(third), 0);
}

TEST_F(PlanDBTest, SchedHandlerRefusesUnknownPlansWithoutLeavingTasks) {
    // A fresh UUID has the form of a plan id but belongs to no plan in the database.
    AsyncSchedHandler handler(KestDRCore::GenerateUUID());
    EXPECT_FALSE(handler.Set(EveryMinutes(15, false)));
    EXPECT_EQ(handler.GetErrCode(), ERR::PLAN_NOT_FOUND);
    // 1 is the lowest id the test above accepts for a task, so a task made before the plan was
    // looked up would be found here.
    EXPECT_EQ(KESTSchedTaskExists(1), 0);
    AsyncSchedHandler empty("");
    EXPECT_FALSE(empty.Set(EveryMinutes(15, false)));
}
