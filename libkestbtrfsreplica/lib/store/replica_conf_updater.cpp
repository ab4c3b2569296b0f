/*
 * Inserts a replica record built from given values, or changes the plan status of an existing
 * replica. doUpdate writes a new row straight through ReplicaConfDB, whereas updatePlanStatus goes
 * through ReplicaConf, which keeps the status in the plan-info file.
 */
#include "kestbtrfsreplica/replica_conf_updater.h"

#include "state/engine_log.h"

namespace KestBtrfsReplica {

ReplicaConfUpdater::ReplicaConfUpdater(const std::string &replicaId, const std::string &srcPath,
                                       const std::string &dstPath, const std::string &dstNodeId,
                                       const std::string &token, const int &direction,
                                       const Json::Value &additional) {
    _conf.setID(replicaId);
    _conf.setSrcPath(srcPath);
    _conf.setDstPath(dstPath);
    _conf.setDstNodeID(dstNodeId);
    _conf.setToken(token);
    _conf.setDirection(direction);
    _conf.setAdditional(additional);
}

// A direction must be above 0, which also refuses the -1 a new ReplicaConf starts with.
bool ReplicaConfUpdater::isValid() const {
    return !_conf.getID().empty() && !_conf.getSrcPath().empty() && !_conf.getDstPath().empty() &&
           !_conf.getDstNodeID().empty() && _conf.getDirection() > 0;
}

bool ReplicaConfUpdater::doUpdate() {
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "config is not valid. replicaID: %s ", _conf.getID().c_str());
        return false;
    }
    ReplicaConfDB db;
    if (db.HasRecord(_conf.getID())) {
        ENGINE_LOG(LOG_ERR, "Already has replica : %s", _conf.getID().c_str());
        return false;
    }
    // The row starts without a token, whatever the constructor was given.
    _conf.setToken("");
    _conf.setNormal();
    if (!db.Insert(_conf.getID(), _conf.toJson())) {
        ENGINE_LOG(LOG_ERR, "Failed to update db for replicaID:(%s)", _conf.getID().c_str());
        return false;
    }
    return true;
}

bool ReplicaConfUpdater::updatePlanStatus(const std::string &replicaId, const int &status) {
    ReplicaConf conf;
    // When Get fails, conf keeps its empty id and Update refuses it.
    ReplicaConf::Get(replicaId, conf);
    conf.setPlanStatus(status);
    // Update accepts 0 or a single bit up to REPLICA_PLAN_STATUS_MAX; 6 is refused, as 6 & 5 is 4.
    // With this flag alone the table row stays unchanged.
    if (conf.Update(UPDATE_PLAN_STATUS) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to update config");
        return false;
    }
    return true;
}

}  // namespace KestBtrfsReplica
