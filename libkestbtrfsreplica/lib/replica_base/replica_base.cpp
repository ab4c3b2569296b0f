/*
 * Puts roles and a life cycle on top of the snapshot engine: creating a replica, making its data
 * writable or read-only, deleting it and listing the records of one type. Two states must agree,
 * the direction stored in _conf and the actual state of the data, which doPromote and doDemote
 * switch. Demote changes the direction first and Promote changes it last, so a side is not
 * recorded as sender while its data is not writable. Delete uses both, and GetRemoteAndValidate
 * completes a promotion that stopped halfway. The small hooks have neutral defaults that report
 * success, so a type supplies only the ones it needs.
 */
#include "kestbtrfsreplica/replica_base.h"

#include <syslog.h>

#include "kestbtrfsreplica/create_info.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "state/engine_log.h"

namespace KestSnapReplica {

using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::SnapReplica;
namespace EngineERR = KestBtrfsReplica::ERR;

ReplicaBase::ReplicaBase() : SnapReplica(), _blSyncFinished(true), _planInfo("") {}

ReplicaBase::ReplicaBase(const std::string &replicaId)
    : SnapReplica(replicaId), _blSyncFinished(true), _planInfo(replicaId) {}

// The record came from a list or a read, which made the plan-info
// directories: a list of many records looks for them once.
ReplicaBase::ReplicaBase(const ReplicaConf &record)
    : SnapReplica(),
      _blSyncFinished(true),
      _planInfo(record.getID(), KestBtrfsReplica::ReplicaPlanInfo::Deferred()) {
    // The base is built without an ID and then takes the given record as it stands.
    _conf = record;
}

ReplicaBase::~ReplicaBase() = default;

// Claims each record by default, so ListRecords filters nothing until a type narrows this.
bool ReplicaBase::isMyReplica(const Json::Value &) const { return true; }
int ReplicaBase::deleteData() { return 0; }
// Zero means the two records fit together; GetRemoteAndValidate turns anything else into
// ERR_VALIDATE_REPLICA.
int ReplicaBase::validateReplica(const ReplicaConf &, const ReplicaConf &) { return 0; }
int ReplicaBase::askRecvPreAction() { return 0; }
int ReplicaBase::askRecvPostAction(const std::string &, const Json::Value &) { return 0; }
int ReplicaBase::getRemoteSnapMeta(const std::string &, const Json::Value &, Json::Value &meta) {
    // Resets what the caller passed, so old metadata cannot be taken for an answer.
    meta = Json::Value();
    return 0;
}
// Succeeds without touching the path, so an empty one stays empty, which an export takes as having
// no metadata file.
int ReplicaBase::getExportSnapMetaFilePath(const std::string &, const Json::Value &,
                                           std::string &) {
    return 0;
}
int ReplicaBase::getImportSnapMetaFilePath(std::string &) { return 0; }
void ReplicaBase::cleanMetaFile(std::string) {}
int ReplicaBase::importPreAction() { return 0; }
int ReplicaBase::importPostAction(const std::string &, const std::vector<std::string> &,
                                  const std::vector<Json::Value> &) {
    return 0;
}

// Creates the record once both snapshot paths are prepared. The order matters because the paths
// are read from info only after the prepare steps, which may change them.
int ReplicaBase::Create(CreateInfo &info, std::string &replicaId, const bool &isLocal) {
    int ret = info.isValid();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "info not valid");
        return ret;
    }
    ret = info.prepareSrcSnapPath();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to prepare src snap path");
        return ret;
    }
    ret = info.prepareDstSnapPath();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to prepare dst snap path");
        return ret;
    }
    // Read only now: the prepare steps may have changed them.
    ret = SnapReplica::Create(info.getSrcSnapPath(), info.getDstSnapPath(), info.getDstNodeID(),
                              info.getLocalAdditional(), info.getRemoteAdditional(), replicaId,
                              isLocal);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to create snap replica");
        // A failed revert is only logged, so the caller gets the error that caused it.
        if (info.revertFunc() != 0) ENGINE_LOG(LOG_ERR, "Failed to revert");
        return ret;
    }
    return 0;
}

int ReplicaBase::Demote(std::string &errorText) {
    // The copy keeps the pointer below valid for the log lines even while the role calls change
    // _conf.
    const std::string idText = _conf.getID();
    const char *id = idText.c_str();
    ENGINE_LOG(LOG_WARNING, "Start to demote target on replicaID(%s)", id);
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica (%s)", id);
        return ERR::ERR_REPLICA_INVALID;
    }
    if (_conf.isLocalDirection()) return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    // Both states must already match before the work is skipped. If the data is demoted but the
    // record still says sender, the method goes on and brings the record in line.
    if (isDemote() && _conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN) {
        ENGINE_LOG(LOG_WARNING, "Target is already demoted, replicaID(%s)", id);
        return 0;
    }
    // Receiver first: a side that stops being writable must never still be
    // recorded as the one that sends.
    int ret = SetRoleReceiver(false);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to set rol receiver. err: %d replicaID : %s ", ret, id);
        return ERR::ERR_SET_ROLE_RECEIVER;
    }
    ret = doDemote(errorText);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to demote. err: %d, replicaID: %s", ret, id);
        // The data was not demoted, so the record goes back to sender. Whether or not that works,
        // the caller is told ERR_DEMOTE.
        const int restored = SetRoleSender(false);
        if (restored != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to SetRoleSender. err: %d replicaID : %s ", restored, id);
        }
        return ERR::ERR_DEMOTE;
    }
    ENGINE_LOG(LOG_WARNING, "Success to demote target on replicaID(%s)", id);
    return 0;
}

// Makes the data writable, runs the type's follow-up and only then records this side as sender. A
// failed follow-up is undone with doDemote; the direction has not changed by then and needs no
// repair.
int ReplicaBase::Promote(std::string &errorText) {
    const std::string idText = _conf.getID();
    const char *id = idText.c_str();
    ENGINE_LOG(LOG_WARNING, "Start to promote target on replicaID(%s)", id);
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica (%s)", id);
        return ERR::ERR_REPLICA_INVALID;
    }
    if (_conf.isLocalDirection()) return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    if (isPromote() && _conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_OUT) {
        ENGINE_LOG(LOG_WARNING, "Target is already promoted, replicaID(%s)", id);
        return 0;
    }
    int ret = doPromote(errorText);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to promote. err: %d, replicaID: %s", ret, id);
        return ERR::ERR_PROMOTE;
    }
    ret = updatePromote();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to update promote. err: %d, replicaID: %s", ret, id);
        const int undone = doDemote(errorText);
        if (undone != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to demote. err: %d, replicaID: %s", undone, id);
        }
        return ERR::ERR_UPDATE_PROMOTE;
    }
    // Sender only once the data is writable and the follow-up is done.
    if (SetRoleSender(false) != 0) {
        // The data is writable by now and stays so while the record still says receiver.
        // GetRemoteAndValidate recognizes exactly this pair and sets the role again.
        ENGINE_LOG(LOG_ERR, "Failed to setRoleSender replicaID : %s ", id);
        return ERR::ERR_UNKNOWN;
    }
    ENGINE_LOG(LOG_WARNING, "Success to promote target on replicaID(%s)", id);
    return 0;
}

namespace {

// Another record of this unit still receives into path.
bool otherReceiverShares(const std::vector<ReplicaConf> &confs, const ReplicaConf &self) {
    for (const ReplicaConf &conf : confs) {
        if (conf.getID() != self.getID() && conf.getSrcPath() == self.getSrcPath() &&
            conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN)
            return true;
    }
    return false;
}

}  // namespace

// Goes from what can be given up to what cannot: stop the send, list the records, make the data
// writable, delete the record, and last of all remove the data. An error before the record is
// deleted leaves the replica in place, so the call can be repeated.
int ReplicaBase::Delete(bool removeData) {
    const std::string id = _conf.getID();
    // Remembered now because the promotion below changes the answer, and the removal of data at
    // the end still depends on it.
    const bool wasDemoted = isDemote();
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica (%s)", id.c_str());
        return ERR::ERR_REPLICA_INVALID;
    }
    if (_conf.isLocalDirection()) return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    if (_conf.getPlanStatus() == KestBtrfsReplica::REPLICA_PLAN_SYNC) {
        const int ret = Stop();
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to stop sync. err : %d, replicaID : %s", ret, id.c_str());
            return ERR::ERR_STOP_SYNC;
        }
    }
    std::vector<ReplicaConf> confs;
    int ret = SnapReplica::List(confs);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to list snap replica confs, err : %d", ret);
        return ERR::ERR_LIST_CONF;
    }
    // Has to come before the promotion, which records this side as sender and would make the
    // condition false.
    if (_conf.getDirection() != KestBtrfsReplica::REPLICA_DIRECTION_OUT) {
        KestBtrfsReplica::SnapReceiver::clearBkpSnap(_conf.getToken());
    }
    // The data of a demoted side becomes writable again, unless another
    // replica still receives into it.
    if (wasDemoted && !otherReceiverShares(confs, _conf)) {
        std::string errorText;
        if (Promote(errorText) != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to promote. err: %s, replicaID : %s", errorText.c_str(),
                       id.c_str());
            std::string demoteText;
            // Tries to return to the demoted state, since the record is kept and the replica goes
            // on as receiver. The result is ERR_PROMOTE either way.
            if (Demote(demoteText) != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to demote. err: %s, replicaID : %s", demoteText.c_str(),
                           id.c_str());
            }
            return ERR::ERR_PROMOTE;
        }
    }
    ret = SnapReplica::Delete();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to delete snap replica. err: %d, replicaID: %s", ret,
                   id.c_str());
        return ERR::ERR_DELETE_CONF;
    }
    // The record is already gone, so a failure here is only logged and the deletion still counts
    // as done. Data of a side that was not demoted is never removed.
    if (removeData && wasDemoted) {
        ret = deleteData();
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to delete data. err: %d, replicaID: %s", ret, id.c_str());
        }
    }
    return 0;
}

int ReplicaBase::List(std::vector<std::string> &replicaIds) const {
    std::vector<ReplicaConf> records;
    const int ret = ListRecords(records);
    // ListRecords adds nothing when it fails, so replicaIds is then left unchanged and only the
    // code tells of the error.
    for (const ReplicaConf &record : records) replicaIds.push_back(record.getID());
    return ret;
}

int ReplicaBase::ListRecords(std::vector<ReplicaConf> &records) const {
    std::vector<ReplicaConf> confs;
    if (SnapReplica::List(confs) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to list snap replica confs");
        return ERR::ERR_LIST_CONF;
    }
    for (ReplicaConf &conf : confs) {
        // The filter reads the record before it is moved, and confs is dropped afterwards, so
        // nothing uses the emptied entry.
        if (isMyReplica(conf.getAdditional())) records.push_back(std::move(conf));
    }
    return 0;
}

int ReplicaBase::setSnapReplicaAdditional(const std::string &key, const Json::Value &value) {
    // Read afresh: keys another process stored since this object was loaded
    // stay.
    ReplicaConf fresh;
    const int ret = ReplicaConf::Get(_conf.getID(), fresh);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to get conf. err: %d, replicaID: %s", ret,
                   _conf.getID().c_str());
        return ERR::ERR_LIST_CONF;
    }
    if (key.empty()) return ERR::ERR_BAD_PARAMETERS;
    Json::Value additional = fresh.getAdditional();
    // JsonCpp accepts a string key only on an object or null, so a stored array or string is
    // replaced by an empty object first.
    if (!additional.isObject()) additional = Json::Value(Json::objectValue);
    additional[key] = value;
    // Only the merged additional data is taken over from the fresh read, and only that field is
    // written; the other fields of _conf stay as loaded.
    _conf.setAdditional(additional);
    if (_conf.Update(KestBtrfsReplica::UPDATE_ADDITIONAL) != 0) return ERR::ERR_UPDATE_ADDITIONAL;
    return 0;
}

// Gives three answers: the return code, the peer's own error in remoteErr, and this side's record
// in conf. The record is the local one, not the peer's.
int ReplicaBase::GetRemoteAndValidate(Json::Value &conf, int &remoteErr) {
    const std::string idText = _conf.getID();
    const char *id = idText.c_str();
    remoteErr = 0;
    int ret = 0;
    // A side the type already made writable that is still recorded as
    // receiver (a promotion cut short) is the sender.
    if (isPromote() && _conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN) {
        const int role = SetRoleSender(false);
        if (role != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to set role sender. err: %d replicaID : %s ", role, id);
            // Skips the peer call below, since validating a record with the wrong direction would
            // tell nothing.
            ret = ERR::ERR_UNKNOWN;
        }
    }
    if (ret == 0) {
        ReplicaConf remoteConf;
        // A zero return means only that the peer answered; that it has no such replica arrives in
        // remoteErr and is turned into ERR_REMOTE_NOT_EXIST.
        ret = GetRemote(_conf, remoteConf, remoteErr);
        if (ret != 0) {
            ENGINE_LOG(LOG_ERR, "Failed to get remote conf. ret: %d. replicaID : %s", ret, id);
        } else if (remoteErr == EngineERR::ERR_REPLICA_NOT_EXIST) {
            ret = ERR::ERR_REMOTE_NOT_EXIST;
        } else {
            const int valid = validateReplica(_conf, remoteConf);
            if (valid != 0) {
                ENGINE_LOG(LOG_ERR, "Failed to validate replica. err: %d, replicaID: %s", valid,
                           id);
                ret = ERR::ERR_VALIDATE_REPLICA;
            }
        }
    }
    // Filled on failure too, and last, so that it reflects what the role change above did to
    // _conf.
    conf = _conf.toJson();
    return ret;
}

}  // namespace KestSnapReplica
