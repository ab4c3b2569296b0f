/*
 * Turns a snapshot and its descriptive data into JSON and back. Both readers take all their keys
 * or fail, and on failure the object keeps its former values.
 */
#include "kestdr/snapshot.h"

#include "json_ext.h"

namespace KestDR {
namespace Operation {

// Version "v1" created at 1700000000 gives "v1(1700000000)".
std::string Snapshot::ToStr() const { return version_ + "(" + std::to_string(createTime_) + ")"; }

Json::Value Snapshot::ToJson() const {
    Json::Value json(Json::objectValue);
    json["version"] = version_;
    json["create_time"] = createTime_;
    return json;
}

bool Snapshot::FromJson(const Json::Value &json) {
    std::string version;
    int64_t time = 0;
    // The time is read as 64 bits and checked before it is narrowed: 4294967295 still fits, while
    // 4294967296 is refused, as the cast would turn it into 0.
    if (!JsonExt::getString(json, "version", version) ||
        !JsonExt::getInt64(json, "create_time", time) || time < 0 || time > UINT32_MAX)
        return false;
    version_ = version;
    createTime_ = static_cast<uint32_t>(time);
    return true;
}

Json::Value SnapshotMeta::ToJson() const {
    Json::Value json(Json::objectValue);
    json["desc"] = desc_;
    json["locked"] = locked_;
    json["app_aware"] = appAware_;
    json["last"] = last_;
    return json;
}

bool SnapshotMeta::FromJson(const Json::Value &json) {
    SnapshotMeta meta;
    if (!JsonExt::getString(json, "desc", meta.desc_) ||
        !JsonExt::getBool(json, "locked", meta.locked_) ||
        !JsonExt::getBool(json, "app_aware", meta.appAware_) ||
        !JsonExt::getString(json, "last", meta.last_))
        return false;
    *this = meta;
    return true;
}

}  // namespace Operation
}  // namespace KestDR
