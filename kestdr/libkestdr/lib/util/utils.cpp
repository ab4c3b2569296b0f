/*
 * Small helpers for words, JSON fields, names and the answers of a site. The enum texts come from
 * word tables or from the status classes, and the JSON helpers build on one another, so that a
 * value which is no object or lacks the field gives false instead of an error.
 */
#include "kestdr/utils.h"

#include <algorithm>
#include <cstring>

#include "json_ext.h"

namespace KestDR {
namespace Utils {

namespace {

template <size_t N>
std::string word(const char *const (&words)[N], int value) {
    // The sign is tested before the cast, since a negative number would turn into a huge index.
    // Gaps in a table are null and read as "unknown".
    return value >= 0 && static_cast<size_t>(value) < N && words[value] != nullptr ? words[value]
                                                                                   : "unknown";
}

}  // namespace

std::string ToString(DRRole role) {
    // Indexed by the enum's value: 1 gives "mainsite", while 0 hits the null slot.
    static const char *const kWords[] = {nullptr, "mainsite", "drsite"};
    return word(kWords, role);
}

std::string ToString(DRProtectedTargetType type) {
    static const char *const kWords[] = {nullptr, "lun", "share", "volume"};
    return word(kWords, type);
}

std::string ToString(DRPlanStatus status) { return PlanStatus(status).ToStr(); }

std::string ToString(DRPlanOPStatus status) { return PlanOPStatus(status).ToStr(); }

std::string GetSyncSnapshotDescription(const std::string &planId, const std::string &prefix) {
    return prefix + " (plan " + planId + ")";
}

bool JsonHasField(const Json::Value &json, const std::string &field) {
    return json.isObject() && json.isMember(field);
}

bool JsonFieldIsIntegral(const Json::Value &json, const std::string &field) {
    return JsonHasField(json, field) && json[field].isIntegral();
}

bool ParseJsonValueFromField(const Json::Value &json, const std::string &field, Json::Value &out) {
    // The field must be a string that itself contains JSON; a nested object is refused.
    if (!JsonHasField(json, field) || !json[field].isString()) return false;
    return JsonExt::fromString(json[field].asString(), out);
}

bool IsNameComponent(const std::string &name) {
    // No control character either: a name a request makes stays one line
    // wherever it is shown or logged.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    // The size counts bytes, and 255 is the usual Linux limit for a file name: 128 two-byte
    // letters make 256 and are refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           std::none_of(name.begin(), name.end(), control) && name.size() <= 255;
}

std::string SiteGetRespParser::GetTargetId() const {
    std::string out;
    JsonExt::getString(resp_, "target_id", out);
    return out;
}

std::string SiteGetRespParser::GetTargetName() const {
    std::string out;
    JsonExt::getString(resp_, "target_name", out);
    return out;
}

DRRole SiteGetRespParser::GetRole() const {
    int v = 0;
    JsonExt::getInt(resp_, "role", v);
    // Any number other than the two known roles becomes DR_ROLE_UNKNOWN, so callers can switch on
    // the result.
    return v == DR_ROLE_MAIN_SITE || v == DR_ROLE_DR_SITE ? static_cast<DRRole>(v)
                                                          : DR_ROLE_UNKNOWN;
}

DRPlanStatus SiteGetRespParser::GetStatus() const {
    int v = 0;
    JsonExt::getInt(resp_, "status", v);
    return static_cast<DRPlanStatus>(v);
}

DRPlanOPStatus SiteGetRespParser::GetOPStatus() const {
    int v = 0;
    JsonExt::getInt(resp_, "op_status", v);
    return static_cast<DRPlanOPStatus>(v);
}

}  // namespace Utils
}  // namespace KestDR
