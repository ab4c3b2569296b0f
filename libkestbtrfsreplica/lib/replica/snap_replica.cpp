// The replica object, its records on both units and the peer's copy.
#include "kestbtrfsreplica/snap_replica.h"

#include <json_ext.h>
#include <kestdrnode/dr_node.h>
#include <kestdrnode/node_db.h>
#include <kestdrnode/sender.h>
#include <syslog.h>

#include "kestbtrfsreplica/receive_certificate.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "replica/dead_transfer.h"
#include "replica/peer_call.h"
#include "replica/replica_decisions.h"
#include "send/snap_send.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "store/webapi.h"

namespace KestBtrfsReplica {

using namespace ERR;
namespace Decide = ReplicaDecisions;

namespace {

const char kShareAPI[] = "KEST.Replica.Share";

// What the status file of the record's token says about its transfer.
Decide::TransferState transferStateOf(const std::string &token) {
    // The order separates the cases that reconcile treats differently: a token without a status
    // file lets the plan status return to normal, while a file that exists but cannot be opened is
    // an error. A token that is no UUID text is never made into a path and counts as having no
    // file.
    if (token.empty()) return Decide::TransferState::NoToken;
    if (!Utils::isUUIDText(token) || WLIBCFileExist(EnginePaths::statusFileOf(token).c_str()) != 1)
        return Decide::TransferState::NoStatusFile;
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return Decide::TransferState::BindFailed;
    int state = 0, errcode = 0;
    if (!status.getState(state, errcode)) return Decide::TransferState::Unreadable;
    return state == 1 ? Decide::TransferState::Running : Decide::TransferState::NotRunning;
}

}  // namespace

// A remote version of 0 means "not learned yet"; the first successful question to the peer
// replaces it.
SnapReplica::SnapReplica() : _pClient(nullptr), _remoteOsmarVersion(0) {}

SnapReplica::SnapReplica(const std::string &replicaId) : SnapReplica() {
    // The result of Get is not looked at here. A record that could not be loaded shows up later,
    // when the methods ask _conf.isConfExist() or _conf.isValid().
    ReplicaConf::Get(replicaId, _conf);
}

SnapReplica::~SnapReplica() { releaseSender(); }

void SnapReplica::releaseSender() {
    delete _pClient;
    // Cleared so that a second call, such as the destructor's after an earlier release, deletes a
    // null pointer, which does nothing.
    _pClient = nullptr;
}

int SnapReplica::PrepareSrcPath(const std::string) { return 1; }
int SnapReplica::PrepareDstPath(const std::string) { return 1; }
int SnapReplica::LockSyncSnap(std::vector<std::string>, std::vector<std::string>) { return 0; }
int SnapReplica::UnlockSyncSnap(std::vector<std::string>, std::vector<std::string>) { return 0; }

// Asks the peer once and keeps the answer. After a failure the result is 0 and the next call asks
// again; a caller must not pass that 0 to isLegacyBuild, which would take it for an old build.
const uint32_t &SnapReplica::getRemoteOsmarVersion() const {
    if (_remoteOsmarVersion == 0) {
        unsigned int build = 0;
        if (Utils::askRemoteVersion(build, _conf.getDstNodeID()) != ERR_SUCCESS)
            ENGINE_LOG(LOG_ERR, "Failed to get remote osmar version. replicaID:(%s)",
                       _conf.getID().c_str());
        else
            _remoteOsmarVersion = build;
    }
    return _remoteOsmarVersion;
}

// 0 is the "yes": the peer's build is 7145 or lower and is spoken to through the share API.
// ERR_UNKNOWN says it is newer, and another code is the failure to learn the version, which is not
// cached.
int SnapReplica::isRemoteShareReplica() const {
    if (_remoteOsmarVersion == 0) {
        unsigned int build = 0;
        const int ret = Utils::askRemoteVersion(build, _conf.getDstNodeID());
        if (ret != ERR_SUCCESS) {
            ENGINE_LOG(LOG_ERR, "Failed to get remote osmar version. replicaID:(%s)",
                       _conf.getID().c_str());
            return ret;
        }
        _remoteOsmarVersion = build;
    }
    return Decide::isLegacyBuild(_remoteOsmarVersion) ? 0 : ERR_UNKNOWN;
}

// Runs on both units. With an empty replicaId this is the starting side: it stores its record,
// returns the new id through replicaId and, unless the replica is local, has the peer create the
// counterpart under that id. With an id given it is the peer's side, and only the record is
// stored.
int SnapReplica::Create(const std::string &srcPath, const std::string &dstPath,
                        const std::string &dstNodeId, const Json::Value &localAdditional,
                        const Json::Value &remoteAdditional, std::string &replicaId,
                        const bool isLocal) {
    if (srcPath.empty() || dstPath.empty() || dstNodeId.empty()) return ERR_BAD_PARAMETERS;
    if (!Utils::isBtrfsPath(srcPath)) return ERR_NONE_BTRFS_PATH;
    ReplicaConf conf;
    conf.setSrcPath(srcPath);
    conf.setDstPath(dstPath);
    conf.setDstNodeID(dstNodeId);
    conf.setAdditional(localAdditional);
    if (!replicaId.empty()) {
        // The peer names the replica it creates: this side receives.
        conf.setID(replicaId);
        const int ret = ReplicaConf::Create(conf, false);
        if (ret != ERR_SUCCESS)
            ENGINE_LOG(LOG_ERR, "DR site failed to create replica conf, err=%d", ret);
        return ret;
    }
    int ret = ReplicaConf::Create(conf, isLocal);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to create replica conf, err=%d", ret);
        return ret;
    }
    replicaId = conf.getID();
    if (isLocal) return ERR_SUCCESS;

    // The paths go over swapped, since each unit's record has its own directory as the source. For
    // /volume1/a sent to /volume2/b, the peer is given /volume2/b first and /volume1/a second.
    const KestDRCore::Request request = WebAPI::getReplicaCreateAPI(
        dstPath, srcPath, KestDRNode::DRNode::getLocalNodeId(), remoteAdditional, replicaId);
    PeerCall call = callNode(dstNodeId, request, nullptr, LOG_ERR);
    if (!call.delivered()) return call.failureCode();
    if (!call.response.isSuccess()) {
        ret = call.response.getErrCode();
        ENGINE_LOG(LOG_ERR, "Main site failed to getReplicaCreateAPI remote err = %d", ret);
        // The peer answered and refused, so the record stored above is taken back; otherwise this
        // unit would list a replica without a counterpart.
        if (ret != ERR_SUCCESS) ReplicaConf::Delete(replicaId);
        return ret;
    }
    return ERR_SUCCESS;
}

int SnapReplica::List(std::vector<ReplicaConf> &confs) {
    const int ret = ReplicaConf::List(confs);
    if (ret != ERR_SUCCESS) ENGINE_LOG(LOG_ERR, "Failed to list replication configs");
    return ret;
}

// Brings this unit's record in line with the peer's copy and stores it only if something changed.
// It can alter _conf, so callers copy _conf after it, not before.
int SnapReplica::ValidateConf(ReplicaConf remoteConf) {
    DeadTransfer::settle(_conf);
    // Read after settle(), which may have ended a transfer whose worker is gone; an earlier value
    // could still show that transfer.
    const int planStatus = _conf.getPlanStatus();
    const int transferring = REPLICA_PLAN_SYNC | REPLICA_PLAN_EXPORT | REPLICA_PLAN_IMPORT;
    // The status file is looked at only while a transfer is marked. Otherwise NoToken just fills
    // the argument, as reconcile does not use it then.
    const Decide::TransferState transfer = (planStatus & transferring)
                                               ? transferStateOf(_conf.getToken())
                                               : Decide::TransferState::NoToken;
    const Decide::Reconciliation r =
        Decide::reconcile(_conf.getDirection(), planStatus, _conf.getDstPath(),
                          remoteConf.getDirection(), remoteConf.getSrcPath(), transfer);
    if (r.result != ERR_SUCCESS) return r.result;
    if (!r.dstPath.empty()) {
        _conf.setDstPath(r.dstPath);
        ENGINE_LOG(LOG_ERR, "update dst path");
    }
    if (r.planStatus != 0) _conf.setPlanStatus(r.planStatus);
    if (r.planStatus == 0 && r.dstPath.empty()) return ERR_SUCCESS;
    // Both flags are passed whichever value changed; the other field still holds its present
    // value.
    const int ret =
        _conf.Update(static_cast<ReplicaConfUpdateFlag>(UPDATE_DST_PATH | UPDATE_PLAN_STATUS));
    if (ret != ERR_SUCCESS) ENGINE_LOG(LOG_ERR, "Failed to update config, err: %d", ret);
    return ret;
}

// conf is written only on success. A missing record and an invalid one get different codes, so the
// caller can tell "gone" from "damaged".
int SnapReplica::GetLocal(ReplicaConf &conf, ReplicaConf remoteConf) {
    if (!_conf.isConfExist()) return ERR_REPLICA_NOT_EXIST;
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "local config is invalid, replicaID: (%s)", _conf.getID().c_str());
        return ERR_CONFIG_INVALID;
    }
    const int ret = ValidateConf(remoteConf);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to validate conf, replicaID: (%s)", _conf.getID().c_str());
        return ret;
    }
    conf = _conf;
    return ERR_SUCCESS;
}

// Failures have two channels: the return value tells how this side fared, remoteErr what the peer
// answered. ERR_SUCCESS with remoteErr set to ERR_REPLICA_NOT_EXIST means the peer has no usable
// copy; localConf and remoteConf are then left as they came. Both are filled only when the peer's
// copy was read and validated.
int SnapReplica::GetRemote(ReplicaConf &localConf, ReplicaConf &remoteConf, int &remoteErr) {
    remoteErr = 0;
    const std::string &id = _conf.getID();
    unsigned int build = 0;
    // Asked anew each time instead of using the cached number, so a peer upgraded in the meantime
    // is addressed through the right API.
    int ret = Utils::askRemoteVersion(build, _conf.getDstNodeID());
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to get remote osmar version. replicaID:(%s)", id.c_str());
        // An unreachable peer keeps its own code; other failures of this question are folded into
        // one.
        return ret == ERR_SERVER_CONNECT ? ERR_SERVER_CONNECT : ERR_GET_REMOTE_OSMAR_VERSION;
    }
    _remoteOsmarVersion = build;

    Json::Value confInfo = _conf.toJson();
    KestDRCore::Request request;
    const bool legacy = Decide::isLegacyBuild(build);
    // A legacy peer is asked through the share API and gets the share name as "srcshare", so a
    // source path that leads to no share ends the call here.
    if (legacy) {
        std::string share;
        if (!Utils::findShareName(_conf.getSrcPath(), share) || share.empty()) {
            ENGINE_LOG(LOG_ERR, "Failed to find share name from: %s, replicaID:%s",
                       _conf.getSrcPath().c_str(), id.c_str());
            return ERR_UNKNOWN;
        }
        confInfo["srcshare"] = share;
        Json::Value params;
        params["replica_id"] = id;
        params["confinfo"] = confInfo;
        request = KestDRCore::Request(kShareAPI, 1, "get", params);
    } else {
        request = WebAPI::getGetAPI(id, confInfo);
    }
    PeerCall call = callNode(_conf.getDstNodeID(), request, id.c_str(), LOG_ERR);
    if (!call.delivered()) return call.failureCode();
    const KestDRCore::Response &resp = call.response;
    if (!resp.isSuccess()) {
        remoteErr = resp.getErrCode();
        // A broken copy is reported like a missing one. The remote-delete mark is stored at once,
        // so SendPreCheck refuses further sends with ERR_REPLICA_BROKEN until a later ValidateConf
        // finds the peer's copy again and clears it.
        if (remoteErr == ERR_REPLICA_BROKEN || remoteErr == ERR_REPLICA_NOT_EXIST) {
            remoteErr = ERR_REPLICA_NOT_EXIST;
            _conf.setRemoteDelete();
            if (_conf.Update(UPDATE_PLAN_STATUS) != ERR_SUCCESS) {
                ENGINE_LOG(LOG_ERR, "Failed to update config");
                return ERR_CONFIG_UPDATE;
            }
            return ERR_SUCCESS;
        }
        ENGINE_LOG(LOG_ERR, "getGetAPI failed, err: %d,  replicaID: (%s), resp: (%s)", remoteErr,
                   id.c_str(), resp.toStr().c_str());
        return ERR_API_NOT_SUCCESS;
    }
    Json::Value peer = resp.getDataField("confinfo");
    if (!peer.isObject()) return ERR_API_RESPONSE_ERR;
    if (legacy) {
        // A legacy answer may lack "additional"; the empty object lets it pass the next check,
        // which still refuses text, numbers or arrays.
        if (peer["additional"].isNull()) peer["additional"] = Json::Value(Json::objectValue);
        if (!peer["additional"].isObject()) return ERR_API_RESPONSE_ERR;
        // The share names stand at the top level of a legacy answer and are moved into
        // "additional", the place where AskToken looks for "dstshare".
        peer["additional"]["srcshare"] = peer["srcshare"];
        peer["additional"]["dstshare"] = peer["dstshare"];
    }
    remoteConf.jsonToConf(peer);
    // Has to come before the copy into localConf, which would otherwise miss a corrected path or
    // plan status.
    ret = ValidateConf(remoteConf);
    if (ret != ERR_SUCCESS) return ret;
    localConf = _conf;
    return ERR_SUCCESS;
}

// Says whether a send may start now. The plan status is tested bit by bit and the first match
// decides, so a broken replica is reported as broken even if a transfer bit is set as well.
int SnapReplica::SendPreCheck() {
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid replica conf (%s)[0x%04X %s:%d]", _conf.getID().c_str(),
                   ENGINE_CORE_ERR);
        return ERR_CONFIG_INVALID;
    }
    // A transfer whose worker is gone holds the replica no longer.
    DeadTransfer::settle(_conf);
    const int planStatus = _conf.getPlanStatus();
    if (planStatus & (REPLICA_PLAN_CONFLICT | REPLICA_PLAN_REMOTE_DELETE))
        return ERR_REPLICA_BROKEN;
    if (planStatus & REPLICA_PLAN_SYNC) return ERR_REPLICA_SYNCING;
    if (planStatus & (REPLICA_PLAN_IMPORT | REPLICA_PLAN_EXPORT)) {
        ENGINE_LOG(LOG_ERR, "This replicaID [%s] is import_export[0x%04X %s:%d]",
                   _conf.getID().c_str(), ENGINE_CORE_ERR);
        return ERR_REPLICA_IMPORT_EXPORT;
    }
    return ERR_SUCCESS;
}

int SnapReplica::Delete() {
    const std::string id = _conf.getID();
    if (!_conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "local config is invalid, replicaID: (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    // A running sync is stopped first, and if that fails the record stays, so a live transfer does
    // not lose its record.
    if (_conf.getPlanStatus() == REPLICA_PLAN_SYNC && Stop() != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to Stopsync (%s)[0x%04X %s:%d]", id.c_str(), ENGINE_CORE_ERR);
        return ERR_REPLICA_CANT_STOP_SYNC;
    }
    // Taken after Stop() and kept in a copy, as it is needed once the record is deleted.
    const std::string token = _conf.getToken();
    const int ret = ReplicaConf::Delete(id);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to delete replica conf (%s), err: %d", id.c_str(), ret);
        return ret;
    }
    // Clean-up follows the record's deletion: if that fails, the files still belong to an existing
    // replica. The token names a file, so only UUID text is used.
    if (!token.empty() && Utils::isUUIDText(token)) {
        // A unit that only sends has no received snapshot to clear, while a receiving or local
        // replica may have one. This runs while the status file is still there.
        if (_conf.getDirection() != REPLICA_DIRECTION_OUT) SnapReceiver::clearBkpSnap(token);
        SyncStatus::cleanFile(token);
    }
    return ERR_SUCCESS;
}

namespace {

// Sets the direction on one unit only: in the peer's record when onRemote is set, else in this
// one. The direction is seen from the unit that stores it, so making this unit the sender takes
// SetRoleSender(false) and SetRoleReceiver(true). Until both are done the two records may show the
// same direction, which ValidateConf marks as a conflict.
int setRole(ReplicaConf &conf, bool onRemote, int direction) {
    const std::string &id = conf.getID();
    if (!conf.isValid()) {
        ENGINE_LOG(LOG_ERR, "local config is invalid, replicaID: (%s)", id.c_str());
        return ERR_CONFIG_INVALID;
    }
    if (conf.isLocalDirection()) {
        ENGINE_LOG(LOG_ERR, "failed to set role into the local replica.");
        return ERR_INVALID_LOCAL_REPLICA;
    }
    if (onRemote) {
        PeerCall call = callNode(conf.getDstNodeID(), WebAPI::getSetDirectionAPI(id, direction),
                                 id.c_str(), LOG_ERR);
        if (!call.delivered()) return call.failureCode();
        if (!call.response.isSuccess()) {
            const int code = call.response.getErrCode();
            ENGINE_LOG(LOG_ERR, "Failed to set remote direction, replicaID: (%s), err: %d",
                       id.c_str(), code);
            return code;
        }
        return ERR_SUCCESS;
    }
    // Nothing is written when the role is already right, so repeating the call does no harm.
    if (conf.getDirection() == direction) return ERR_SUCCESS;
    conf.setDirection(direction);
    if (conf.Update(UPDATE_DIRECTION) != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s)", id.c_str());
        return ERR_UNKNOWN;
    }
    return ERR_SUCCESS;
}

}  // namespace

int SnapReplica::SetRoleSender(bool onRemote) {
    return setRole(_conf, onRemote, REPLICA_DIRECTION_OUT);
}

int SnapReplica::SetRoleReceiver(bool onRemote) {
    return setRole(_conf, onRemote, REPLICA_DIRECTION_IN);
}

// Asks the receiving peer for a token and for the fingerprint of its certificate. token is set
// only after both have passed their checks, so on an error it keeps the caller's value.
int SnapReplica::AskToken(std::string &token, std::string &receiverCert) {
    const std::string &id = _conf.getID();
    KestDRCore::Request request;
    // Only a clear 0 picks the share API; a newer build, and also a version that could not be
    // learned, leads to the request by path.
    if (isRemoteShareReplica() == 0) {
        const Json::Value &dstShare = _conf.getAdditional()["dstshare"];
        Json::Value params;
        params["name"] = dstShare.isString() ? dstShare.asString() : std::string();
        request = KestDRCore::Request(kShareAPI, 1, "receive", params);
    } else {
        request = WebAPI::getReceiveAPI(_conf.getDstPath());
    }
    PeerCall call = callNode(_conf.getDstNodeID(), request, id.c_str(), LOG_ERR);
    if (!call.delivered()) return call.failureCode();
    if (!call.response.isSuccess()) {
        const int code = call.response.getErrCode();
        ENGINE_LOG(LOG_ERR, "Snap Replication (%s) failed to get receive token, errno(%d)",
                   id.c_str(), code);
        return code;
    }
    // The token names this unit's status file: only UUID text is taken.
    const Json::Value answer = call.response.getDataField("token");
    if (!answer.isString() || !Utils::isUUIDText(answer.asString())) return ERR_API_RESPONSE_ERR;
    // A token without the fingerprint is turned down, as the caller would have nothing to check
    // the receiver's certificate against.
    if (!ReceiveCertificate::ReadFrom(call.response.getData(), receiverCert)) {
        ENGINE_LOG(LOG_ERR, "Snap Replication (%s) got no certificate fingerprint of the receiver",
                   id.c_str());
        return ERR_API_RESPONSE_ERR;
    }
    token = answer.asString();
    return ERR_SUCCESS;
}

// Best effort: nothing is returned and a refusal is logged only at debug level, so the caller
// carries on either way.
void SnapReplica::SetToken(const std::string &token) {
    const std::string &id = _conf.getID();
    PeerCall call =
        callNode(_conf.getDstNodeID(), WebAPI::getSetTokenAPI(token, id), id.c_str(), LOG_DEBUG);
    if (call.delivered() && !call.response.isSuccess())
        ENGINE_LOG(LOG_DEBUG, "Snap Replication (%s) failed to set receive token, errno(%d)",
                   id.c_str(), call.response.getErrCode());
}

int SnapReplica::SwitchSrcDstPath() {
    // A copy, because the next line overwrites the source path: from /volume1/a and /volume2/b the
    // record goes to /volume2/b and /volume1/a. The peer's record is not touched; while it still
    // has /volume2/b as its source, the next ValidateConf of a non-local replica sets the
    // destination here back to that.
    const std::string src = _conf.getSrcPath();
    _conf.setSrcPath(_conf.getDstPath());
    _conf.setDstPath(src);
    const int ret =
        _conf.Update(static_cast<ReplicaConfUpdateFlag>(UPDATE_SRC_PATH | UPDATE_DST_PATH));
    if (ret != ERR_SUCCESS)
        ENGINE_LOG(LOG_ERR, "Failed to update config. replicaID:(%s)", _conf.getID().c_str());
    return ret;
}

// Moves the replicas whose source is exactly oldPath to newPath; paths below it are left alone.
// Only this unit's records change. The peer follows when it next validates against this copy, as
// reconcile takes a differing source path for its own destination.
int SnapReplica::RenameHook(const std::string &oldPath, const std::string &newPath) {
    if (newPath.empty()) return ERR_BAD_PARAMETERS;
    if (oldPath == newPath) return ERR_SUCCESS;
    std::vector<ReplicaConf> confs;
    int ret = List(confs);
    if (ret != ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Failed to list replica conf");
        return ret;
    }
    for (ReplicaConf &conf : confs) {
        if (conf.getSrcPath() != oldPath) continue;
        conf.setSrcPath(newPath);
        ret = conf.Update(UPDATE_SRC_PATH);
        // Stops at the first failure, with earlier records already stored. A second run with the
        // same paths picks up the rest, since the finished ones no longer match oldPath.
        if (ret != ERR_SUCCESS) {
            ENGINE_LOG(LOG_ERR, "Failed to update config");
            return ret;
        }
    }
    return ERR_SUCCESS;
}

// Checks a planned connection in the order its parts depend on each other: the credential must
// give a valid sender, the peer must accept the request to start its receive server, and only then
// are host and port tried. Each stage has its own code, so the caller can tell which one failed.
int SnapReplica::ValidateConnect(const std::string &credId, const std::string &host,
                                 const uint32_t port) {
    if (credId.empty() || host.empty()) return ERR_BAD_PARAMETERS;
    KestDRNode::CredNodeSender sender(credId);
    if (!sender.isValid()) return ERR_INVALID_CREDENTIAL_SENDER;
    PeerCall call = callPeer(sender, WebAPI::getStartRecvServerAPI(), nullptr, LOG_ERR);
    if (!call.delivered()) return call.failureCode();
    if (!call.response.isSuccess()) return ERR_REPLICA_START_RECV_SERVER;
    KestDRNode::DRNode node;
    // The connection test needs the node id behind the credential, to test that the address
    // belongs to this node.
    if (!KestDRNode::DRNodeDB::GetCred(credId, node)) {
        ENGINE_LOG(LOG_ERR, "Failed to GetCred for (%s)", credId.c_str());
        return ERR_UNKNOWN;
    }
    if (!SnapSender::isValidConnection(node.node_id, host, static_cast<int>(port)))
        return ERR_INVALID_IP_PORT;
    return ERR_SUCCESS;
}

}  // namespace KestBtrfsReplica
