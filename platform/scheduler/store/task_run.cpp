/*
 * Holds one task's command and timing, converts them to and from JSON, and works out which run is
 * due when. Runs are identified by number, so the service can compare two numbers instead of
 * storing times.
 */
#include "task_run.h"

#include "json_ext.h"

namespace KestSched {

bool TaskRun::IsValidTime(int repeatMin, int weekDays) {
    return repeatMin >= 1 && repeatMin <= kMaxRepeatMin && weekDays >= 1 &&
           weekDays <= kAllWeekDays;
}

bool TaskRun::IsValidCommand(const std::vector<std::string> &command) {
    if (command.empty() || command[0].empty() || command[0][0] != '/') return false;
    // The words are later passed as C strings, where a NUL would silently cut off the rest.
    for (const std::string &word : command)
        if (word.find('\0') != std::string::npos) return false;
    return true;
}

Json::Value TaskRun::ToJson() const {
    Json::Value json(Json::objectValue);
    json["since"] = static_cast<Json::Int64>(since_);
    json["repeat_min"] = repeatMin_;
    json["week_days"] = weekDays_;
    Json::Value &command = json["command"] = Json::Value(Json::arrayValue);
    for (const std::string &word : command_) command.append(word);
    return json;
}

bool TaskRun::FromJson(const Json::Value &json) {
    // Filled and checked apart from *this, so a failure halfway through leaves the object as it
    // was.
    TaskRun run;
    int64_t since = 0;
    Json::Value words;
    if (!JsonExt::getInt64(json, "since", since) || since < 0 ||
        !JsonExt::getInt(json, "repeat_min", run.repeatMin_) ||
        !JsonExt::getInt(json, "week_days", run.weekDays_) ||
        !IsValidTime(run.repeatMin_, run.weekDays_) || !JsonExt::getArray(json, "command", words))
        return false;
    for (const Json::Value &word : words) {
        if (!word.isString()) return false;
        run.command_.push_back(word.asString());
    }
    if (!IsValidCommand(run.command_)) return false;
    run.since_ = static_cast<time_t>(since);
    *this = run;
    return true;
}

long TaskRun::LastDueAt(time_t now, int minuteSeconds) const {
    const long period = static_cast<long>(repeatMin_) * minuteSeconds;
    // Keeps a default-made run, whose period is 0, from dividing by zero; a clock set back before
    // since_ gives 0 as well.
    if (period <= 0 || now < since_) return 0;
    // With since 1000 and a period of 900, now 2900 gives 1900 / 900 = 2.
    return static_cast<long>((now - since_) / period);
}

time_t TaskRun::DueTime(long run, int minuteSeconds) const {
    // The inverse of LastDueAt: run 2 of that example is due at 1000 + 1800 = 2800. Widening to
    // time_t first keeps the product out of int.
    return since_ + static_cast<time_t>(run) * repeatMin_ * minuteSeconds;
}

bool TaskRun::RunsOnDayOf(time_t t) const {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return false;
    // tm_wday is 0 for Sunday, matching bit 0. Mask 62 has bits 1 to 5 set, so Monday to Friday
    // pass and Saturday (62 >> 6 = 0) does not.
    return (weekDays_ >> local.tm_wday) & 1;
}

}  // namespace KestSched
