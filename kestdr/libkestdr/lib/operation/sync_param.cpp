/*
 * Turns the sync parameters into JSON and back. The two directions must use the same keys, and a
 * SyncParam carries a whole DataSyncParam under "data".
 */
#include "json_ext.h"
#include "kestdr/operation.h"

namespace KestDR {

Json::Value DataSyncParam::ToJson() const {
    Json::Value json(Json::objectValue);
    json["sync_data"] = syncData_;
    json["by_schedule"] = bySchedule_;
    json["manual"] = manual_;
    json["send_encrypted"] = sendEncrypted_;
    json["snapshot_meta"] = meta_.ToJson();
    return json;
}

bool DataSyncParam::FromJson(const Json::Value &json) {
    // Values are read into a fresh object and assigned at the end, so a failed read leaves this
    // one unchanged.
    DataSyncParam p;
    Json::Value meta;
    if (!JsonExt::getBool(json, "sync_data", p.syncData_) ||
        !JsonExt::getBool(json, "by_schedule", p.bySchedule_) ||
        !JsonExt::getBool(json, "manual", p.manual_) ||
        !JsonExt::getBool(json, "send_encrypted", p.sendEncrypted_) ||
        !JsonExt::getObject(json, "snapshot_meta", meta) || !p.meta_.FromJson(meta))
        return false;
    *this = p;
    return true;
}

Json::Value SyncParam::ToJson() const {
    Json::Value json(Json::objectValue);
    json["sync_conf"] = syncConf_;
    // Separate from the "sync_data" inside "data": each class writes and reads its own flag.
    json["sync_data"] = syncData_;
    json["data"] = data_.ToJson();
    return json;
}

bool SyncParam::FromJson(const Json::Value &json) {
    SyncParam p;
    Json::Value data;
    // The checks stop at the first failure, so the nested object is parsed only after it was read.
    if (!JsonExt::getBool(json, "sync_conf", p.syncConf_) ||
        !JsonExt::getBool(json, "sync_data", p.syncData_) ||
        !JsonExt::getObject(json, "data", data) || !p.data_.FromJson(data))
        return false;
    *this = p;
    return true;
}

}  // namespace KestDR
