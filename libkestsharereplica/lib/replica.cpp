/*
 * Ties a replica record to its share: follows whether the share is demoted or promoted, locks and
 * lists snapshots, compares the roles of the two sides and carries snapshot metadata through
 * receive and import. The share names come from the record's additional data through loadShares,
 * which also caches the status of the source share for isValid, isDemote() and isPromote(). Peer
 * calls have two results to check in order: first whether the sender got an answer at all, then
 * whether that answer is a success. For an import, importPreAction decides whether it may run, and
 * importPostAction later places the received subvolumes and restores the share from the last one.
 */
#include "kestsharereplica/replica.h"

#include <cstdio>

#include "handles.h"
#include "kest_btrfs.h"
#include "kest_mount_table_hold.h"
#include "kest_share_snapshot.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "kestsharereplica/webapiget.h"
#include "peer_call.h"
#include "receive/snapshot_placement.h"
#include "share_log.h"
#include "share_names.h"
#include "share_sides.h"
#include "snap_meta_file.h"

namespace KestShareReplica {

namespace {

using namespace detail;
using KestBtrfsReplica::ReplicaConf;

// Negative, so that isValid rejects a record without a known status. validateReplica uses it in
// the same way for a peer's answer that holds no integer.
const int kStatusNone = -1;
const int kStatusPromoted = 1;
const int kStatusDemoted = 2;
const int kDirectionIn = KestBtrfsReplica::REPLICA_DIRECTION_IN;
const int kDirectionLocal = KestBtrfsReplica::REPLICA_DIRECTION_LOCAL;
// Peers before this build lack the receive pre- and post-actions.
const unsigned kRecvActionsBuild = 7146;
// Answers of a peer that does not know the API or the method.
const int kNoSuchApi = 102;
const int kNoSuchMethod = 103;
const char kHomes[] = "homes";
const int kLocalReplica = 1057;

// The member is made an array before the loop, so an empty list gives {"snapshots": []} and not
// null; "a" and "b" give {"snapshots": ["a", "b"]}.
Json::Value snapshotList(const std::vector<std::string> &names) {
    Json::Value object(Json::objectValue);
    object["snapshots"] = Json::Value(Json::arrayValue);
    for (const std::string &name : names) object["snapshots"].append(name);
    return object;
}

// Locking and unlocking count these two answers as success, so replication goes on with a peer
// that has no such call.
bool unknownToPeer(const KestDRCore::Response &response) {
    return response.getErrCode() == kNoSuchApi || response.getErrCode() == kNoSuchMethod;
}

// The "time" members of a snapshot listing; entries of another type are left out.
void appendTimes(const Json::Value &snapshots, std::vector<std::string> &names) {
    // A null listing adds nothing, so ListSnaps then succeeds with no names.
    if (!snapshots.isArray()) return;
    for (const Json::Value &entry : snapshots)
        if (entry.isObject() && entry["time"].isString()) names.push_back(entry["time"].asString());
}

}  // namespace

ShareReplica::ShareReplica() : ReplicaBase() {}

ShareReplica::ShareReplica(const std::string &replicaId) : ReplicaBase(replicaId) { loadShares(); }

ShareReplica::ShareReplica(const ReplicaConf &record) : ReplicaBase(record) { loadShares(); }

ShareReplica::~ShareReplica() = default;

// Runs at construction and again after a share name is stored. The status is reset first, so a
// record that does not describe a share replica ends up invalid. The status is only as fresh as
// this call; doDemote and doPromote update it themselves.
void ShareReplica::loadShares() {
    const ShareSides sides = shareSidesOf(_conf.getAdditional());
    _shareStatus = kStatusNone;
    if (sides.isShareReplica) {
        _srcShare = sides.srcShare;
        _shareStatus = Utils::isShareDemote(_srcShare) ? kStatusDemoted : kStatusPromoted;
    }
    // Without this member _dstShare keeps its value, which is empty in a new object, and isValid
    // then fails.
    if (_conf.getAdditional().isObject() && _conf.getAdditional().isMember("dstshare"))
        _dstShare = sides.dstShare;
}

// The source share is the local one, so the receiving copy depends on the direction. With srcshare
// "a" and dstshare "b", an inbound replica gives "a" here and "b" from getReplicatedShare; other
// directions give the reverse.
const std::string &ShareReplica::getProtectedShare() const {
    return _conf.getDirection() == kDirectionIn ? _srcShare : _dstShare;
}

const std::string &ShareReplica::getReplicatedShare() const {
    return _conf.getDirection() == kDirectionIn ? _dstShare : _srcShare;
}

// Asks for the current state of the given share, unlike the overload without arguments, which
// reads the cached status.
bool ShareReplica::isDemote(const std::string &share) const { return Utils::isShareDemote(share); }

bool ShareReplica::isPromote(const std::string &share) const {
    return !Utils::isShareDemote(share);
}

int ShareReplica::setShare(const char *key, const std::string &name, std::string &member) {
    member = name;
    const int rc = setSnapReplicaAdditional(key, Json::Value(name));
    // The names and the status are read again after a successful store, since another source share
    // may have another status.
    if (rc == 0) loadShares();
    return rc;
}

int ShareReplica::setSrcShare(const std::string &name) {
    return setShare("srcshare", name, _srcShare);
}

int ShareReplica::setDstShare(const std::string &name) {
    return setShare("dstshare", name, _dstShare);
}

// Looks for another replica that receives into the same source share. Success with an empty
// replicaId means there is none, so callers must check both the result and the id.
int ShareReplica::findDirectIn(std::string &replicaId) {
    replicaId.clear();
    // Every record's object looks its share up: one mount table for them all.
    const KestStorage::MountTableHold mounts;
    std::vector<ReplicaConf> records;
    const int rc = ReplicaBase::ListRecords(records);
    if (rc != 0) {
        SHARE_LOG(LOG_ERR, "Failed to list replica config. err: %d, replicaID: %s", rc,
                  _conf.getID().c_str());
        return ERR::ERR_REPLICA_LIST;
    }
    for (const ReplicaConf &record : records) {
        // Without this an inbound replica would find itself and report its own share as already in
        // use.
        if (record.getID() == _conf.getID()) continue;
        const ShareReplica other(record);
        if (other._srcShare == _srcShare && other._conf.getDirection() == kDirectionIn) {
            replicaId = record.getID();
            break;
        }
    }
    return ERR::ERR_SUCCESS;
}

// Locks the local snapshots first, then asks the peer to lock its own. When the peer call fails,
// the local locks are not taken back here. An empty peerNames means that the peer is not
// contacted.
int ShareReplica::LockSyncSnap(std::vector<std::string> localNames,
                               std::vector<std::string> peerNames) {
    if (!Utils::lockSendShareSnaps(_srcShare, localNames)) return ERR::ERR_UNKNOWN;
    if (peerNames.empty()) return ERR::ERR_SUCCESS;
    KestDRCore::Response response;
    const int sent = askPeer(_conf.getDstNodeID(),
                             WebAPI::getLockSnapAPI(_conf.getID(), snapshotList(peerNames)),
                             _conf.getID(), response);
    if (sent != 0) return sent;
    if (response.isSuccess() || unknownToPeer(response)) return ERR::ERR_SUCCESS;
    SHARE_LOG(LOG_ERR, "getLockSnapsAPI failed. err: %d. replicaID: %s", response.getErrCode(),
              _conf.getID().c_str());
    return ERR::ERR_UNKNOWN;
}

// Mirrors LockSyncSnap, except that the request carries only the replica id: peerNames decides
// whether the peer is asked, not which snapshots it unlocks.
int ShareReplica::UnlockSyncSnap(std::vector<std::string> localNames,
                                 std::vector<std::string> peerNames) {
    if (!Utils::unlockSendShareSnaps(_srcShare, localNames)) return ERR::ERR_UNKNOWN;
    if (peerNames.empty()) return ERR::ERR_SUCCESS;
    KestDRCore::Response response;
    const int sent = askPeer(_conf.getDstNodeID(), WebAPI::getUnlockSnapAPI(_conf.getID()),
                             _conf.getID(), response);
    if (sent != 0) return sent;
    if (response.isSuccess() || unknownToPeer(response)) return ERR::ERR_SUCCESS;
    SHARE_LOG(LOG_ERR, "getUnlockSnapsAPI failed. err: %d. replicaID: %s", response.getErrCode(),
              _conf.getID().c_str());
    return ERR::ERR_UNKNOWN;
}

// Appends to names without clearing it, so callers that want only this listing pass an empty
// vector. The local listing is made in both cases, because the remote one sends it to the peer. An
// error leaves names as it was.
int ShareReplica::ListSnaps(std::vector<std::string> &names, bool remote) const {
    if (!isValid()) {
        SHARE_LOG(LOG_ERR, "Invalid replica conf (%s)", _conf.getID().c_str());
        return ERR::ERR_REPLICA_INVALID;
    }
    Share share;
    if (KESTShareGet(_srcShare.c_str(), share.ptr()) < 0) return ERR::ERR_SHARE_GET;
    Json::Value query(Json::objectValue);
    // Appending to the missing member creates the array.
    query["additional"].append("ruuid");
    if (!Utils::processListSnap(share.get(), query)) return ERR::ERR_SNAPSHOT_LIST;
    if (!remote) {
        appendTimes(query["snapshots"], names);
        return ERR::ERR_SUCCESS;
    }
    Json::Value params(Json::objectValue);
    if (!query["snapshots"].isNull()) params["common"] = query["snapshots"];
    // getListSnapshotAPI picks the version of the call from this value: a peer of build 7373 gets
    // version 1, one of build 7374 gets version 2.
    params["OsmarVersion"] = getRemoteOsmarVersion();
    KestDRCore::Response response;
    const int sent = askPeer(_conf.getDstNodeID(), WebAPI::getListSnapshotAPI(_dstShare, params),
                             _conf.getID(), response);
    if (sent != 0) return sent;
    if (!response.isSuccess()) {
        SHARE_LOG(LOG_ERR, "Failed to list snapshot, ret: %d, replica: %s", response.getErrCode(),
                  _conf.getID().c_str());
        return response.getErrCode();
    }
    appendTimes(response.getDataField("snapshots"), names);
    return ERR::ERR_SUCCESS;
}

bool ShareReplica::isValidSnap(const std::string snap) const {
    Share share;
    if (KESTShareGet(_srcShare.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share(%s) [0x%04X %s:%d]", _srcShare.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    char path[4096] = {};
    // A negative result is an error and is logged. Zero is no error, but the name is still
    // refused; only a positive result makes it valid.
    const int found = KESTShareSnapGetSnapPath(share.get(), snap.c_str(), path, sizeof path);
    if (found < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get snap path for share [%s] or not exist [0x%04X %s:%d]",
                  _srcShare.c_str(), SHARE_CORE_ERR);
        return false;
    }
    return found > 0;
}

// Passes for the statuses 1 and 2 and fails for -1, the value of a record that is no share
// replica.
bool ShareReplica::isValid() const {
    return _shareStatus >= 0 && !_srcShare.empty() && !_dstShare.empty();
}

bool ShareReplica::isDemote() const { return _shareStatus == kStatusDemoted; }

bool ShareReplica::isPromote() const { return _shareStatus == kStatusPromoted; }

bool ShareReplica::isMyReplica(const Json::Value &additional) const {
    return additional.isObject() && additional.isMember("srcshare");
}

// Puts the share into the demoted state and then makes sure that no other replica receives into
// it, since two senders must not feed one share. The cached status changes last, when both steps
// have succeeded.
int ShareReplica::doDemote(std::string &message) {
    if (Utils::setShareDemote(_srcShare, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to demote share %s. err : %s", _srcShare.c_str(),
                  message.c_str());
        return ERR::ERR_SHARE_DEMOTE;
    }
    std::string other;
    const int rc = findDirectIn(other);
    if (rc != 0) {
        SHARE_LOG(LOG_ERR, "Failed to findDirectionIn. ret = %d. replicaID : %s", rc,
                  _conf.getID().c_str());
        return rc;
    }
    if (!other.empty()) return ERR::ERR_SHARE_ALREADY_RECEIVING;
    _shareStatus = kStatusDemoted;
    return ERR::ERR_SUCCESS;
}

int ShareReplica::doPromote(std::string &message) {
    if (Utils::setSharePromote(_srcShare, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to promote share %s. errMsg : %s [0x%04X %s:%d]",
                  _srcShare.c_str(), message.c_str(), SHARE_CORE_ERR);
        return ERR::ERR_SHARE_PROMOTE;
    }
    // Cached here so that isPromote() is right at once, without another loadShares.
    _shareStatus = kStatusPromoted;
    return ERR::ERR_SUCCESS;
}

// Takes the sender role from the other replicas that receive into this share. Unlike findDirectIn
// it goes through all matches, but the first failure ends the loop, and records handled before it
// stay changed.
int ShareReplica::updatePromote() {
    std::vector<ReplicaConf> records;
    const int rc = ReplicaBase::ListRecords(records);
    if (rc != 0) {
        SHARE_LOG(LOG_ERR, "Failed to list replica config. err: %d, replicaID: %s", rc,
                  _conf.getID().c_str());
        return ERR::ERR_REPLICA_LIST;
    }
    for (const ReplicaConf &record : records) {
        if (record.getID() == _conf.getID()) continue;
        ShareReplica other(record);
        if (other._srcShare != _srcShare || other._conf.getDirection() != kDirectionIn) continue;
        if (other.SetRoleSender(false) != 0) {
            SHARE_LOG(LOG_ERR, "Failed to setRoleSender for replicaID = %s",
                      record.getID().c_str());
            return ERR::ERR_UNKNOWN;
        }
    }
    return ERR::ERR_SUCCESS;
}

int ShareReplica::deleteData() {
    return Utils::deleteShare(_srcShare) == 0 ? ERR::ERR_SUCCESS : ERR::ERR_SHARE_DELETE;
}

// Checks that the two sides still fit together: the peer's record must describe a share replica, a
// renamed peer share is followed, and then the status of the other side is compared with the
// cached one. A local replica has both shares on this system, so it needs no peer call.
int ShareReplica::validateReplica(const ReplicaConf &local, const ReplicaConf &peer) {
    const ShareSides peerSides = shareSidesOf(peer.getAdditional());
    if (!peerSides.isShareReplica) return ERR::ERR_REMOTE_NOT_SHARE_REPLICA;
    int otherStatus = kStatusNone;
    if (_conf.getDirection() == kDirectionLocal) {
        otherStatus = Utils::isShareDemote(_dstShare) ? kStatusDemoted : kStatusPromoted;
    } else {
        // The share was renamed on the peer: follow it.
        if (shareSidesOf(local.getAdditional()).dstShare != peerSides.srcShare) {
            // The peer's srcshare is the dstshare here. If the peer now says "b2" where the local
            // record has "b", "b2" is stored, and loadShares refreshes the names and status used
            // below.
            const int rc = setDstShare(peerSides.srcShare);
            if (rc != 0) {
                SHARE_LOG(LOG_ERR, "Failed to set dst share. ret: %d, replicaID : %s", rc,
                          _conf.getID().c_str());
                return rc;
            }
        }
        KestDRCore::Response response;
        const int sent = askPeer(_conf.getDstNodeID(), WebAPI::getGetShareStatusAPI(_conf.getID()),
                                 _conf.getID(), response);
        if (sent != 0) return sent;
        if (!response.isSuccess()) {
            // A peer without this method cannot tell its status, so the comparison is skipped and
            // the replica accepted.
            if (response.getErrCode() == kNoSuchMethod) return ERR::ERR_SUCCESS;
            SHARE_LOG(LOG_ERR, "getGetShareStatusAPI failed. err: %d. replicaID: %s",
                      response.getErrCode(), _conf.getID().c_str());
            return ERR::ERR_REMOTE_SHARE_STATUS;
        }
        const Json::Value status = response.getDataField("share_status");
        // A missing or non-integer status becomes -1 and is refused by the next test instead of
        // passing as a role.
        otherStatus = status.isInt() ? status.asInt() : kStatusNone;
        if (otherStatus < 0) {
            SHARE_LOG(LOG_ERR, "Invalid remote share status. replicaID: %s", _conf.getID().c_str());
            return ERR::ERR_REMOTE_SHARE_STATUS_INVALID;
        }
    }
    // Only two promoted sides conflict: 1 against 1 fails, while 2 against 2 passes because
    // isPromote() is false. The peer's number is compared directly, so both nodes must use the
    // same values. A destination share named "homes" is exempt.
    if (_dstShare != kHomes && isPromote() && otherStatus == _shareStatus) {
        SHARE_LOG(LOG_ERR, "Both site are promte share. replicaID: %s", _conf.getID().c_str());
        return ERR::ERR_BOTH_SIDES_PROMOTED;
    }
    return ERR::ERR_SUCCESS;
}

int ShareReplica::askRecvPreAction() {
    // A peer of build 7145 is not asked and counts as success; one of build 7146 is asked.
    if (getRemoteOsmarVersion() < kRecvActionsBuild) return ERR::ERR_SUCCESS;
    KestDRCore::Response response;
    const int sent = askPeer(_conf.getDstNodeID(), WebAPI::getPreRecvAPI(_conf.getID()),
                             _conf.getID(), response);
    if (sent != 0) return sent;
    return response.isSuccess() ? ERR::ERR_SUCCESS : response.getErrCode();
}

int ShareReplica::askRecvPostAction(const std::string &snap, const Json::Value &meta) {
    if (getRemoteOsmarVersion() < kRecvActionsBuild) return ERR::ERR_SUCCESS;
    Json::Value full;
    // The metadata is gathered before the peer is contacted, so a local failure ends here with
    // nothing sent.
    if (!Utils::getSnapMeta(_srcShare, snap, meta, full)) {
        SHARE_LOG(LOG_ERR, "Failed to get snap meta. share: %s, snap: %s, repID: %s",
                  _srcShare.c_str(), snap.c_str(), _conf.getID().c_str());
        return ERR::ERR_SNAP_META_GET;
    }
    KestDRCore::Response response;
    const int sent =
        askPeer(_conf.getDstNodeID(), WebAPI::getPostRecvAPI(_conf.getID(), snap, full),
                _conf.getID(), response);
    if (sent != 0) return sent;
    if (response.isSuccess()) return ERR::ERR_SUCCESS;
    SHARE_LOG(LOG_ERR, "getPostRecvAPI failed. err: %d, snap: %s, repID: %s", response.getErrCode(),
              snap.c_str(), _conf.getID().c_str());
    return response.getErrCode();
}

int ShareReplica::getRemoteSnapMeta(const std::string &snap, const Json::Value &meta,
                                    Json::Value &out) {
    return Utils::getSnapMeta(_srcShare, snap, meta, out) ? ERR::ERR_SUCCESS
                                                          : ERR::ERR_SNAP_META_GET;
}

int ShareReplica::getExportSnapMetaFilePath(const std::string &snap, const Json::Value &meta,
                                            std::string &path) {
    if (prepareSnapMetaDir() != ERR::ERR_SUCCESS) return ERR::ERR_UNKNOWN;
    const std::string file = snapMetaFilePath(_srcShare);
    if (!storeExportSnapMeta(file, snap, meta)) {
        SHARE_LOG(LOG_ERR, "Failed to handle snapshot meta. snap: %s, share: %s, repID: %s",
                  snap.c_str(), _srcShare.c_str(), _conf.getID().c_str());
        return ERR::ERR_UNKNOWN;
    }
    // Set only after the metadata was stored, so a failed call leaves the caller's path unchanged.
    path = file;
    return ERR::ERR_SUCCESS;
}

bool ShareReplica::storeExportSnapMeta(const std::string &path, const std::string &snap,
                                       const Json::Value &meta) {
    return storeSnapMetaSection(path, _srcShare, snap, meta);
}

int ShareReplica::getImportSnapMetaFilePath(std::string &path) {
    if (prepareSnapMetaDir() != ERR::ERR_SUCCESS) return ERR::ERR_UNKNOWN;
    // Derived from the source share alone, just as for the export, so both directions of one share
    // use the same path.
    path = snapMetaFilePath(_srcShare);
    return ERR::ERR_SUCCESS;
}

void ShareReplica::cleanMetaFile(std::string path) { cleanSnapMetaFile(path); }

int ShareReplica::importPreAction() {
    // The import would move snapshots into the writable source share of a
    // local replica and restore it, losing its data.
    if (_conf.getDirection() == kDirectionLocal) return kLocalReplica;
    return Utils::recvPreAction(_conf.getID());
}

namespace {

// Moves the imported subvolumes into the snapshot directory and gives them
// their metadata; stops at the first failure. done gets the names moved.
int moveImported(ShareReplica &replica, const std::string &replicaId, const KESTSHARE *share,
                 const std::string &shareName, const std::string &importDir,
                 const std::string &snapDir, const std::vector<std::string> &names,
                 const std::vector<Json::Value> &metas, List &done) {
    // names[i] and metas[i] belong together; importPostAction has checked that the two lists have
    // the same length.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string from = importDir + "/" + names[i];
        const std::string to = snapDir + "/" + names[i];
        // A name without a subvolume in the import directory is skipped and is no error. With "a",
        // "b" and "c" where "b" is absent, done ends up with "a" and "c".
        if (KESTBtrfsIsSubVol(from.c_str()) != 1) continue;
        // A read-only subvolume moves only as the engine places a received one.
        if (KestBtrfsReplica::placeReceivedSnapshot(from, snapDir, names[i]) != 0) {
            SHARE_LOG(LOG_ERR, "Rename [%s] to [%s] failed", from.c_str(), to.c_str());
            return ERR::ERR_UNKNOWN;
        }
        // Done after the move, as the metadata is set by share and snapshot name.
        if (!Utils::setSnapMeta(shareName, names[i], metas[i])) {
            SHARE_LOG(LOG_ERR, "Failed to apply snapshot meta for share: %s, snap: %s, repID: %s",
                      shareName.c_str(), names[i].c_str(), replicaId.c_str());
            // A snapshot that could not get its metadata is removed again. If the removal fails
            // too, that is only logged, and the caller still gets the metadata error.
            const int deleted = replica.DeleteSnap(names[i], false);
            if (deleted != 0)
                SHARE_LOG(LOG_ERR, "Failed to delete local snap: %s, err: %d , replicaID: %s",
                          names[i].c_str(), deleted, replicaId.c_str());
            return ERR::ERR_SNAP_META_SET;
        }
        // Comes after the metadata step so that a snapshot removed there is not counted. A failed
        // count is only logged, because the snapshot itself is in place.
        if (KESTShareSnapUpdateSnapCount(share, 1) < 0)
            SHARE_LOG(LOG_ERR, "Failed to increase snapcount for share [%s]", shareName.c_str());
        if (WLIBCSzListPush(done.ptr(), names[i].c_str()) < 0) return ERR::ERR_UNKNOWN;
    }
    return ERR::ERR_SUCCESS;
}

}  // namespace

int ShareReplica::importPostAction(const std::string &importDir,
                                   const std::vector<std::string> &names,
                                   const std::vector<Json::Value> &metas) {
    // Lists of different lengths are refused because moveImported indexes both with the same i.
    if (_conf.getID().empty() || importDir.empty() || names.empty() || metas.empty() ||
        names.size() != metas.size())
        return ERR::ERR_BAD_PARAMETERS;
    // The names become parts of paths, so all of them are checked before the first move; a bad
    // last name leaves nothing half imported.
    for (const std::string &name : names)
        if (!isSnapshotName(name)) return ERR::ERR_BAD_PARAMETERS;
    // Built again from the id, so the share name comes from the record and not from the names this
    // object loaded earlier.
    ShareReplica fresh(_conf.getID());
    const std::string shareName = fresh._srcShare;
    detail::List done(WLIBCSzListAlloc(1024));
    if (!done) return ERR::ERR_UNKNOWN;
    Share share;
    if (KESTShareGet(shareName.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "KESTShareGet failed. share: %s. replicaID: %s [0x%04X %s:%d]",
                  shareName.c_str(), _conf.getID().c_str(), SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    // Set up before a subvolume is moved, so a failure here leaves the import directory untouched.
    // Declared after done and share, it is also destroyed before them.
    Plugins plugins;
    if (!plugins.init()) return ERR::ERR_UNKNOWN;
    const int rc = moveImported(*this, _conf.getID(), share.get(), shareName, importDir,
                                _conf.getSrcPath(), names, metas, done);
    // The share is restored only when the whole import succeeded and something was moved. The last
    // entry of done is used, index 2 of 3, so the order of names decides which snapshot the share
    // ends up with. A failed restore is logged and does not change the result.
    if (rc == ERR::ERR_SUCCESS && done->nItem > 0) {
        const char *last = WLIBCSzListGet(done.get(), done->nItem - 1);
        if (KESTShareSnapRestoreNoReadOnlyReg(share.get(), last, 1) < 0)
            SHARE_LOG(LOG_ERR, "Failed to restore share:%s, snap: %s", shareName.c_str(), last);
    }
    // Runs after a failed import as well: the plug-ins get rc and the names that made it into
    // done. Their own failure is only logged, and the caller gets the result of the import.
    if (KESTShareSnapshotPluginAction(5, plugins.get(), share.get(), 0, done.get(), "RECEIVE", rc) <
        0)
        SHARE_LOG(LOG_ERR, "Fail to execute share snapshot plugin (POST)");
    return rc;
}

}  // namespace KestShareReplica
