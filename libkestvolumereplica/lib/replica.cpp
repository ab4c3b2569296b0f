/*
 * Implements a volume replica on top of the generic replica base, which holds the record. The
 * names and the status in the object are copies taken from the record's additional value by
 * loadVolumes, on construction by id and after a name is changed. Local snapshot work goes through
 * Utils on _srcVolume, which is the volume on this node whichever way the data flows, while
 * askPeer carries requests to the node named in the record. On export the snapshot metadata is
 * gathered into one file per volume; on import the received subvolumes are moved into place and
 * given their metadata.
 */
#include "kestvolumereplica/replica.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest_btrfs.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/utils.h"
#include "kestdrnode/sender.h"
#include "kestvolumereplica/create_info.h"
#include "kestvolumereplica/error_code.h"
#include "kestvolumereplica/utils.h"
#include "kestvolumereplica/webapiget.h"
#include "receive/snapshot_placement.h"
#include "section_file.h"
#include "state/state_dir.h"
#include "volume_log.h"

namespace KestVolumeReplica {

namespace {

const char kMetaDir[] = "/usr/local/kestbtrfsreplica";
const char kMetaSuffix[] = ".volumesnapmeta";
constexpr int kPathSize = 4096;
constexpr int kHashSize = 1024;
constexpr int kPeerLacksMethod = 103;

// Wraps the names as {"snapshots": ["S1", "S2"]}, the form the lock requests take. Starting from
// an array value makes an empty vector an empty array rather than null.
Json::Value nameList(const std::vector<std::string> &names) {
    Json::Value list(Json::arrayValue);
    for (const std::string &name : names) list.append(name);
    Json::Value object(Json::objectValue);
    object["snapshots"] = list;
    return object;
}

// The string member key of an object; "" when it is absent or no string.
std::string stringMember(const Json::Value &object, const char *key) {
    // Looking up a member by key is only valid on an object or null in JsonCpp, so other types are
    // turned away first.
    if (!object.isObject()) return "";
    const Json::Value &value = object[key];
    return value.isString() ? value.asString() : "";
}

// The metadata file of a volume, in the private state directory made when
// missing. The volume name may come from a peer's record: only "volumeN"
// becomes part of a path. 0, or 3000 / 3099.
int metaFilePath(const std::string &volume, std::string &path) {
    // The path argument is set only on success, so a caller never picks up a half-checked name.
    if (!Utils::isVolumeName(volume)) return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    if (!KestBtrfsReplica::makePrivateStateDirectory(kMetaDir)) {
        VOLUME_LOG("Failed to mkdir %s err: %m", kMetaDir);
        return VOLUME_REPLICA_ERR_UNKNOWN;
    }
    // For "volume1" this is "/usr/local/kestbtrfsreplica/volume1.volumesnapmeta", so all snapshots
    // of a volume share one file.
    const std::string file = std::string(kMetaDir) + "/" + volume + kMetaSuffix;
    // The file is read and rewritten by name: a link or anything but a
    // regular file there is refused rather than followed.
    struct stat st;
    // lstat looks at a link itself instead of its target. A failing lstat, as for a file not made
    // yet, is let through.
    if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        VOLUME_LOG("Metadata file [%s] is not a regular file", file.c_str());
        return VOLUME_REPLICA_ERR_UNKNOWN;
    }
    path = file;
    return VOLUME_REPLICA_SUCCESS;
}

}  // namespace

// No record is loaded here, so the status stays none and isValid is false.
VolumeReplica::VolumeReplica()
    : KestSnapReplica::ReplicaBase(), _volumeStatus(VOLUME_STATUS_NONE) {}

VolumeReplica::VolumeReplica(const std::string &replicaId)
    : KestSnapReplica::ReplicaBase(replicaId), _volumeStatus(VOLUME_STATUS_NONE) {
    loadVolumes();
}

VolumeReplica::~VolumeReplica() = default;

void VolumeReplica::loadVolumes() {
    const Json::Value &additional = getConf().getAdditional();
    // Everything is reset before reading, so that a reload from a record lacking a key does not
    // keep the earlier value.
    _volumeStatus = VOLUME_STATUS_NONE;
    _srcVolume.clear();
    _dstVolume.clear();
    if (!additional.isObject()) return;
    if (additional.isMember("srcvolume")) {
        // A "srcvolume" that is not a string gives an empty name, and isValid then rejects the
        // replica whatever status is set below.
        _srcVolume = stringMember(additional, "srcvolume");
        _volumeStatus =
            Utils::isVolumeDemote(_srcVolume) ? VOLUME_STATUS_DEMOTED : VOLUME_STATUS_PROMOTED;
    }
    if (additional.isMember("dstvolume")) _dstVolume = stringMember(additional, "dstvolume");
}

const std::string &VolumeReplica::getProtectedVolume() const {
    // With volume1 here and volume2 on the peer, an incoming replica yields volume1, the receiving
    // volume; for any other direction the receiver is the peer and the result is volume2.
    return getConf().getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN ? _srcVolume
                                                                              : _dstVolume;
}

const std::string &VolumeReplica::getReplicatedVolume() const {
    // The mirror of getProtectedVolume: in the same example an incoming replica yields volume2,
    // the sender's volume.
    return getConf().getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN ? _dstVolume
                                                                              : _srcVolume;
}

int VolumeReplica::setVolume(const char *key, const std::string &volume) {
    const int ret = setSnapReplicaAdditional(key, Json::Value(volume));
    // Reloading only after a successful store keeps the object in step with the record. It also
    // works out the status anew, so a promoted status set on the object by doPromote does not
    // outlast a name change.
    if (ret == 0) loadVolumes();
    return ret;
}

int VolumeReplica::setSrcVolume(const std::string &volume) {
    return setVolume("srcvolume", volume);
}

int VolumeReplica::setDstVolume(const std::string &volume) {
    return setVolume("dstvolume", volume);
}

// Success with an empty replicaId means that no other incoming replica uses this volume; the first
// match ends the search.
int VolumeReplica::findDirectIn(std::string &replicaId) {
    replicaId.clear();
    std::vector<std::string> ids;
    const int ret = List(ids);
    if (ret != 0) {
        VOLUME_LOG("Failed to list replica config. err: %d, replicaID: %s", ret,
                   getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_LIST_REPLICA;
    }
    for (const std::string &other : ids) {
        if (other == getConf().getID()) continue;
        // Loads the other replica's record by its id. Both names compared are volumes on this
        // node, so equality means that the two replicas share one local volume.
        const VolumeReplica replica(other);
        if (replica._srcVolume == _srcVolume &&
            replica.getConf().getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN) {
            replicaId = other;
            break;
        }
    }
    return VOLUME_REPLICA_SUCCESS;
}

KestDRCore::Response VolumeReplica::askPeer(const KestDRCore::Request &request) const {
    KestDRNode::NodeSender sender(getConf().getDstNodeID());
    return sender.process(request);
}

// Hooks, in the order of the base.

int VolumeReplica::changeSyncLocks(const std::vector<std::string> &local,
                                   const std::vector<std::string> &peer, bool lock) {
    // The local snapshots come first: if they cannot be changed, the peer is not asked at all.
    const bool done = lock ? Utils::lockVolumeSnaps(_srcVolume, local)
                           : Utils::unlockVolumeSnaps(_srcVolume, local);
    if (!done) return VOLUME_REPLICA_ERR_UNKNOWN;
    // With no peer snapshots to change, the request is spared and an unreachable peer does not
    // matter.
    if (peer.empty()) return VOLUME_REPLICA_SUCCESS;
    const std::string &id = getConf().getID();
    const KestDRCore::Response response =
        askPeer(lock ? WebAPI::getLockSnapAPI(id, nameList(peer))
                     : WebAPI::getUnlockSnapAPI(id, nameList(peer)));
    // Unlike a share peer, a volume peer that lacks the method has failed.
    if (!response.isSuccess()) {
        if (lock) {
            VOLUME_LOG("getLockSnapAPI failed. err: %d. replicaID: %s", response.getErrCode(),
                       id.c_str());
        } else {
            VOLUME_LOG("getUnlockSnapAPI failed. err: %d. replicaID: %s", response.getErrCode(),
                       id.c_str());
        }
        return VOLUME_REPLICA_ERR_UNKNOWN;
    }
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeReplica::LockSyncSnap(std::vector<std::string> local, std::vector<std::string> peer) {
    return changeSyncLocks(local, peer, true);
}

int VolumeReplica::UnlockSyncSnap(std::vector<std::string> local, std::vector<std::string> peer) {
    return changeSyncLocks(local, peer, false);
}

int VolumeReplica::ListSnaps(std::vector<std::string> &names, bool remote) const {
    if (!isValid()) {
        VOLUME_LOG("Invalid replica conf (%s)", getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_INVALID_REPLICA;
    }
    Json::Value list(Json::objectValue);
    // The local list is needed in both modes: it is either the answer itself or, with each
    // snapshot's "ruuid", what is sent to the peer to compare with its own. Names are appended to
    // what the caller's vector already holds.
    if (!Utils::processListSnap(_srcVolume.c_str(), list)) return VOLUME_REPLICA_ERR_LIST_SNAPSHOT;
    if (!remote) {
        for (const Json::Value &snap : list["snapshots"])
            names.push_back(snap["snap_name"].asString());
        return VOLUME_REPLICA_SUCCESS;
    }
    const KestDRCore::Response response = askPeer(WebAPI::getListSnapshotAPI(_dstVolume, list));
    if (!response.isSuccess()) {
        VOLUME_LOG("Failed to list snapshot, ret: %d, replica: %s", response.getErrCode(),
                   getConf().getID().c_str());
        // Here the peer's own code is passed on, unlike the local failures above, which have fixed
        // codes.
        return response.getErrCode();
    }
    const Json::Value common = response.getDataField("snapshots");
    // The reply comes from another node, so its shape is checked: entries that are not strings are
    // skipped, and a reply without an array adds no names.
    if (common.isArray())
        for (const Json::Value &name : common)
            if (name.isString()) names.push_back(name.asString());
    return VOLUME_REPLICA_SUCCESS;
}

bool VolumeReplica::isValidSnap(const std::string snapshot) const {
    char path[kPathSize] = {};
    const int found =
        KESTVolumeSnapGetSnapPath(_srcVolume.c_str(), snapshot.c_str(), path, sizeof path);
    // A negative result is logged, zero is a quiet "no", and only a positive result counts as an
    // existing snapshot.
    if (found < 0) {
        VOLUME_LOG("Failed to get snap path for volume [%s] or not exist[0x%04X %s:%d]",
                   _srcVolume.c_str(), VOLUME_CORE_ERR);
        return false;
    }
    return found > 0;
}

bool VolumeReplica::isValid() const {
    // Both promoted (1) and demoted (2) pass; only none (-1), the state without a "srcvolume" in
    // the record, fails the first test.
    return _volumeStatus >= 0 && !_srcVolume.empty() && !_dstVolume.empty();
}

bool VolumeReplica::isDemote() const { return _volumeStatus == VOLUME_STATUS_DEMOTED; }

bool VolumeReplica::isPromote() const { return _volumeStatus == VOLUME_STATUS_PROMOTED; }

bool VolumeReplica::isMyReplica(const Json::Value &additional) const {
    // The key tells the kinds of replica apart: a share replica's record carries "srcshare"
    // instead.
    return additional.isObject() && additional.isMember("srcvolume");
}

// Every path returns success, so a caller learns of a problem only from the message, the log or an
// unchanged status.
int VolumeReplica::doDemote(std::string &message) {
    if (Utils::setVolumeDemote(_srcVolume, message) != 0) {
        VOLUME_LOG("Failed to demote volume %s. err : %s [0x%04X %s:%d]", _srcVolume.c_str(),
                   message.c_str(), VOLUME_CORE_ERR);
        return VOLUME_REPLICA_SUCCESS;
    }
    std::string other;
    const int ret = findDirectIn(other);
    if (ret != 0) {
        VOLUME_LOG("Failed to findDirectionIn. ret = %d. replicaID : %s", ret,
                   getConf().getID().c_str());
        return VOLUME_REPLICA_SUCCESS;
    }
    // While another incoming replica still uses the same volume, the status is left as it was.
    if (other.empty()) _volumeStatus = VOLUME_STATUS_DEMOTED;
    return VOLUME_REPLICA_SUCCESS;
}

// Unlike doDemote, a failure is returned, with the status untouched. On success only this object
// changes; the record is not written here, and a later load derives the status again.
int VolumeReplica::doPromote(std::string &message) {
    if (Utils::setVolumePromote(_srcVolume, message) != 0) {
        VOLUME_LOG("Failed to promote volume %s. errMsg : %s[0x%04X %s:%d]", _srcVolume.c_str(),
                   message.c_str(), VOLUME_CORE_ERR);
        return VOLUME_REPLICA_ERR_PROMOTE_VOLUME;
    }
    _volumeStatus = VOLUME_STATUS_PROMOTED;
    return VOLUME_REPLICA_SUCCESS;
}

// Goes through the other replicas that receive into this same volume and takes the sender role
// from each, so their records follow the promotion of this one.
int VolumeReplica::updatePromote() {
    std::vector<std::string> ids;
    const int ret = List(ids);
    if (ret != 0) {
        VOLUME_LOG("Failed to list replica config. err: %d, replicaID: %s", ret,
                   getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_LIST_REPLICA;
    }
    for (const std::string &other : ids) {
        if (other == getConf().getID()) continue;
        VolumeReplica replica(other);
        // Replicas of other volumes and those not incoming are left alone.
        if (replica._srcVolume != _srcVolume ||
            replica.getConf().getDirection() != KestBtrfsReplica::REPLICA_DIRECTION_IN)
            continue;
        // A failure is logged and the loop goes on, so one bad record does not keep the rest from
        // being updated.
        if (replica.SetRoleSender(false) != 0)
            VOLUME_LOG("Failed to setRoleSender for replicaID = %s", other.c_str());
    }
    return VOLUME_REPLICA_SUCCESS;
}

// No volume is ever deleted for a replica: asked to delete its data, the
// replica reports that it could not.
int VolumeReplica::deleteData() { return VOLUME_REPLICA_ERR_DELETE_VOLUME; }

int VolumeReplica::validateReplica(const KestBtrfsReplica::ReplicaConf &,
                                   const KestBtrfsReplica::ReplicaConf &peer) {
    const Json::Value &peerAdditional = peer.getAdditional();
    // isMyReplica runs first because it makes sure that the value is an object before the key is
    // looked up.
    if (!isMyReplica(peerAdditional) || !peerAdditional["srcvolume"].isString())
        return VOLUME_REPLICA_ERR_NOT_VOLUME_REPLICA;
    const std::string peerVolume = peerAdditional["srcvolume"].asString();
    // The peer's source volume is its own local one and therefore this side's destination. If the
    // record here says volume2 and the peer's says volume3, the record here is changed to volume3
    // before the peer is asked for its status.
    if (_dstVolume != peerVolume) {
        const int ret = setDstVolume(peerVolume);
        if (ret != 0) {
            VOLUME_LOG("Failed to set dst volume. ret: %d, replicaID : %s", ret,
                       getConf().getID().c_str());
            return ret;
        }
    }
    const KestDRCore::Response response = askPeer(WebAPI::getGetVolumeStatusAPI(getConf().getID()));
    if (!response.isSuccess()) {
        // A peer without this method cannot tell its status, so it passes as valid; the lock
        // requests make no such allowance.
        if (response.getErrCode() == kPeerLacksMethod) return VOLUME_REPLICA_SUCCESS;
        VOLUME_LOG("getGetVolumeStatusAPI failed. err: %d. replicaID: %s", response.getErrCode(),
                   getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_GET_REMOTE_STATUS;
    }
    const Json::Value status = response.getDataField("volume_status");
    // The call succeeded but its field is missing or not a number, which is treated like a failed
    // call. The code in the log line is then that of a successful response.
    if (!status.isInt()) {
        VOLUME_LOG("getGetVolumeStatusAPI failed. err: %d. replicaID: %s", response.getErrCode(),
                   getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_GET_REMOTE_STATUS;
    }
    // A negative status is the "none" value of the other side: it has the replica but no volume
    // loaded for it.
    if (status.asInt() < 0) {
        VOLUME_LOG("Invalid remote volume status. replicaID: %s", getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_INVALID_REMOTE_STATUS;
    }
    // Two promoted sides are only noted in the log; validation still succeeds.
    if (isPromote() && status.asInt() == _volumeStatus)
        VOLUME_LOG("Both site are promte volume. replicaID: %s", getConf().getID().c_str());
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeReplica::askRecvPreAction() {
    const KestDRCore::Response response = askPeer(WebAPI::getPreRecvAPI(getConf().getID()));
    // The peer's code is returned unchanged, so the reason for its refusal reaches the caller.
    return response.isSuccess() ? VOLUME_REPLICA_SUCCESS : response.getErrCode();
}

int VolumeReplica::askRecvPostAction(const std::string &snapshot, const Json::Value &info) {
    Json::Value meta(Json::objectValue);
    // The metadata is read here, where the snapshot exists, with the members of info laid over its
    // attributes. If that fails the peer is not contacted.
    if (!Utils::getSnapMeta(_srcVolume, snapshot, info, meta)) {
        VOLUME_LOG("Failed to get snap meta. volume: %s, snap: %s, repID: %s", _srcVolume.c_str(),
                   snapshot.c_str(), getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_GET_SNAP_META;
    }
    const KestDRCore::Response response =
        askPeer(WebAPI::getPostRecvAPI(getConf().getID(), snapshot, meta));
    if (!response.isSuccess()) {
        VOLUME_LOG("getPostRecvAPI failed. err: %d, snap: %s, repID: %s", response.getErrCode(),
                   snapshot.c_str(), getConf().getID().c_str());
        return response.getErrCode();
    }
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeReplica::getRemoteSnapMeta(const std::string &snapshot, const Json::Value &info,
                                     Json::Value &meta) {
    return Utils::getSnapMeta(_srcVolume, snapshot, info, meta) ? VOLUME_REPLICA_SUCCESS
                                                                : VOLUME_REPLICA_ERR_GET_SNAP_META;
}

int VolumeReplica::getExportSnapMetaFilePath(const std::string &snapshot, const Json::Value &info,
                                             std::string &path) {
    std::string file;
    // The path is handed out only once the snapshot's section has been stored, so a returned path
    // always leads to a file with that section written.
    if (metaFilePath(_srcVolume, file) != 0) return VOLUME_REPLICA_ERR_UNKNOWN;
    if (!storeExportSnapMeta(file, snapshot, info)) {
        VOLUME_LOG("Failed to handle snapshot meta. snap: %s, volume: %s, repID: %s",
                   snapshot.c_str(), _srcVolume.c_str(), getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_UNKNOWN;
    }
    path = file;
    return VOLUME_REPLICA_SUCCESS;
}

// Gives the same per-volume name as the export, without checking that the file exists.
int VolumeReplica::getImportSnapMetaFilePath(std::string &path) {
    return metaFilePath(_srcVolume, path) == 0 ? VOLUME_REPLICA_SUCCESS
                                               : VOLUME_REPLICA_ERR_UNKNOWN;
}

void VolumeReplica::cleanMetaFile(std::string path) {
    struct stat st;
    // A missing file is no error, and a link or directory under that name is left in place without
    // a log line.
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (unlink(path.c_str()) != 0) {
        // unlink reports through errno, so the core library's error is set first for the log line
        // to print.
        WLIBCErrSetEx(WLIBC_ERR_SYSCALL, __FILE_NAME__, __LINE__);
        VOLUME_LOG("Failed to remove metadata file [%s][0x%04X %s:%d]", path.c_str(),
                   VOLUME_CORE_ERR);
    }
}

int VolumeReplica::importPreAction() { return Utils::recvPreAction(getConf().getID()); }

int VolumeReplica::importPostAction(const std::string &importDir,
                                    const std::vector<std::string> &names,
                                    const std::vector<Json::Value> &metas) {
    // names[i] and metas[i] belong together, so lists of different length are refused before
    // anything is moved.
    if (getConf().getID().empty() || importDir.empty() || names.empty() ||
        metas.size() != names.size())
        return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    // The record is read again, so the volume and the target directory come from what is stored
    // now and not from this object's copies.
    const VolumeReplica fresh(getConf().getID());
    const std::string &volume = fresh._srcVolume;
    const std::string &destination = fresh.getConf().getSrcPath();
    // Entries that do not qualify are skipped rather than failing the import, so success does not
    // mean that every name was placed. An error ends the loop, and the snapshots placed before it
    // stay.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        // Names come from the import file: only one path component is an entry.
        if (!KestBtrfsReplica::Utils::isPathComponent(name)) continue;
        const std::string from = importDir + "/" + name;
        // Only a btrfs subvolume (result 1) can be a received snapshot; a path of 4096 bytes or
        // more is skipped before the check.
        if (from.size() >= kPathSize || KESTBtrfsIsSubVol(from.c_str()) != 1) continue;
        // The engine's placement: read-only again afterwards, received UUID kept.
        if (KestBtrfsReplica::placeReceivedSnapshot(from, destination, name) != 0) {
            WLIBCErrSetEx(WLIBC_ERR_RENAME, __FILE_NAME__, __LINE__);
            VOLUME_LOG("Rename [%s] to [%s] failed[0x%04X %s:%d]", from.c_str(),
                       (destination + "/" + name).c_str(), VOLUME_CORE_ERR);
            return VOLUME_REPLICA_ERR_UNKNOWN;
        }
        if (!Utils::setSnapMeta(volume, name, metas[i])) {
            VOLUME_LOG("Failed to apply snapshot meta for volume: %s, snap: %s, repID: %s",
                       volume.c_str(), name.c_str(), getConf().getID().c_str());
            // The snapshot is already in place, so it is removed again rather than kept without
            // its metadata. If the removal fails too, that is only logged and the metadata error
            // is still the one returned.
            const int ret = DeleteSnap(name, false);
            if (ret != 0)
                VOLUME_LOG("Failed to delete local snap: %s, err: %d , replicaID: %s", name.c_str(),
                           ret, getConf().getID().c_str());
            return VOLUME_REPLICA_ERR_SET_SNAP_META;
        }
    }
    return VOLUME_REPLICA_SUCCESS;
}

bool VolumeReplica::storeExportSnapMeta(const std::string &path, const std::string &snapshot,
                                        const Json::Value &meta) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(kHashSize);
    if (hash == nullptr) {
        VOLUME_LOG("WLIBCSzHashAlloc failed[0x%04X %s:%d]", VOLUME_CORE_ERR);
        return false;
    }
    bool ok = false;
    // The order decides who wins: the snapshot's attributes are loaded first and jsonToHash then
    // writes meta over them. An attribute "desc" of "a" with "b" in meta is exported as "b". The
    // address is passed because these calls may move the hash.
    if (KESTVolumeSnapAttrList(_srcVolume.c_str(), snapshot.c_str(), &hash) != 0) {
        VOLUME_LOG("Failed to list volume (%s) snapshot(%s) metadata", _srcVolume.c_str(),
                   snapshot.c_str());
    } else if (!Utils::jsonToHash(meta, &hash)) {
        VOLUME_LOG("Failed to convert json to hash");
    } else if (WLIBCFileAddSection(path.c_str(), snapshot.c_str(), hash, 0) <= 0) {
        VOLUME_LOG("Failed to add volume (%s) snapshot (%s) sync snap meta [0x%04X %s:%d]",
                   _srcVolume.c_str(), snapshot.c_str(), VOLUME_CORE_ERR);
    } else {
        ok = true;
    }
    // Every branch above ends here, so the hash, wherever it has been moved to, is freed once on
    // success and on failure.
    WLIBCSzHashFree(hash);
    return ok;
}

// Operations.

int VolumeReplica::Create(const std::string &srcVolume, const std::string &dstVolume,
                          const std::string &dstNodeId, std::string &replicaId) {
    // Empty arguments get their own code here; any failure inside the base's creation comes back
    // as the one create error, with the cause only in the log.
    if (srcVolume.empty() || dstVolume.empty() || dstNodeId.empty())
        return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    VolumeCreateInfo info;
    info.init(srcVolume, dstVolume, dstNodeId);
    // The base runs the steps of info and fills replicaId, which is why init must have been called
    // before.
    const int ret = KestSnapReplica::ReplicaBase::Create(info, replicaId, false);
    if (ret != 0) {
        VOLUME_LOG("Failed to create dr replica. srcVolume: %s, err: %d", srcVolume.c_str(), ret);
        return VOLUME_REPLICA_ERR_CREATE_REPLICA;
    }
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeReplica::Send(const std::string &host, const unsigned &port, const std::string &snapshot,
                        const Json::Value &meta, const std::vector<std::string> &options) {
    const int ret = KestSnapReplica::ReplicaBase::Send(host, port, snapshot, meta, options);
    // Two codes of the base are translated to this library's own; any other result, 0 included, is
    // returned as it came.
    if (ret == KestSnapReplica::ERR::ERR_SNAP_INVALID) return VOLUME_REPLICA_ERR_INVALID_SNAPSHOT;
    if (ret == KestSnapReplica::ERR::ERR_REMOTE_HAS_SNAP)
        return VOLUME_REPLICA_ERR_REMOTE_HAS_SNAPSHOT;
    return ret;
}

int VolumeReplica::StopSync() {
    const int ret = Stop();
    // Only "not syncing" is translated, so that a caller can tell an idle replica from a stop that
    // failed.
    return ret == KestBtrfsReplica::ERR::ERR_REPLICA_NOT_SYNCING ? VOLUME_REPLICA_ERR_NOT_SYNCING
                                                                 : ret;
}

int VolumeReplica::GetSyncProgress(VolumeReplicaSyncState &state, uint64_t &synced, uint64_t &total,
                                   int &error) {
    KestSnapReplica::SnapReplicaSyncState raw = KestSnapReplica::SYNC_STATE_STANDBY;
    const int ret = KestSnapReplica::ReplicaBase::GetSyncProgress(raw, synced, total, error);
    // On this path state is not assigned, so a caller must check the result before using it.
    if (ret != 0) {
        VOLUME_LOG("Failed to GetProgress. err: %d, replicaID: %s", ret, getConf().getID().c_str());
        return VOLUME_REPLICA_ERR_GET_PROGRESS;
    }
    // Zero means no error and is kept out of the mapping.
    if (error != 0) error = ErrCodeMap(error);
    // The base's numbers differ from the ones reported here: its 5 becomes FINISHED, which is 4.
    // The cast to int lets the default branch take in values without a case, such as 2 and 4.
    switch (static_cast<int>(raw)) {
        case 0:
            state = VOLUME_REPLICA_SYNC_STANDBY;
            break;
        case 1:
            state = VOLUME_REPLICA_SYNC_IN_PROCESS;
            break;
        case 3:
            state = VOLUME_REPLICA_SYNC_STOPPED;
            break;
        case 5:
            state = VOLUME_REPLICA_SYNC_FINISHED;
            break;
        default:
            state = VOLUME_REPLICA_SYNC_FAILED;
            break;  // failed, paused, or unknown
    }
    return VOLUME_REPLICA_SUCCESS;
}

}  // namespace KestVolumeReplica
