/*
 * Supplies the volume's own steps for creating a replica: checking the names and the local volume,
 * finding the source snapshot directory and asking the peer for the destination one. init has to
 * run first, because the later steps use the names and the node it stores.
 */
#include "kestvolumereplica/create_info.h"

#include "kest_volume_snapshot.h"
#include "kestdrnode/sender.h"
#include "kestvolumereplica/error_code.h"
#include "kestvolumereplica/utils.h"
#include "kestvolumereplica/webapiget.h"
#include "volume_log.h"

namespace KestVolumeReplica {

namespace {

constexpr int kCoreErrNotBtrfs = 0xD900;

Json::Value additional(const std::string &here, const std::string &there) {
    Json::Value value(Json::objectValue);
    value["srcvolume"] = here;
    value["dstvolume"] = there;
    return value;
}

}  // namespace

int VolumeCreateInfo::init(const std::string &srcVolume, const std::string &dstVolume,
                           const std::string &dstNodeId) {
    _srcVolume = srcVolume;
    _dstVolume = dstVolume;
    setDstNodeID(dstNodeId);
    setLocalAdditional(additional(srcVolume, dstVolume));
    // Each record is written from its own node's view: with volume1 here and volume2 there, the
    // peer's record has "srcvolume" volume2 and "dstvolume" volume1.
    setRemoteAdditional(additional(dstVolume, srcVolume));
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeCreateInfo::isValid() {
    if (_srcVolume.empty() || _dstVolume.empty() || getDstNodeID().empty())
        return VOLUME_REPLICA_ERR_BAD_PARAMETERS;
    if (KESTVolumeSnapCheckSupport(_srcVolume.c_str(), 0) != 0) {
        VOLUME_LOG("Volume [%s] does not support snapshot", _srcVolume.c_str());
        // Only this core error is reported as missing snapshot support; every other cause becomes
        // the unknown error.
        return WLIBCErrGet() == kCoreErrNotBtrfs ? VOLUME_REPLICA_ERR_NOT_SUPPORT_SNAPSHOT
                                                 : VOLUME_REPLICA_ERR_UNKNOWN;
    }
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeCreateInfo::prepareSrcSnapPath() {
    std::string path;
    if (!Utils::getSnapDirPath(_srcVolume, path)) return VOLUME_REPLICA_ERR_SNAP_DIR;
    setSrcSnapPath(path);
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeCreateInfo::prepareDstSnapPath() {
    KestDRNode::NodeSender sender(getDstNodeID());
    const KestDRCore::Response response =
        sender.process(WebAPI::getCreateVolumeAPI(_dstVolume, Json::Value()));
    // The peer's own error code survives only in the log, since the caller gets the unknown error
    // for every refusal.
    if (!response.isSuccess()) {
        VOLUME_LOG("getCreateVolumeAPI failed. ret = %d", response.getErrCode());
        return VOLUME_REPLICA_ERR_UNKNOWN;
    }
    const Json::Value path = response.getDataField("dst_snap_path");
    setDstSnapPath(path.isString() ? path.asString() : "");
    return VOLUME_REPLICA_SUCCESS;
}

int VolumeCreateInfo::revertFunc() { return VOLUME_REPLICA_SUCCESS; }

}  // namespace KestVolumeReplica
