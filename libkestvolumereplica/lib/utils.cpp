/*
 * Works on volume snapshots through the core library: listing them, reading and writing their
 * metadata, counting locks on them, and guarding a transfer on the receiving side. Metadata
 * travels between JSON and the core library's string hash, with jsonToHash and hashToJson as the
 * two directions. A receive calls recvPreAction before data arrives and recvPostAction once the
 * snapshots exist, and the latter stores their metadata through setSnapMeta. Both find the volume
 * from the replica's record, not from an argument. Failures are returned as false or an error code
 * instead of being thrown by this code.
 */
#include "kestvolumereplica/utils.h"

#include <unistd.h>

#include <regex>

#include "core_holders.h"
#include "json_ext.h"
#include "kest_snapshot.h"
#include "kest_volume.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/utils.h"
#include "kestvolumereplica/error_code.h"
#include "kestvolumereplica/replica.h"
#include "volume_log.h"

namespace KestVolumeReplica {

// Locks are counted under this owner, so increment and decrement must pass the same string or an
// unlock would not match its lock.
const char *const Utils::kLockOwner = "volume_replica";

namespace {

constexpr int kListSize = 1024;
constexpr int kHashSize = 1024;
constexpr int kPathSize = 4096;

// The text a metadata value is stored as.
std::string valueText(const Json::Value &value) {
    // Strings are stored without JSON quotes, so "x" becomes x. Objects and arrays are kept as
    // JSON text, null becomes an empty value, the number 7 becomes 7 and true becomes true.
    if (value.isString()) return value.asString();
    if (value.isObject() || value.isArray()) return JsonExt::toString(value);
    if (value.isNull()) return "";
    return value.asString();  // numbers and bools convert without throwing
}

// Changes the lock count of each name by one (up or down); on a failure the
// names changed so far are changed back and false is returned.
bool changeLocks(const std::string &volume, const std::vector<std::string> &snapshots, bool lock) {
    // An empty list succeeds without touching a lock, which is also what ends the undo when the
    // very first name fails.
    for (size_t i = 0; i < snapshots.size(); ++i) {
        const char *snap = snapshots[i].c_str();
        const int ret =
            lock ? KESTVolumeSnapSysLockIncrement(volume.c_str(), snap, Utils::kLockOwner)
                 : KESTVolumeSnapSysLockDecrement(volume.c_str(), snap, Utils::kLockOwner);
        if (ret >= 0) continue;
        if (lock) {
            VOLUME_LOG("Failed to lock snap: %s, volume=%s[0x%04X %s:%d]", snap, volume.c_str(),
                       VOLUME_CORE_ERR);
        } else {
            VOLUME_LOG("Failed to unlock snap: %s, volume=%s[0x%04X %s:%d]", snap, volume.c_str(),
                       VOLUME_CORE_ERR);
        }
        // Holds just the names before the failing one: if S3 fails in {S1, S2, S3}, i is 2 and S1
        // and S2 are changed back. The undo runs this function again in the opposite direction,
        // and it must end because each nested list is shorter than the one before. Even a
        // successful undo returns false to the caller.
        const std::vector<std::string> done(snapshots.begin(), snapshots.begin() + i);
        const bool undone =
            lock ? Utils::unlockVolumeSnaps(volume, done) : Utils::lockVolumeSnaps(volume, done);
        if (!undone) VOLUME_LOG("Failed to unlock snaps");
        return false;
    }
    return true;
}

}  // namespace

bool Utils::isVolumeName(const std::string &name) {
    // The regex is compiled once, on first use. regex_match must cover the whole string, so
    // "volume1/x" fails although it starts correctly, and so does a name with ten digits.
    static const std::regex volume("volume[0-9]{1,9}");
    return std::regex_match(name, volume);
}

bool Utils::processListSnap(const char *volume, Json::Value &out) {
    CoreList list(kListSize);
    if (list.get() == nullptr) {
        VOLUME_LOG("Failed to alloc list");
        return false;
    }
    // The null test comes first, so the core library is never handed a null volume, and the log
    // line prints an empty name in its place.
    if (volume == nullptr || KESTVolumeSnapList(volume, list.address()) < 0) {
        VOLUME_LOG("Failed to list volume(%s) snapshots [0x%04X %s:%d]",
                   volume == nullptr ? "" : volume, VOLUME_CORE_ERR);
        return false;
    }
    for (int i = 0; i < list.get()->nItem; ++i) {
        const char *name = WLIBCSzListGet(list.get(), i);
        char ruuid[1024] = {};
        // A snapshot whose "ruuid" cannot be read is left out of the result, but the listing goes
        // on and still returns true. A caller can't tell from the return value that an entry was
        // dropped.
        if (KESTVolumeSnapAttrGet(volume, name, "ruuid", ruuid, sizeof ruuid) < 0) {
            VOLUME_LOG("Failed to get the snapshot(%s) attributes from volume(%s)", name, volume);
            continue;
        }
        Json::Value snap(Json::objectValue);
        snap["snap_name"] = name;
        snap["ruuid"] = ruuid;
        // The array appears with the first append: when no snapshot is added, out gets no
        // "snapshots" key. Entries already in out are kept, and out must be null or an object for
        // the key lookup to work.
        out["snapshots"].append(snap);
    }
    return true;
}

bool Utils::hashToJson(WLIBSZHASH *hash, Json::Value &out) {
    return KestBtrfsReplica::Utils::hashToJson(hash, out);
}

bool Utils::jsonToHash(const Json::Value &json, WLIBSZHASH **hash) {
    // Null means there is no metadata to add, so the hash stays as it was and the call succeeds.
    // An array or a plain value such as [1] is refused before anything is set.
    if (json.isNull()) return true;
    if (!json.isObject()) return false;
    for (const std::string &key : json.getMemberNames()) {
        // Keys set before a failure stay in the hash, so a caller that gets false should drop the
        // hash, as getSnapMeta and setSnapMeta do.
        if (WLIBCSzHashSetValue(hash, key.c_str(), valueText(json[key]).c_str()) < 0) {
            VOLUME_LOG("Failed to set hash value [0x%04X %s:%d]", VOLUME_CORE_ERR);
            return false;
        }
    }
    return true;
}

bool Utils::getSnapDirPath(const std::string &volume, std::string &path) {
    if (volume.empty()) return false;
    char buf[kPathSize] = {};
    if (KESTVolumeSnapGetOrCreateSnapDir(volume.c_str(), buf, sizeof buf, 0) < 0) {
        VOLUME_LOG("Failed to get snap dir path for volume[%s][0x%04X %s:%d]", volume.c_str(),
                   VOLUME_CORE_ERR);
        return false;
    }
    // Assigned only on success; after a failure the caller's string keeps its old value.
    path = buf;
    return true;
}

// Decided from the name alone, without asking the volume for any state.
bool Utils::isVolumeDemote(const std::string &volume) { return !volume.empty(); }

int Utils::setVolumeDemote(const std::string &volume, std::string &) {
    return volume.empty() ? -1 : 0;
}

int Utils::setVolumePromote(const std::string &volume, std::string &) {
    return volume.empty() ? -1 : 0;
}

// Removes no data and reports success, so the failure path of CreateRemoteVolume returns the code
// of the step that failed.
int Utils::deleteVolume(std::string) { return 0; }

bool Utils::getSnapMeta(const std::string &volume, const std::string &snapshot,
                        const Json::Value &extra, Json::Value &out) {
    CoreHash hash(kHashSize);
    if (hash.get() == nullptr) {
        VOLUME_LOG("Failed to WLIBCSzHashAlloc()[0x%04X %s:%d]", VOLUME_CORE_ERR);
        return false;
    }
    // A positive result counts as a failure here too, unlike the calls in this file that are
    // tested with < 0.
    if (KESTVolumeSnapAttrList(volume.c_str(), snapshot.c_str(), hash.address()) != 0) {
        VOLUME_LOG("Failed to list volume (%s) snapshot(%s) metadata", volume.c_str(),
                   snapshot.c_str());
        return false;
    }
    // The extra values go in after the snapshot's own attributes have been listed, and both are
    // then written to out together.
    if (!jsonToHash(extra, hash.address())) {
        VOLUME_LOG("Failed to convert extraMeta to hash. volume: %s, snap: %s", volume.c_str(),
                   snapshot.c_str());
        return false;
    }
    return hashToJson(hash.get(), out);
}

bool Utils::setSnapMeta(const std::string &volume, const std::string &snapshot,
                        const Json::Value &meta) {
    // Two hashes keep the sources apart: info takes whatever the subvolume reports, while hash
    // holds only what will be stored. Of info, just "snap_size" is carried over.
    CoreHash hash(kHashSize), info(kHashSize);
    if (hash.get() == nullptr || info.get() == nullptr) {
        VOLUME_LOG("Failed to WLIBCSzHashAlloc()[0x%04X %s:%d]", VOLUME_CORE_ERR);
        return false;
    }
    char path[kPathSize] = {};
    const int found =
        KESTVolumeSnapGetSnapPath(volume.c_str(), snapshot.c_str(), path, sizeof path);
    // Only a result of exactly 1 means the path was found; 0 is a failure as much as a negative
    // value.
    if (found != 1) {
        VOLUME_LOG("Failed to get snap path for volume: %s, snap: %s, ret: %d [0x%04X %s:%d]",
                   volume.c_str(), snapshot.c_str(), found, VOLUME_CORE_ERR);
        return false;
    }
    // Pending writes are flushed before the subvolume info is read, so the reading comes after the
    // data just received has been written out. sync() covers every mounted file system, so it can
    // take long on a busy unit.
    sync();
    if (KESTSnapFillSubvolInfoWithPath(path, info.address()) < 0) {
        VOLUME_LOG("Failed to get snapshot [%s] info from subvol.[0x%04X %s:%d]", path,
                   VOLUME_CORE_ERR);
        return false;
    }
    const char *size = WLIBCSzHashGetValue(info.get(), "snap_size");
    // A missing size is no error: the metadata is then stored without one from this step.
    if (size != nullptr && WLIBCSzHashSetValue(hash.address(), "snap_size", size) < 0) {
        VOLUME_LOG("Failed to set volume(%s) snapshot(%s) key(%s) value(%s)", volume.c_str(),
                   snapshot.c_str(), "snap_size", size);
        return false;
    }
    if (!jsonToHash(meta, hash.address())) {
        VOLUME_LOG("Failed to convert extraMeta to hash. volume: %s, snap: %s", volume.c_str(),
                   snapshot.c_str());
        return false;
    }
    // Runs on the filled hash and before the section is added, so whatever it changes there is
    // part of what gets stored.
    if (KESTVolumeSnapDefaultAttr(hash.address()) < 0) {
        VOLUME_LOG("SnapDefaultAttr failed [0x%04X %s:%d]", VOLUME_CORE_ERR);
        return false;
    }
    if (KESTVolumeSnapMetaSectionAdd(volume.c_str(), snapshot.c_str(), hash.get()) < 0) {
        VOLUME_LOG("Failed to add metadata for volume [%s], snapshot [%s] [0x%04X %s:%d]",
                   volume.c_str(), snapshot.c_str(), VOLUME_CORE_ERR);
        return false;
    }
    return true;
}

int Utils::CreateRemoteVolume(const std::string &volume, const Json::Value &, std::string &path) {
    // The name comes from a peer: nothing but "volumeN" may become a path.
    if (!isVolumeName(volume)) return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    // The name has passed the check above by now, so the path tested is of the form "/volume1".
    if (KESTGetFSType(("/" + volume).c_str(), 0) != FSTYPE_BTRFS)
        return VOLUME_REPLICA_ERR_NOT_SUPPORT_SNAPSHOT;
    int result = VOLUME_REPLICA_SUCCESS;
    std::string message;
    char dir[kPathSize] = {};
    if (setVolumeDemote(volume, message) != 0) {
        VOLUME_LOG("Failed to demote volume %s. err : %s [0x%04X %s:%d]", volume.c_str(),
                   message.c_str(), VOLUME_CORE_ERR);
        result = VOLUME_REPLICA_ERR_DEMOTE_VOLUME;
    } else if (KESTVolumeSnapGetOrCreateSnapDir(volume.c_str(), dir, sizeof dir, 1) < 0) {
        VOLUME_LOG("Failed to get snap dir path for volume[%s][0x%04X %s:%d]", volume.c_str(),
                   VOLUME_CORE_ERR);
        result = VOLUME_REPLICA_ERR_SNAP_DIR;
    } else {
        path = dir;
        return VOLUME_REPLICA_SUCCESS;
    }
    // Reached only when demoting or getting the snapshot directory failed. The code of that step
    // is returned unless deleting fails as well, in which case the delete error replaces it. path
    // is left unset on this way out.
    if (deleteVolume(volume) != 0) {
        VOLUME_LOG("Failed to delete volume (%s) [0x%04X %s:%d]", volume.c_str(), VOLUME_CORE_ERR);
        result = VOLUME_REPLICA_ERR_DELETE_VOLUME;
    }
    return result;
}

bool Utils::lockVolumeSnaps(const std::string &volume, std::vector<std::string> snapshots) {
    return changeLocks(volume, snapshots, true);
}

bool Utils::unlockVolumeSnaps(const std::string &volume, std::vector<std::string> snapshots) {
    return changeLocks(volume, snapshots, false);
}

int Utils::recvPreAction(const std::string &replicaId) {
    const VolumeReplica replica(replicaId);
    if (KESTVolumeSnapCheckReachMaxSnapshot(replica.getSrcVolume().c_str()) < 0) {
        VOLUME_LOG("Volume %s snapshot is full. replicaID: %s.", replica.getSrcVolume().c_str(),
                   replicaId.c_str());
        return VOLUME_REPLICA_ERR_SNAPSHOT_FULL;
    }
    return VOLUME_REPLICA_SUCCESS;
}

int Utils::recvPostAction(const std::string &replicaId, const std::vector<std::string> &snapshots,
                          const std::vector<Json::Value> &metas) {
    const VolumeReplica replica(replicaId);
    const std::string &volume = replica.getSrcVolume();
    // Names and metadata are paired by index, so the lists must have equal length: {S1} with no
    // metadata is refused before anything is written.
    if (replicaId.empty() || snapshots.empty() || metas.size() != snapshots.size())
        return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    for (size_t i = 0; i < snapshots.size(); ++i) {
        // Each snapshot is checked just before its metadata is stored. When a later one fails, the
        // earlier ones keep the metadata they already got.
        if (!replica.isValidSnap(snapshots[i])) return VOLUME_REPLICA_ERR_INVALID_SNAPSHOT;
        if (!setSnapMeta(volume, snapshots[i], metas[i])) {
            VOLUME_LOG("Failed to apply snapshot meta for volume: %s, snap: %s, repID: %s",
                       volume.c_str(), snapshots[i].c_str(), replicaId.c_str());
            return VOLUME_REPLICA_ERR_SET_SNAP_META;
        }
    }
    return VOLUME_REPLICA_SUCCESS;
}

}  // namespace KestVolumeReplica
