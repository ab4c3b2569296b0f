/*
 * Keeps the replica table as one JSON object keyed by replica id, from which a single record is
 * picked. GetUpdatedData builds that object from the database, and IsNeedUpdate reports a dump
 * that lacks this object's id. ReadConf looks the id up in what Read returns, and DropConf takes
 * it out once its row has changed, so that the old record is no longer served.
 */
#include "store/replica_conf_cache.h"

#include "state/engine_log.h"

namespace KestBtrfsReplica {

const char *const ReplicaConfCache::CACHE_DIR = "/tmp/.kestdrcache//kestbtrfsreplica_conf_cache";
const char *const ReplicaConfCache::CACHE_KEY = "replica_conf_cache";

ReplicaConfCache::ReplicaConfCache(std::string replicaId)
    : Cache(CACHE_DIR, CACHE_KEY, 86400, true, 3), _replicaId(std::move(replicaId)) {}

ReplicaConfCache::~ReplicaConfCache() {}

Json::Value ReplicaConfCache::GetInfo() const {
    Json::Value info(Json::objectValue);
    info[CACHE_KEY] = CACHE_KEY;
    return info;
}

bool ReplicaConfCache::GetUpdatedData(Json::Value &out) const {
    Json::Value records;
    if (!_db.List(records)) {
        ENGINE_LOG(LOG_ERR, "Failed to dump conf from db ");
        return false;
    }
    // With no usable row dump stays null, which IsNeedUpdate counts as needing an update.
    Json::Value dump;
    for (const Json::Value &record : records) {
        if (record.isObject() && record["replica_id"].isString()) {
            dump[record["replica_id"].asString()] = record;
        }
    }
    out = dump;
    return true;
}

bool ReplicaConfCache::IsValid(const Json::Value & /*data*/) const { return !_replicaId.empty(); }

// An id missing from the dump may belong to a row inserted after the dump was made, or may have
// been taken out by DropConf; both call for an update.
bool ReplicaConfCache::IsNeedUpdate(const Json::Value &data) const {
    return !data.isObject() || !data.isMember(_replicaId);
}

Json::Value ReplicaConfCache::ReadConf() const {
    const Json::Value data = Read();
    if (data.isObject() && data.isMember(_replicaId)) return data[_replicaId];
    return GetDefaultValue();
}

bool ReplicaConfCache::DropConf() {
    if (_replicaId.empty()) return false;
    // One locked step: a drop of another process in between is never undone.
    const bool ok = Edit([this](Json::Value &data) {
        if (!data.isObject()) return false;
        data.removeMember(_replicaId);
        return !data.empty();
    });
    if (!ok) ENGINE_LOG(LOG_ERR, "Failed to update cache for id (%s)", _replicaId.c_str());
    return ok;
}

bool ReplicaConfCache::HasConf(const std::string &replicaId) {
    return !ReplicaConfCache(replicaId).ReadConf().empty();
}

}  // namespace KestBtrfsReplica
