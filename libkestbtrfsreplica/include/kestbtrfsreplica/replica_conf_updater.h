// Writes replica records for code outside the engine: a complete record whose
// id and direction the caller knows, and the plan status of a record.
#pragma once

#include <json/json.h>

#include <string>

#include "kestbtrfsreplica/replica_conf.h"

namespace KestBtrfsReplica {

class ReplicaConfUpdater {
public:
    ReplicaConfUpdater(const std::string &replicaId, const std::string &srcPath,
                       const std::string &dstPath, const std::string &dstNodeId,
                       const std::string &token, const int &direction,
                       const Json::Value &additional);

    bool isValid() const;
    // Inserts the record with an empty token and plan status 1.
    bool doUpdate();
    static bool updatePlanStatus(const std::string &replicaId, const int &status);

private:
    ReplicaConf _conf;
};

}  // namespace KestBtrfsReplica
