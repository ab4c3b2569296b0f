/*
 * Holds the rules of a sync schedule and turns a policy into JSON and back. The setters refuse
 * values out of range and leave the object as it was. The readers fill a temporary and assign it
 * only once everything has been read, so a failed read changes nothing. ToStr and FromResponse
 * share one layout, which lets the stored text be read back.
 */
#include "kestdr/schedule.h"

#include "json_ext.h"

namespace KestDR {

// Both ends count: 1 and 60 are accepted, 0 and 61 are not.
bool Schedule::IsMin(int minutes) { return minutes >= 1 && minutes <= 60; }

bool Schedule::SetRepeatMin(int minutes) {
    if (!IsMin(minutes)) return false;
    repeatMin_ = minutes;
    return true;
}

bool Schedule::SetRepeatWeekDays(int mask) {
    // The mask has seven bits, one per week day, so 127 selects all of them. 0 would select no day
    // and 128 lies outside the week.
    if (mask < 1 || mask > 127) return false;
    weekDays_ = mask;
    return true;
}

bool Schedule::SetDailyRepeatType(int type) {
    if (type != 0) return false;
    dailyRepeatType_ = type;
    return true;
}

bool Schedule::IsValid() const {
    return IsMin(repeatMin_) && weekDays_ >= 1 && weekDays_ <= 127 && dailyRepeatType_ == 0;
}

Json::Value Schedule::ToJson() const {
    Json::Value json(Json::objectValue);
    json["repeat_min"] = repeatMin_;
    json["week_days"] = weekDays_;
    json["daily_repeat_type"] = dailyRepeatType_;
    return json;
}

// Checks that the members are present and of the right type, but not their ranges; the caller has
// to ask IsValid.
bool Schedule::FromJson(const Json::Value &json) {
    Schedule s;
    if (!JsonExt::getInt(json, "repeat_min", s.repeatMin_) ||
        !JsonExt::getInt(json, "week_days", s.weekDays_) ||
        !JsonExt::getInt(json, "daily_repeat_type", s.dailyRepeatType_))
        return false;
    *this = s;
    return true;
}

bool AsyncSchedulePolicy::SetEnabled(const Schedule &schedule) {
    if (!schedule.IsValid()) return false;
    schedule_ = schedule;
    enabled_ = true;
    return true;
}

// The schedule matters only while the policy is enabled, so a disabled policy passes with any
// schedule.
bool AsyncSchedulePolicy::IsValid() const { return !enabled_ || schedule_.IsValid(); }

Json::Value AsyncSchedulePolicy::ToResponse() const {
    Json::Value json(Json::objectValue);
    json["is_enabled"] = enabled_;
    json["schedule"] = schedule_.ToJson();
    json["notify_time_min"] = notifyMin_;
    json["is_app_aware"] = appAware_;
    json["is_send_encrypted"] = sendEncrypted_;
    return json;
}

// Every member is required, even the schedule of a disabled policy. The validity test comes last
// because it needs both the enabled flag and the schedule.
bool AsyncSchedulePolicy::FromResponse(const Json::Value &json) {
    AsyncSchedulePolicy p;
    Json::Value schedule;
    if (!JsonExt::getBool(json, "is_enabled", p.enabled_) ||
        !JsonExt::getObject(json, "schedule", schedule) || !p.schedule_.FromJson(schedule) ||
        !JsonExt::getInt(json, "notify_time_min", p.notifyMin_) ||
        !JsonExt::getBool(json, "is_app_aware", p.appAware_) ||
        !JsonExt::getBool(json, "is_send_encrypted", p.sendEncrypted_) || !p.IsValid())
        return false;
    *this = p;
    return true;
}

std::string AsyncSchedulePolicy::ToStr() const { return JsonExt::toString(ToResponse()); }

}  // namespace KestDR
