// Requests to the peer's replica web API "KEST.Btrfs.Replica", version 1. A
// builder that refuses its arguments logs one line and returns the empty
// request, which no sender accepts.
#pragma once

#include <json/json.h>
#include <kestdrcore/request.h>

#include <string>

namespace KestBtrfsReplica {

class WebAPI {
public:
    WebAPI() = delete;

    static KestDRCore::Request getReplicaCreateAPI(std::string srcPath, std::string dstPath,
                                                   std::string dstNodeId,
                                                   const Json::Value &additional,
                                                   std::string replicaId);
    static KestDRCore::Request getListSnapshotAPI(const std::string &replicaId);
    static KestDRCore::Request getGetAPI(const std::string &replicaId, const Json::Value &conf);
    static KestDRCore::Request getReceiveAPI(const std::string &recvPath);
    // Token first, replica id second; the parameters go out id first.
    static KestDRCore::Request getSetTokenAPI(const std::string &token,
                                              const std::string &replicaId);
    static KestDRCore::Request getSetDirectionAPI(const std::string &replicaId,
                                                  const int &direction);
    static KestDRCore::Request getDeleteSubvolAPI(const std::string &replicaId,
                                                  const std::string &snapshots);
    static KestDRCore::Request getStartRecvServerAPI();
};

}  // namespace KestBtrfsReplica
