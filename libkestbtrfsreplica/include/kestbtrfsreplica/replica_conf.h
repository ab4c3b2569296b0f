// The record of one replica: its row in "snap_replica_conf" (read through the
// configuration cache) and its plan-info file, which holds the current plan
// status and token and overrides the row for both.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_conf_db.h"

namespace KestBtrfsReplica {

// One value at a time; the predicates test it as bits.
typedef enum {
    REPLICA_PLAN_NORMAL = 1,
    REPLICA_PLAN_SYNC = 2,
    REPLICA_PLAN_CONFLICT = 4,
    REPLICA_PLAN_REMOTE_DELETE = 8,
    REPLICA_PLAN_RECREATE = 16,
    REPLICA_PLAN_IMPORT = 32,
    REPLICA_PLAN_EXPORT = 64,
    REPLICA_PLAN_STATUS_MAX = 64,
} REPLICA_PLAN_STATUS;

// The role of this unit in the replica.
typedef enum {
    REPLICA_DIRECTION_IN = 1,     // receives: the peer created the replica
    REPLICA_DIRECTION_OUT = 2,    // sends: this unit created it
    REPLICA_DIRECTION_LOCAL = 4,  // both sides on this unit
} REPLICA_DIRECTION;

class ReplicaConf {
public:
    ReplicaConf();

    const std::string &getID() const { return _id; }
    const std::string &getSrcPath() const { return _srcPath; }
    const std::string &getDstPath() const { return _dstPath; }
    const std::string &getDstNodeID() const { return _dstNodeID; }
    const int &getDirection() const { return _direction; }
    const Json::Value &getAdditional() const { return _additional; }
    // Re-read from the plan-info file (the status at most every 2 seconds
    // per process).
    const int &getPlanStatus() const;
    const std::string &getToken() const;

    bool isNormal() const;
    bool isSync() const;
    bool isConflict() const;
    bool isRemoteDelete() const;
    bool isImport() const;
    bool isExport() const;
    bool isBroken() const;  // conflict, or deleted on the peer
    bool isLocalDirection() const { return _direction == REPLICA_DIRECTION_LOCAL; }

    void setID(const std::string &id) { _id = id; }
    void setSrcPath(const std::string &path) { _srcPath = path; }
    void setDstPath(const std::string &path) { _dstPath = path; }
    void setDstNodeID(const std::string &nodeId) { _dstNodeID = nodeId; }
    void setToken(const std::string &token) { _token = token; }
    void setAdditional(const Json::Value &additional) { _additional = additional; }
    void setPlanStatus(const int &status) { _planStatus = status; }
    void setDirection(const int &direction) { _direction = direction; }
    void setNormal() { _planStatus = REPLICA_PLAN_NORMAL; }
    void setSync() { _planStatus = REPLICA_PLAN_SYNC; }
    void setConflict() { _planStatus = REPLICA_PLAN_CONFLICT; }
    void setRemoteDelete() { _planStatus = REPLICA_PLAN_REMOTE_DELETE; }
    void setImport() { _planStatus = REPLICA_PLAN_IMPORT; }
    void setExport() { _planStatus = REPLICA_PLAN_EXPORT; }
    void setDirectionIn() { _direction = REPLICA_DIRECTION_IN; }
    void setDirectionOut() { _direction = REPLICA_DIRECTION_OUT; }
    void setDirectionLocal() { _direction = REPLICA_DIRECTION_LOCAL; }

    bool isValid() const;
    bool isConfExist() const;
    Json::Value toJson() const;
    // Sets the fields whose members are present with the right type.
    void jsonToConf(const Json::Value &json);

    // Write the field to the plan-info file: 0, or 1099.
    int syncToken();
    int syncPlanStatus();
    // Writes the fields that flags name: plan status and token to the
    // plan-info file, the others (and those two with them) to the row.
    int Update(const ReplicaConfUpdateFlag &flags);

    static int Create(ReplicaConf &conf, const bool &local);
    static int Get(std::string replicaId, ReplicaConf &conf);
    static int List(std::vector<ReplicaConf> &confs);
    static int Delete(std::string replicaId);
    static int getPlanStatus(const std::string &replicaId);
    static std::string getToken(const std::string &replicaId);

private:
    // Loads the stored row of id with its plan-info file's status and token;
    // planInfoDirsMade when the caller made the plan-info directories.
    void loadRow(const std::string &id, Json::Value row, bool planInfoDirsMade = false);

    std::string _id;
    std::string _srcPath;
    std::string _dstPath;
    std::string _dstNodeID;
    mutable std::string _token;
    int _direction;
    mutable int _planStatus;
    Json::Value _additional;
    bool _valid;
    ReplicaConfDB _db;
};

}  // namespace KestBtrfsReplica
