// What a task runs and when: a command (an absolute program path and its
// words, run as root without a shell) every repeatMin minutes counted from
// the moment the run was set ("since"), on the week days of a mask. Kept in
// the task as {"since", "repeat_min", "week_days", "command": [words]}.
#pragma once

#include <json/json.h>

#include <ctime>
#include <string>
#include <vector>

namespace KestSched {

constexpr int kMaxRepeatMin = 1440;
constexpr int kAllWeekDays = 127;

class TaskRun {
public:
    // A run is usable when its times and command are: 1 to kMaxRepeatMin
    // minutes, a mask of 1 to 127 (bit 0 Sunday ... bit 6 Saturday), and a
    // command whose first word is an absolute path, no word holding a NUL.
    static bool IsValidTime(int repeatMin, int weekDays);
    static bool IsValidCommand(const std::vector<std::string> &command);

    TaskRun() = default;
    TaskRun(time_t since, int repeatMin, int weekDays, const std::vector<std::string> &command)
        : since_(since), repeatMin_(repeatMin), weekDays_(weekDays), command_(command) {}

    Json::Value ToJson() const;
    // False (the run unchanged) for a member missing, of the wrong type or
    // out of range.
    bool FromJson(const Json::Value &json);

    time_t GetSince() const { return since_; }
    const std::vector<std::string> &GetCommand() const { return command_; }

    // The runs are numbered from 1: run k is due at since + k periods, where
    // a period is repeatMin minutes of minuteSeconds seconds each.
    // The number of the last run due at `now` (0 before the first).
    long LastDueAt(time_t now, int minuteSeconds) const;
    time_t DueTime(long run, int minuteSeconds) const;
    // Whether the day (local time) of t is one of the run's week days.
    bool RunsOnDayOf(time_t t) const;

private:
    time_t since_ = 0;
    int repeatMin_ = 0;
    int weekDays_ = 0;
    std::vector<std::string> command_;
};

}  // namespace KestSched
