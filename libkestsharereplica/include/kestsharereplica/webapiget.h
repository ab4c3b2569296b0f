// Requests that the share replica code sends to a peer, mostly to the peer's
// share replica API. A builder whose required values are empty logs that and
// returns an empty request (no API, method or version), which the peer
// refuses. A request that carries a share's key content is marked as needing
// encryption, so no sender carries it in clear.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/request.h"

namespace KestShareReplica {

class WebAPI {
public:
    WebAPI() = delete;

    static KestDRCore::Request getCreateShareAPI(std::string shareName, std::string volPath,
                                                 const Json::Value &shareConfig);
    static KestDRCore::Request getGetShareStatusAPI(const std::string &replicaId);
    // snapshots is passed unchanged; callers give {"snapshots": [names]}.
    static KestDRCore::Request getLockSnapAPI(const std::string &replicaId,
                                              const Json::Value &snapshots);
    static KestDRCore::Request getUnlockSnapAPI(const std::string &replicaId);
    static KestDRCore::Request getPreRecvAPI(const std::string &replicaId);
    static KestDRCore::Request getPostRecvAPI(const std::string &replicaId,
                                              const std::string &snapshot,
                                              const Json::Value &snapshotMeta);
    // The legacy creation; unused is not read.
    static KestDRCore::Request getReplicaCreateAPI(std::string srcShare, std::string dstShare,
                                                   std::string volPath, std::string dstNodeId,
                                                   const Json::Value &unused,
                                                   const Json::Value &shareConfig,
                                                   std::string replicaId);
    // The operating system's snapshot listing of a share: version 1 for a
    // peer build ("OsmarVersion" of params) below 7374, else 2; the members of
    // params are passed along.
    static KestDRCore::Request getListSnapshotAPI(const std::string &shareName,
                                                  const Json::Value &params);
};

}  // namespace KestShareReplica
