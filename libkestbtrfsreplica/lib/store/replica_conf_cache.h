// The dump of the whole replica table, keyed by replica id, shared by every
// process through one cache file, and bound to one replica id.
#pragma once

#include <kestdrcore/cache.h>

#include <string>

#include "kestbtrfsreplica/replica_conf_db.h"

namespace KestBtrfsReplica {

class ReplicaConfCache : public KestDRCore::Cache {
public:
    static const char *const CACHE_DIR;
    static const char *const CACHE_KEY;

    explicit ReplicaConfCache(std::string replicaId);
    virtual ~ReplicaConfCache();

    Json::Value GetInfo() const override;
    bool GetUpdatedData(Json::Value &out) const override;
    bool IsValid(const Json::Value &data) const override;
    bool IsNeedUpdate(const Json::Value &data) const override;

    // The cached record of the id; null when there is none.
    Json::Value ReadConf() const;
    // Removes the id from the dump (after its row changed).
    bool DropConf();
    static bool HasConf(const std::string &replicaId);

private:
    std::string _replicaId;
    ReplicaConfDB _db;
};

}  // namespace KestBtrfsReplica
