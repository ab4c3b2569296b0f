// The operations callers run on a share replica: creation (remote, local and
// the legacy road for peers without the current share API), the local
// replica's promote, demote and delete, following a renamed or moved share,
// and the transfers with their progress.
#include "handles.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestcore/platform_share.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"
#include "kestsharereplica/create_info.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/replica.h"
#include "kestsharereplica/utils.h"
#include "kestsharereplica/webapiget.h"
#include "peer_call.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

namespace EngineERR = KestBtrfsReplica::ERR;

// Answers of a peer that does not know the API or the method.
const int kNoSuchApi = 102;
const int kNoSuchMethod = 103;
// An id no replica has: the probe asks only whether the peer knows the API.
const char kProbeId[] = "replica_id";
// Tested with & against the plan status in DeleteLocal, so other bits may be set beside it.
const int kPlanSync = KestBtrfsReplica::REPLICA_PLAN_SYNC;

// Translates the two engine codes that callers of Send and SendLocal must tell apart into this
// library's codes. Anything else, 0 included, passes through unchanged.
int sendResult(int ret) {
    if (ret == KestSnapReplica::ERR::ERR_SNAP_INVALID) return ERR::ERR_SNAPSHOT_NOT_EXIST;
    if (ret == KestSnapReplica::ERR::ERR_REMOTE_HAS_SNAP) return ERR::ERR_SNAPSHOT_REMOTE_EXIST;
    return ret;
}

// Shared by PauseSync and StopSync: asking a replica that is not syncing comes back as
// ERR_NOTHING_RUNNING, and every other engine code is returned as it is.
int controlResult(int ret) {
    SHARE_LOG(LOG_DEBUG, "ShareReplica got retval(%d)", ret);
    return ret == EngineERR::ERR_REPLICA_NOT_SYNCING ? ERR::ERR_NOTHING_RUNNING : ret;
}

}  // namespace

// Picks the road for a new replica. A remote peer is probed first and, if it does not know the
// share status API, the work goes to createOldReplica; otherwise a ShareCreateInfo is filled and
// handed to ReplicaBase::Create. A local replica skips the probe, since no peer is involved.
int ShareReplica::Create(const std::string &srcShare, const std::string &dstShare,
                         const std::string &dstVolPath, const std::string &dstNodeId,
                         std::string &replicaId, const bool &local) {
    // dstVolPath is not checked here, so an empty one goes on to the steps below.
    if (srcShare.empty() || dstShare.empty() || dstNodeId.empty()) return ERR::ERR_BAD_PARAMETERS;
    if (!local) {
        KestDRCore::Response response;
        // A failed call ends here with the transport's own code, before anything has been created
        // on either unit.
        const int sent =
            askPeer(dstNodeId, WebAPI::getGetShareStatusAPI(kProbeId), kProbeId, response);
        if (sent != 0) return sent;
        // No replica has the probe id, so a failure answer is expected even from a current peer.
        // Only codes 102 and 103 choose the legacy road; success or any other error code falls
        // through to the normal creation.
        if (!response.isSuccess() &&
            (response.getErrCode() == kNoSuchApi || response.getErrCode() == kNoSuchMethod))
            return createOldReplica(replicaId, dstNodeId, srcShare, dstShare, dstVolPath);
    }
    ShareCreateInfo info;
    // The cause from init goes to the log only. The caller gets a code for the stage that failed:
    // ERR_CREATE_INFO_INIT here, ERR_REPLICA_CREATE for the next step.
    int ret = info.init(srcShare, dstShare, dstVolPath, dstNodeId);
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to init create info. srcShare: %s, err: %d", srcShare.c_str(),
                  ret);
        return ERR::ERR_CREATE_INFO_INIT;
    }
    ret = ReplicaBase::Create(info, replicaId, local);
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to create dr replica. srcShare: %s, err: %d", srcShare.c_str(),
                  ret);
        return ERR::ERR_REPLICA_CREATE;
    }
    return ERR::ERR_SUCCESS;
}

int ShareReplica::CreateLocalReplica(const std::string &srcShare, const std::string &dstShare,
                                     const std::string &dstVolPath, std::string &replicaId) {
    // The destination node is this unit itself, and the final true both skips the probe in Create
    // and tells ReplicaBase::Create that the replica is local.
    const int ret = Create(srcShare, dstShare, dstVolPath, KestDRNode::DRNode::getLocalNodeId(),
                           replicaId, true);
    if (ret != 0) SHARE_LOG(LOG_ERR, "failed to create the share replica, err: %d", ret);
    return ret;
}

// This unit's row is the sending side (direction 2) and the peer never sees
// the engine's "create": the peer makes its share and row from the legacy
// "create" instead.
int ShareReplica::createOldReplica(std::string &replicaId, const std::string &dstNodeId,
                                   const std::string &srcShare, const std::string &dstShare,
                                   const std::string &dstVolPath) {
    // The share, its configuration and its snapshot directory are all read before the row is
    // written, so a failure in any of these needs no undo.
    detail::Share share;
    if (KESTShareGet(srcShare.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share(%s) [0x%04X %s:%d]", srcShare.c_str(),
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    Json::Value config;
    if (!Utils::getJsonShareConfig(share.get(), config)) {
        SHARE_LOG(LOG_ERR, "Failed to get share configuration for share[%s]", srcShare.c_str());
        return ERR::ERR_SHARE_CONFIG_GET;
    }
    std::string snapDir;
    if (!Utils::getSnapDirPath(srcShare, snapDir)) return ERR::ERR_SHARE_SNAP_DIR;

    Json::Value additional(Json::objectValue);
    // shareSidesOf reads these same two keys back: "srcshare" is the share on this unit and
    // "dstshare" the one on the peer. Renaming a key here would make the record stop counting as a
    // share replica.
    additional["srcshare"] = srcShare;
    additional["dstshare"] = dstShare;
    const std::string newId = KestDRCore::GenerateUUID();
    // && binds tighter than ?:, so this reads as (id not empty && update done) ? 0 : error. An
    // empty id short-circuits, no row is written, and the result is ERR_CONFIG_UPDATE as for a
    // failed update.
    int ret = !newId.empty() && KestBtrfsReplica::ReplicaConfUpdater(
                                    newId, snapDir, dstShare, dstNodeId, "",
                                    KestBtrfsReplica::REPLICA_DIRECTION_OUT, additional)
                                    .doUpdate()
                  ? 0
                  : EngineERR::ERR_CONFIG_UPDATE;
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to create local snap replica for share %s, err: %d",
                  srcShare.c_str(), ret);
        return ret;
    }
    KestDRCore::Response response;
    // The peer is sent the id generated above, so that its row and this unit's row belong to the
    // same replica. It also gets this unit's node id and the share configuration read earlier.
    const int sent = askPeer(dstNodeId,
                             WebAPI::getReplicaCreateAPI(dstShare, srcShare, dstVolPath,
                                                         KestDRNode::DRNode::getLocalNodeId(),
                                                         Json::Value(), config, newId),
                             newId, response);
    // The response is looked at only when the call itself went through; otherwise the transport's
    // code wins.
    ret = sent != 0 ? sent : (response.isSuccess() ? 0 : response.getErrCode());
    if (ret != 0) {
        // Takes back the row written above. A failed delete is only logged, so the caller still
        // learns why the peer refused, and replicaId stays untouched.
        ShareReplica created(newId);
        if (created.Delete(false) != 0) SHARE_LOG(LOG_ERR, "Failed to delete snap replica");
        return ret;
    }
    replicaId = newId;
    return ERR::ERR_SUCCESS;
}

// Makes one share of a local replica writable. Promoting the source leaves the record alone;
// promoting the destination also swaps the two roles through swapLocalRoles. DemoteLocal and
// DeleteLocal call this too.
int ShareReplica::PromoteLocal(const std::string &share, std::string &message) {
    const std::string id = _conf.getID();
    if (!isValid()) {
        SHARE_LOG(LOG_ERR, "Invalid replica (%s)", id.c_str());
        return KestSnapReplica::ERR::ERR_REPLICA_INVALID;
    }
    const bool isSource = share == _srcShare;
    if (!isSource && share != _dstShare) {
        SHARE_LOG(LOG_ERR, "Given share name %s is neither source nor destination in the replica",
                  share.c_str());
        return ERR::ERR_SHARE_NOT_IN_LOCAL_REPLICA;
    }
    // Source writable and destination read-only is the state a promoted source should end in, so
    // there is nothing to do. If the destination is writable as well, the promote below still
    // runs.
    if (isSource && isPromote(_srcShare) && isDemote(_dstShare)) return ERR::ERR_SUCCESS;
    // The share is made writable before the record changes, which is why swapLocalRoles has to
    // demote it again when a later step fails.
    if (Utils::setSharePromote(share, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to promote share %s. errMsg : %s", share.c_str(),
                  message.c_str());
        return ERR::ERR_SHARE_PROMOTE;
    }
    if (isSource) return ERR::ERR_SUCCESS;
    return swapLocalRoles(share, message);
}

// The promoted destination becomes the source; every failed step puts back
// what the earlier ones changed and makes the promoted share read-only again.
int ShareReplica::swapLocalRoles(const std::string &promoted, std::string &message) {
    // Copies, because the setters below replace both names and the undo steps need the earlier
    // values. With source A and destination B, the destination becomes A, then the source becomes
    // B, and then the paths are switched to match.
    const std::string oldSrc = _srcShare;
    const std::string oldDst = _dstShare;
    int ret = setDstShare(oldSrc);
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to set the source share");
    } else if ((ret = setSrcShare(oldDst)) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to set the destination share");
        // Only the destination name had changed by this point, so it alone is put back.
        if (setDstShare(oldDst) != 0) SHARE_LOG(LOG_ERR, "Failed to revert the dstination source");
    } else if ((ret = SwitchSrcDstPath()) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to switch the src & dst path");
        // Both names had changed, so both are restored; a failed restore is logged and the other
        // one is still tried.
        if (setDstShare(oldDst) != 0) SHARE_LOG(LOG_ERR, "Failed to recovery the dstination share");
        if (setSrcShare(oldSrc) != 0) SHARE_LOG(LOG_ERR, "Failed to recovery the source share");
    } else {
        return ERR::ERR_SUCCESS;
    }
    // Reached only after a failed step. If the demote fails too, its code replaces that of the
    // failed step; otherwise ret still holds the first failure.
    if (Utils::setShareDemote(promoted, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to demote share %s. err : %s", promoted.c_str(),
                  message.c_str());
        return ERR::ERR_SHARE_DEMOTE;
    }
    return ret;
}

// Makes one share of a local replica read-only. When the source is demoted while both shares were
// writable, the destination takes over as the source: with source A and destination B, demoting A
// ends with B as source and A as destination.
int ShareReplica::DemoteLocal(const std::string &share, std::string &message) {
    // Must be read before the demote below, after which the source no longer counts as writable
    // and the takeover would never start.
    const bool bothWritable = isPromote(_srcShare) && isPromote(_dstShare);
    const bool isSource = share == _srcShare;
    if (!isValid()) {
        SHARE_LOG(LOG_ERR, "Invalid replica (%s)", _conf.getID().c_str());
        return KestSnapReplica::ERR::ERR_REPLICA_INVALID;
    }
    if (!isSource && share != _dstShare) {
        SHARE_LOG(LOG_ERR, "Given share name %s is neither source nor destination in the replica",
                  share.c_str());
        return ERR::ERR_SHARE_NOT_IN_LOCAL_REPLICA;
    }
    if (isDemote(share)) return ERR::ERR_SUCCESS;
    if (Utils::setShareDemote(share, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to demote share %s. err : %s", share.c_str(), message.c_str());
        return ERR::ERR_SHARE_DEMOTE;
    }
    if (isSource && bothWritable) {
        // A copy, because PromoteLocal takes its name by reference and swapLocalRoles rewrites the
        // member. Passing _dstShare itself could make the undo demote the wrong share.
        const std::string dst = _dstShare;
        const int ret = PromoteLocal(dst, message);
        if (ret != 0) {
            SHARE_LOG(LOG_ERR, "Failed to promote the destination (%s), err: %s", dst.c_str(),
                      message.c_str());
            // The source stays demoted when the takeover fails; only the swap undoes its own
            // steps.
            return ret;
        }
    }
    return ERR::ERR_SUCCESS;
}

// Ends a local replica with both shares writable. The source is promoted while the record still
// exists, because PromoteLocal needs a valid replica; the destination is promoted only after the
// record is gone.
int ShareReplica::DeleteLocal() {
    const std::string id = _conf.getID();
    if (_conf.getDirection() != KestBtrfsReplica::REPLICA_DIRECTION_LOCAL)
        return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    // A running sync still works on both shares, so the delete is refused until it has ended.
    if (_conf.getPlanStatus() & kPlanSync) return EngineERR::ERR_REPLICA_SYNCING;
    std::string message;
    if (isDemote(_srcShare)) {
        const std::string src = _srcShare;
        if (PromoteLocal(src, message) != 0) {
            SHARE_LOG(LOG_ERR, "Failed to promote. err: %s, replicaID : %s", message.c_str(),
                      id.c_str());
            // The record has not been touched yet, so the caller can try the delete again.
            return KestSnapReplica::ERR::ERR_PROMOTE;
        }
    }
    // Saved before the delete, since the name is needed once the record behind it no longer
    // exists.
    const std::string dst = _dstShare;
    const int ret = SnapReplica::Delete();
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to delete snap replica. err: %d, replicaID: %s", ret,
                  id.c_str());
        return KestSnapReplica::ERR::ERR_DELETE_CONF;
    }
    // The replica is already deleted here, so an error means only that the destination could not
    // be made writable. Utils is called directly, as PromoteLocal would want the record.
    if (Utils::setSharePromote(dst, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to promote share %s. errMsg : %s", dst.c_str(), message.c_str());
        return ERR::ERR_SHARE_PROMOTE;
    }
    return ERR::ERR_SUCCESS;
}

// Writes the new destination path to the record. The path in memory is put back when the update
// fails, so that it does not run ahead of what is stored; an unchanged path writes nothing.
int ShareReplica::followDstPath(const std::string &dir) {
    if (_conf.getDstPath() == dir) return ERR::ERR_SUCCESS;
    const std::string oldPath = _conf.getDstPath();
    _conf.setDstPath(dir);
    const int ret = _conf.Update(KestBtrfsReplica::UPDATE_DST_PATH);
    if (ret != 0) _conf.setDstPath(oldPath);
    return ret;
}

// Follows a share that was renamed or moved. share is its present name, while oldValue and
// newValue are only compared with each other; the paths stored in the record come from the share
// itself, not from these two values.
int ShareReplica::UpdateShare(const std::string &share, const std::string &oldValue,
                              const std::string &newValue, const bool &isSource) {
    const std::string id = _conf.getID();
    const std::string oldPath = isSource ? _conf.getSrcPath() : _conf.getDstPath();
    const std::string oldShare = isSource ? _srcShare : _dstShare;
    const bool renamed = share != oldShare;
    if (oldValue == newValue) return ERR::ERR_SUCCESS;
    const int exists = WLIBShareIsExist(share.c_str());
    // A failed lookup gives -1, but a share that does not exist counts as success, as there is
    // nothing to follow.
    if (exists < 0) return -1;
    if (exists == 0) return ERR::ERR_SUCCESS;
    detail::Share record;
    if (KESTShareGet(share.c_str(), record.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share (%s) [0x%04X %s:%d]", share.c_str(),
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    char dir[1024] = {};
    if (KESTShareSnapGetOrCreateSnapDir(record.get(), dir, sizeof dir, 1) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get snap dir path for share[%s] [0x%04X %s:%d]",
                  share.c_str(), SHARE_CORE_ERR);
        return ERR::ERR_SHARE_SNAP_DIR;
    }
    SHARE_LOG(LOG_DEBUG, "rename hook, old: %s, new: %s", oldPath.c_str(), dir);
    auto setSide = [this, isSource](const std::string &name) {
        return isSource ? setSrcShare(name) : setDstShare(name);
    };
    // The name is changed first and the path second, so a failure at the path leaves just the name
    // to undo. A share that only moved skips this step.
    if (renamed) {
        const int ret = setSide(share);
        if (ret != 0) {
            SHARE_LOG(LOG_ERR, "Failed to setSrcShare. err: %d, ID: %s", ret, id.c_str());
            return ret;
        }
    }
    // The engine's hook follows source paths only; a local replica's
    // destination path is this record's alone.
    const int ret = isSource ? RenameHook(oldPath, dir) : followDstPath(dir);
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to Rename srcPath. err: %d, ID: %s", ret, id.c_str());
        // Only the name is undone here; followDstPath has already put its own path back.
        if (renamed && setSide(oldShare) != 0)
            SHARE_LOG(LOG_ERR, "Failed to set old share. ID: %s", id.c_str());
        return ret;
    }
    return ERR::ERR_SUCCESS;
}

int ShareReplica::GetSyncProgress(ShareReplicaSyncState &state, uint64_t &syncedSize,
                                  uint64_t &totalSize, int &error) {
    KestSnapReplica::SnapReplicaSyncState engineState = KestSnapReplica::SYNC_STATE_STANDBY;
    const int ret = ReplicaBase::GetSyncProgress(engineState, syncedSize, totalSize, error);
    if (ret != 0) {
        SHARE_LOG(LOG_ERR, "Failed to GetProgress. err: %d, replicaID: %s", ret,
                  _conf.getID().c_str());
        return ERR::ERR_PROGRESS_GET;
    }
    // Zero means no error and stays zero; other values are engine codes and are mapped to this
    // library's.
    if (error != 0) error = ErrCodeMap(error);
    // The two enumerations are matched by number, so their values must stay in step. An engine
    // state outside STANDBY to FINISH is reported as a failure instead of being cast to a value
    // the caller does not know.
    const int value = static_cast<int>(engineState);
    state = value >= SHARE_REPLICA_SYNC_STANDBY && value <= SHARE_REPLICA_SYNC_FINISH
                ? static_cast<ShareReplicaSyncState>(value)
                : SHARE_REPLICA_SYNC_FAIL;
    return ERR::ERR_SUCCESS;
}

int ShareReplica::PauseSync() { return controlResult(Pause()); }

int ShareReplica::StopSync() { return controlResult(Stop()); }

int ShareReplica::Send(const std::string &host, const unsigned &port, const std::string &snapshot,
                       const Json::Value &meta, const std::vector<std::string> &options) {
    const uint32_t peerPort = port;
    return sendResult(ReplicaBase::Send(host, peerPort, snapshot, meta, options));
}

int ShareReplica::SendLocal(const std::string &snapshot, const Json::Value &meta,
                            const std::vector<std::string> &options) {
    // Checked before the engine is called, so a replica with a remote side never starts a local
    // transfer.
    if (_conf.getDirection() != KestBtrfsReplica::REPLICA_DIRECTION_LOCAL)
        return EngineERR::ERR_INVALID_LOCAL_REPLICA;
    return sendResult(ReplicaBase::SendLocal(snapshot, meta, options));
}

}  // namespace KestShareReplica
