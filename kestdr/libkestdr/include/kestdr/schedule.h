// Sync schedules of plans: a policy is kept with the plan, and an enabled
// policy has a task in the scheduler.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/err_recorder.h"

namespace KestDR {

class Schedule {
public:
    // A repeat interval in minutes: 1 to 60.
    static bool IsMin(int minutes);

    bool SetRepeatMin(int minutes);
    // Bit 0 Sunday ... bit 6 Saturday; 1 to 127.
    bool SetRepeatWeekDays(int mask);
    // 0: repeat over the whole day.
    bool SetDailyRepeatType(int type);

    int GetRepeatMin() const { return repeatMin_; }
    int GetRepeatWeekDays() const { return weekDays_; }
    int GetDailyRepeatType() const { return dailyRepeatType_; }
    bool IsValid() const;

    // {"repeat_min", "week_days", "daily_repeat_type"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    int repeatMin_ = 0;
    int weekDays_ = 0;
    int dailyRepeatType_ = 0;
};

class AsyncSchedulePolicy {
public:
    // Enables the policy with a valid schedule; false for an invalid one.
    bool SetEnabled(const Schedule &schedule);
    // Keeps the schedule, turns the policy off.
    void SetDisabled() { enabled_ = false; }
    void SetNotifyTimeInMin(int minutes) { notifyMin_ = minutes; }
    void SetIsAppAware(bool appAware) { appAware_ = appAware; }
    void SetIsSendEncrypted(bool encrypted) { sendEncrypted_ = encrypted; }

    bool IsEnabled() const { return enabled_; }
    bool IsAppAware() const { return appAware_; }
    bool IsSendEncrypted() const { return sendEncrypted_; }
    int GetNotifyTimeInMin() const { return notifyMin_; }
    const Schedule &GetSchedule() const { return schedule_; }
    // A disabled policy is valid; an enabled one needs a valid schedule.
    bool IsValid() const;
    bool IsScheduleValid() const { return schedule_.IsValid(); }

    // The form a web API answers and takes:
    // {"is_enabled", "schedule", "notify_time_min", "is_app_aware", "is_send_encrypted"}
    Json::Value ToResponse() const;
    // False (the policy unchanged) when a member is missing or of the wrong type.
    bool FromResponse(const Json::Value &json);
    Json::Value ToJson() const { return ToResponse(); }
    std::string ToStr() const;

private:
    bool enabled_ = false;
    Schedule schedule_;
    int notifyMin_ = 0;
    bool appAware_ = false;
    bool sendEncrypted_ = false;
};

class AsyncSchedHandler : public KestDRCore::ErrRecorder {
public:
    explicit AsyncSchedHandler(const std::string &planId) : planId_(planId) {}
    virtual ~AsyncSchedHandler() = default;

    // The plan's policy; a default (disabled) one when none is set.
    AsyncSchedulePolicy GetPolicy();
    bool IsSet();
    // Keeps the policy with the plan; an enabled policy gets a scheduler task,
    // a disabled one loses its task.
    bool Set(const AsyncSchedulePolicy &policy);
    // Removes the policy and its task.
    bool Remove();
    // The plan's scheduler task, -1 when it has none.
    int GetTaskId();

private:
    std::string planId_;
};

}  // namespace KestDR
