// The receiving side's steps around a receive (before and after the stream)
// and the peer's receive locks asked from the sending side.
#include "handles.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "kestsharereplica/webapiget.h"
#include "peer_call.h"
#include "share_log.h"
#include "share_names.h"
#include "share_sides.h"

namespace KestShareReplica {

namespace {

using namespace detail;
using KestBtrfsReplica::ReplicaConf;

const int kActionPre = 4;
const int kActionPost = 5;
const char kReceive[] = "RECEIVE";

// The record of replicaId; an unknown id leaves it empty.
ReplicaConf recordOf(const std::string &replicaId) {
    ReplicaConf conf;
    if (!replicaId.empty()) ReplicaConf::Get(replicaId, conf);
    return conf;
}

bool openShare(const std::string &name, const std::string &replicaId, Share &share) {
    if (KESTShareGet(name.c_str(), share.ptr()) >= 0) return true;
    SHARE_LOG(LOG_ERR, "KESTShareGet failed. share: %s. replicaID: %s [0x%04X %s:%d]", name.c_str(),
              replicaId.c_str(), SHARE_CORE_ERR);
    return false;
}

// Applies the metadata of every name to the receiving share, in order; stops
// at the first failure. done gets the names finished.
int applyReceived(const Share &share, const std::string &shareName, const std::string &replicaId,
                  const std::vector<std::string> &names, const std::vector<Json::Value> &metas,
                  List &done) {
    // metas is read at the same index as names, so both must have the same length; recvPostAction
    // checks that. For names a, b, c with the metadata of b failing, done holds only a and c is
    // never tried.
    for (size_t i = 0; i < names.size(); ++i) {
        char path[4096] = {};
        if (KESTShareSnapGetSnapPath(share.get(), names[i].c_str(), path, sizeof path) != 1)
            return ERR::ERR_SNAPSHOT_NOT_EXIST;
        if (!Utils::setSnapMeta(shareName, names[i], metas[i])) {
            SHARE_LOG(LOG_ERR, "Failed to apply snapshot meta for share: %s, snap: %s, repID: %s",
                      shareName.c_str(), names[i].c_str(), replicaId.c_str());
            return ERR::ERR_SNAP_META_SET;
        }
        // A count that could not be raised is logged and the receive carries on, since the
        // snapshot and its metadata are already in place.
        if (KESTShareSnapUpdateSnapCount(share.get(), 1) < 0)
            SHARE_LOG(LOG_ERR, "Failed to increase snapcount for share [%s] [0x%04X %s:%d]",
                      shareName.c_str(), SHARE_CORE_ERR);
        // Added last, so a name in done has its metadata applied.
        if (WLIBCSzListPush(done.ptr(), names[i].c_str()) < 0) return ERR::ERR_UNKNOWN;
    }
    return ERR::ERR_SUCCESS;
}

}  // namespace

// Runs before the stream: opens the receiving share, lets the snapshot plugins prepare for a
// receive, and then checks the snapshot limit. A result other than success tells the caller not to
// start the receive.
int Utils::recvPreAction(const std::string &replicaId) {
    const ReplicaConf conf = recordOf(replicaId);
    const ShareSides sides = shareSidesOf(conf.getAdditional());
    Share share;
    if (!openShare(sides.srcShare, replicaId, share)) return ERR::ERR_SHARE_GET;
    Plugins plugins;
    if (!plugins.init()) {
        SHARE_LOG(LOG_ERR, "Fail to Init share snapshot plugin [0x%04X %s:%d]", SHARE_CORE_ERR);
        return ERR::ERR_UNKNOWN;
    }
    // No snapshot list goes along yet, hence the nullptr; the POST call passes the names that were
    // finished.
    if (KESTShareSnapshotPluginAction(kActionPre, plugins.get(), share.get(), 0, nullptr, kReceive,
                                      0) < 0) {
        SHARE_LOG(LOG_ERR, "Fail to execute share snapshot plugin (PRE), share: %s",
                  sides.srcShare.c_str());
        return ERR::ERR_UNKNOWN;
    }
    if (KESTShareSnapCheckReachMaxSnapshot(share.get()) < 0) return ERR::ERR_SHARE_SNAP_LIMIT;
    return ERR::ERR_SUCCESS;
}

// Runs after the stream. It applies the metadata of the received snapshots, restores the share to
// the newest one if all went well, and tells the plugins the result either way.
int Utils::recvPostAction(const std::string &replicaId, const std::vector<std::string> &names,
                          const std::vector<Json::Value> &metas) {
    const ReplicaConf conf = recordOf(replicaId);
    const ShareSides sides = shareSidesOf(conf.getAdditional());
    // Equal lengths keep the index into metas within bounds, and at least one name is needed for
    // names.back() and the last entry of done.
    if (replicaId.empty() || names.empty() || metas.empty() || metas.size() != names.size())
        return ERR::ERR_BAD_PARAMETERS;
    // All names are checked before the share is opened, so one bad name refuses the whole call
    // with nothing applied.
    for (const std::string &name : names)
        if (!isSnapshotName(name)) return ERR::ERR_BAD_PARAMETERS;
    // Only the receiving side may follow a received snapshot: on a sending
    // side the restore would throw the share's live data away.
    const int direction = conf.getDirection();
    if (direction != KestBtrfsReplica::REPLICA_DIRECTION_IN &&
        direction != KestBtrfsReplica::REPLICA_DIRECTION_LOCAL) {
        SHARE_LOG(LOG_ERR,
                  "Refused post receive action on a side that does not receive (%d), "
                  "replicaID: %s",
                  direction, replicaId.c_str());
        return ERR::ERR_UNKNOWN;
    }
    List done(WLIBCSzListAlloc(1024));
    if (!done) return ERR::ERR_UNKNOWN;
    // In a local replica "srcshare" is the sending share, so the receiver is "dstshare"; on an
    // incoming remote replica "srcshare" is the share on this unit. With srcshare A and dstshare
    // B, LOCAL gives B and IN gives A.
    const std::string &shareName =
        direction == KestBtrfsReplica::REPLICA_DIRECTION_LOCAL ? sides.dstShare : sides.srcShare;
    Share share;
    if (!openShare(shareName, replicaId, share)) return ERR::ERR_SHARE_GET;
    Plugins plugins;
    if (!plugins.init()) {
        SHARE_LOG(LOG_ERR, "Fail to Init share snapshot plugin [0x%04X %s:%d]", SHARE_CORE_ERR);
        return ERR::ERR_UNKNOWN;
    }
    const int rc = applyReceived(share, shareName, replicaId, names, metas, done);
    // The share moves to a received snapshot only when every name was applied; after a partial
    // result its live data stays as it was.
    if (rc == ERR::ERR_SUCCESS) {
        if (notifyEncShareDone(share.get(), names.back()) != 0)
            SHARE_LOG(LOG_WARNING, "Failed to send notification for share: %s, last snap: %s",
                      shareName.c_str(), names.back().c_str());
        // On success done holds every name, so the index is valid and this is the same snapshot as
        // names.back().
        const char *last = WLIBCSzListGet(done.get(), done->nItem - 1);
        // A failed restore is logged but leaves rc at success, so the caller and the plugins see
        // the result of applying the metadata.
        if (KESTShareSnapRestoreNoReadOnlyReg(share.get(), last, 1) < 0)
            SHARE_LOG(LOG_ERR, "Failed to restore share:%s, snap: %s [0x%04X %s:%d]",
                      shareName.c_str(), last, SHARE_CORE_ERR);
    }
    // Also runs after a failure, to close the step the plugins began in recvPreAction; done and rc
    // tell them how far the receive got.
    if (KESTShareSnapshotPluginAction(kActionPost, plugins.get(), share.get(), 0, done.get(),
                                      kReceive, rc) < 0)
        SHARE_LOG(LOG_ERR, "Fail to execute share snapshot plugin (POST)");
    return rc;
}

namespace {

// Sends a lock or unlock request to the destination node named in the record. A call that fails
// and a peer that refuses both give false; only the refusal is logged here, with failText naming
// the request.
bool askLocks(const std::string &replicaId, const KestDRCore::Request &request,
              const char *failText) {
    const ReplicaConf conf = recordOf(replicaId);
    KestDRCore::Response response;
    if (askPeerRetargeted(conf.getDstNodeID(), request, replicaId, response) != 0) return false;
    if (response.isSuccess()) return true;
    SHARE_LOG(LOG_ERR, "%s failed. err: %d. replicaID: %s", failText, response.getErrCode(),
              replicaId.c_str());
    return false;
}

}  // namespace

bool Utils::lockRemoteSnaps(const std::string &replicaId, const std::vector<std::string> &names) {
    Json::Value snapshots(Json::objectValue);
    // Set up as an array before the loop, so an empty list is sent as {"snapshots":[]} and not as
    // null. Names a and b give {"snapshots":["a","b"]}.
    snapshots["snapshots"] = Json::Value(Json::arrayValue);
    for (const std::string &name : names) snapshots["snapshots"].append(name);
    return askLocks(replicaId, WebAPI::getLockSnapAPI(replicaId, snapshots), "getLockSnapsAPI");
}

// Takes no names: the request carries only the replica id, so the caller need not remember what it
// locked.
bool Utils::unlockRemoteSnaps(const std::string &replicaId) {
    return askLocks(replicaId, WebAPI::getUnlockSnapAPI(replicaId), "getUnlockSnapsAPI");
}

}  // namespace KestShareReplica
