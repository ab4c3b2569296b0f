// Builders of the requests that a volume replica sends to the peer's
// "KEST.Replica.Volume" API, version 1. A builder whose first argument is
// empty logs and gives an empty (invalid) request; other arguments are passed
// on as given.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/request.h"

namespace KestVolumeReplica {

class WebAPI {
public:
    WebAPI() = delete;

    // "create_volume": "srcvolume", "volume_configuration".
    static KestDRCore::Request getCreateVolumeAPI(std::string volume, const Json::Value &conf);
    // "get_volume_status": "replica_id".
    static KestDRCore::Request getGetVolumeStatusAPI(const std::string &replicaId);
    // "lock_snap" / "unlock_snap": "replica_id", "snapshots" = {"snapshots": [names]}.
    static KestDRCore::Request getLockSnapAPI(const std::string &replicaId,
                                              const Json::Value &snapshots);
    static KestDRCore::Request getUnlockSnapAPI(const std::string &replicaId,
                                                const Json::Value &snapshots);
    // "pre_recv": "replica_id".
    static KestDRCore::Request getPreRecvAPI(const std::string &replicaId);
    // "post_recv": "replica_id", "snapshots" = the one name (a string),
    // "snapshot_meta".
    static KestDRCore::Request getPostRecvAPI(const std::string &replicaId,
                                              const std::string &snapshot, const Json::Value &meta);
    // "list_snaps": "volume_name", "localsnaps" = {"snapshots": [{"snap_name", "ruuid"}]}.
    static KestDRCore::Request getListSnapshotAPI(const std::string &volume,
                                                  const Json::Value &localSnaps);
};

}  // namespace KestVolumeReplica
