/*
 * Builds the requests a volume replica sends to its peer's web API and sends none of them itself.
 * Each getter checks its identifying argument, lets build fill in API name, method and version,
 * and then adds the parameters. With an empty identifier the getter logs and returns a
 * default-built request, so a caller has to tell that one from a usable request.
 */
#include "kestvolumereplica/webapiget.h"

#include "volume_log.h"

namespace KestVolumeReplica {

namespace {

// API name and version are set here alone, so a change to either affects the whole set of requests
// at once.
KestDRCore::Request build(const char *method) {
    KestDRCore::Request request;
    request.setAPI("KEST.Replica.Volume");
    request.setMethod(method);
    request.setVersion(1);
    return request;
}

// Requests that name the replica and a list of snapshots.
KestDRCore::Request snapshotsRequest(const char *method, const std::string &replicaId,
                                     const Json::Value &snapshots) {
    // Only the replica id is checked; the snapshot list goes to the peer as given, even when it is
    // empty or null.
    if (replicaId.empty()) {
        VOLUME_LOG("Bad parameters for Volumereplica::LockSnapAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build(method);
    request.addParam("replica_id", replicaId);
    request.addParam("snapshots", snapshots);
    return request;
}

}  // namespace

KestDRCore::Request WebAPI::getCreateVolumeAPI(std::string volume, const Json::Value &conf) {
    if (volume.empty()) {
        VOLUME_LOG("Bad parameters for ReplicaCreateAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("create_volume");
    request.addParam("srcvolume", volume);
    // The configuration is passed on unchecked; only the volume name can stop this request.
    request.addParam("volume_configuration", conf);
    return request;
}

KestDRCore::Request WebAPI::getGetVolumeStatusAPI(const std::string &replicaId) {
    if (replicaId.empty()) {
        VOLUME_LOG("Bad parameters for Volumereplica::GetVolumeStatusAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("get_volume_status");
    request.addParam("replica_id", replicaId);
    return request;
}

KestDRCore::Request WebAPI::getLockSnapAPI(const std::string &replicaId,
                                           const Json::Value &snapshots) {
    return snapshotsRequest("lock_snap", replicaId, snapshots);
}

KestDRCore::Request WebAPI::getUnlockSnapAPI(const std::string &replicaId,
                                             const Json::Value &snapshots) {
    return snapshotsRequest("unlock_snap", replicaId, snapshots);
}

KestDRCore::Request WebAPI::getPreRecvAPI(const std::string &replicaId) {
    if (replicaId.empty()) {
        VOLUME_LOG("Bad parameters for Volumereplica::LockSnapAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("pre_recv");
    request.addParam("replica_id", replicaId);
    return request;
}

KestDRCore::Request WebAPI::getPostRecvAPI(const std::string &replicaId,
                                           const std::string &snapshot, const Json::Value &meta) {
    if (replicaId.empty()) {
        VOLUME_LOG("Bad parameters for Volumereplica::LockSnapAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("post_recv");
    request.addParam("replica_id", replicaId);
    // One snapshot name is sent as a plain string here, whereas the lock and unlock requests put a
    // JSON value under the same key.
    request.addParam("snapshots", snapshot);
    request.addParam("snapshot_meta", meta);
    return request;
}

KestDRCore::Request WebAPI::getListSnapshotAPI(const std::string &volume,
                                               const Json::Value &localSnaps) {
    // This request is addressed by volume name and carries no replica id, so it doesn't depend on
    // a replica record.
    if (volume.empty()) {
        VOLUME_LOG("Bad parapemters for Volume::Snapshot::ListAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("list_snaps");
    request.addParam("volume_name", volume);
    // The caller's own snapshots travel along under this key, unchecked like the other JSON
    // arguments.
    request.addParam("localsnaps", localSnaps);
    return request;
}

}  // namespace KestVolumeReplica
