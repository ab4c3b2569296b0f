// The snapshots of one replica: listing on either side, the common ones, the
// base of an incremental transfer, names checked into paths, deletion.
#include <sys/stat.h>
#include <syslog.h>

#include "kest_btrfs.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/utils.h"
#include "replica/peer_call.h"
#include "replica/replica_decisions.h"
#include "state/engine_log.h"
#include "store/webapi.h"

namespace KestBtrfsReplica {

using namespace ERR;

namespace {

// Does no checking of its own: each caller here has first passed the name through isPathComponent
// or isValidSnap, and a new caller must do the same.
std::string snapPathOf(const ReplicaConf &conf, const std::string &name) {
    return conf.getSrcPath() + "/" + name;
}

}  // namespace

// Appends to snapshots without clearing it. With remote set the result is not the peer's whole
// list but its match with the local one: if the peer holds a and b and this side holds b and c,
// only b is added.
int SnapReplica::ListSnaps(std::vector<std::string> &snapshots, bool remote) const {
    const std::string &id = _conf.getID();
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "local config is invalid, replicaID: (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    // Read in both modes: it is the answer for a local listing and one half of the comparison for
    // a remote one, so a local failure ends a remote listing before the peer is called.
    Json::Value local;
    if (!Utils::processListSnap(_conf.getSrcPath(), local)) {
        ENGINE_LOG(LOG_ERR, "Failed to process list snapshot");
        return ERR_UNKNOWN;
    }
    if (!remote) {
        for (const Json::Value &name : local["snapshots"])
            if (name.isString()) snapshots.push_back(name.asString());
        return ERR_SUCCESS;
    }
    if (isRemoteShareReplica() == 0) return ERR_REMOTE_NOT_SUPPORT_WEBAPI;
    PeerCall call =
        callNode(_conf.getDstNodeID(), WebAPI::getListSnapshotAPI(id), id.c_str(), LOG_ERR);
    // Two failures are kept apart: a call that did not get through returns the code of the
    // PeerCall, while a refusal by the peer returns the peer's own code.
    if (!call.delivered()) return call.failureCode();
    if (!call.response.isSuccess()) {
        const int code = call.response.getErrCode();
        ENGINE_LOG(LOG_ERR, "Failed to list remote snapshot err = %d", ERR_UNKNOWN);
        return code;
    }
    // A peer without the directory answers null: it holds nothing.
    for (const std::string &name :
         ReplicaDecisions::commonSnapshots(call.response.getData(), local))
        snapshots.push_back(name);
    return ERR_SUCCESS;
}

bool SnapReplica::isValidSnap(const std::string snapshot) const {
    // One name directly inside the source path, never a link out of it.
    if (!Utils::isPathComponent(snapshot)) return false;
    const std::string path = snapPathOf(_conf, snapshot);
    struct stat st;
    // lstat does not follow a link, so a symlink to a real subvolume is seen as a link, fails
    // S_ISDIR and is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return Utils::isBtrfsSubvol(path);
}

// Asks the peer afresh on each call. False covers both a snapshot that is not common and a listing
// that failed; the failure itself shows only in the log.
bool SnapReplica::isRemoteHasSnap(const std::string &snapshot) {
    std::vector<std::string> common;
    const int ret = ListSnaps(common, true);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to list remote snaps, err: %d, replicaID: %s", ret,
                   _conf.getID().c_str());
        return false;
    }
    return Utils::hasMember(common, snapshot);
}

// Yields names, not paths; getAndValidateSnapPath turns them into paths later. When the listing
// fails, parent and clones stay as the caller passed them.
int SnapReplica::FindParentAndCloneSrcSnap(std::string &parent,
                                           std::vector<std::string> &clones) const {
    std::vector<std::string> common;
    const int ret = ListSnaps(common, true);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to List remote snaps. replicaID: (%s)", _conf.getID().c_str());
        return ret;
    }
    ReplicaDecisions::chooseParentAndClones(common, parent, clones);
    return ERR_SUCCESS;
}

// Rewrites names into full paths in place and collects the bare names for locking. With source
// path /v/share, snapshot s2 and parent s1, snapshots becomes /v/share/s2, parent /v/share/s1,
// allNames s2 and s1, baseNames s1. A failure midway leaves earlier entries already rewritten, so
// callers pass copies.
int SnapReplica::getAndValidateSnapPath(std::vector<std::string> &snapshots, std::string &parent,
                                        std::vector<std::string> &clones,
                                        std::vector<std::string> &allNames,
                                        std::vector<std::string> &baseNames) {
    for (std::string &snapshot : snapshots) {
        if (!isValidSnap(snapshot)) return ERR_SNAP_PATH_INVALID;
        // Only the snapshots to be sent must be absent from the peer. Parent and clones are the
        // base of the transfer and skip this check.
        if (isRemoteHasSnap(snapshot)) {
            ENGINE_LOG(LOG_ERR, "Remote has snap:(%s), replicaID:(%s)", snapshot.c_str(),
                       _conf.getID().c_str());
            return ERR_SNAPSHOT_REMOTE_EXIST;
        }
        // The bare name has to be saved before the next line overwrites it with its path.
        allNames.push_back(snapshot);
        snapshot = snapPathOf(_conf, snapshot);
    }
    // An empty parent is valid and adds nothing to either name list.
    if (!parent.empty()) {
        if (!isValidSnap(parent)) return ERR_SNAP_PATH_INVALID;
        allNames.push_back(parent);
        baseNames.push_back(parent);
        parent = snapPathOf(_conf, parent);
    }
    for (std::string &clone : clones) {
        if (!isValidSnap(clone)) return ERR_SNAP_PATH_INVALID;
        allNames.push_back(clone);
        baseNames.push_back(clone);
        clone = snapPathOf(_conf, clone);
    }
    return ERR_SUCCESS;
}

int SnapReplica::DeleteSnap(const std::string &snapshot, bool remote) {
    const std::string &id = _conf.getID();
    if (snapshot.empty()) return ERR_BAD_PARAMETERS;
    if (remote) {
        PeerCall call = callNode(_conf.getDstNodeID(), WebAPI::getDeleteSubvolAPI(id, snapshot),
                                 id.c_str(), LOG_ERR);
        if (!call.delivered()) return ERR_UNKNOWN;
        if (!call.response.isSuccess()) {
            const int code = call.response.getErrCode();
            ENGINE_LOG(LOG_ERR, "Snap Replication (%s) failed to deleteRemoteSnap, errno(%d)",
                       id.c_str(), code);
            return code;
        }
        return ERR_SUCCESS;
    }
    if (!isValidSnap(snapshot)) return ERR_SNAPSHOT_INVALID;
    const std::string path = snapPathOf(_conf, snapshot);
    // The delete runs only when the first call answers exactly 1, and only a negative result of
    // the delete counts as an error.
    if (KESTBtrfsIsSubVol(path.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0) {
        // ENGINE_CORE_ERR supplies the last three values of the format, the hex code, the string
        // and the number in brackets.
        ENGINE_LOG(LOG_ERR, "Failed to delete subvol: %s, replicaID: %s[0x%04X %s:%d]",
                   path.c_str(), id.c_str(), ENGINE_CORE_ERR);
        return ERR_SNAPSHOT_DELETE;
    }
    return ERR_SUCCESS;
}

}  // namespace KestBtrfsReplica
