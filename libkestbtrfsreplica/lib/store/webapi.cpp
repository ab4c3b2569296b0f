/*
 * Builds the requests for the replica web API and leaves sending them to the caller. A getter that
 * has conditions on its arguments tests them before it calls build, which fills in the API name,
 * method and version; the parameters are added last. A refused call therefore returns a blank
 * request, not one that is half filled. The class keeps no state, so the getters can be called in
 * any order.
 */
#include "store/webapi.h"

#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

const char *const kApi = "KEST.Btrfs.Replica";
const int kVersion = 1;

// The one place that sets API name and version, so a change to either constant reaches every
// method.
KestDRCore::Request build(const char *method) {
    KestDRCore::Request request;
    request.setAPI(kApi);
    request.setMethod(method);
    request.setVersion(kVersion);
    return request;
}

}  // namespace

KestDRCore::Request WebAPI::getReplicaCreateAPI(std::string srcPath, std::string dstPath,
                                                std::string dstNodeId,
                                                const Json::Value &additional,
                                                std::string replicaId) {
    // Only these three are required. An empty replicaId is accepted, and additional is passed on
    // unchecked, even when it is null.
    if (srcPath.empty() || dstPath.empty() || dstNodeId.empty()) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for ReplicaCreateAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("create");
    request.addParam("src_path", srcPath);
    request.addParam("dst_path", dstPath);
    request.addParam("dstnodeid", dstNodeId);
    request.addParam("additional", additional);
    // An empty id is left out altogether, so the receiver finds no replica_id member instead of an
    // empty one.
    if (!replicaId.empty()) request.addParam("replica_id", replicaId);
    return request;
}

// Refuses nothing: an empty replicaId is sent as it is.
KestDRCore::Request WebAPI::getListSnapshotAPI(const std::string &replicaId) {
    KestDRCore::Request request = build("list_snap");
    request.addParam("replica_id", replicaId);
    return request;
}

KestDRCore::Request WebAPI::getGetAPI(const std::string &replicaId, const Json::Value &conf) {
    // For jsoncpp, empty() holds for null and for an array or object without members, so conf must
    // carry at least one entry.
    if (replicaId.empty() || conf.empty()) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for Sharereplica::GetAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("get");
    request.addParam("replica_id", replicaId);
    request.addParam("confinfo", conf);
    return request;
}

KestDRCore::Request WebAPI::getReceiveAPI(const std::string &recvPath) {
    if (recvPath.empty()) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for SnapReplica::ReceiveAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("receive");
    request.addParam("recv_path", recvPath);
    return request;
}

KestDRCore::Request WebAPI::getSetTokenAPI(const std::string &token, const std::string &replicaId) {
    // Both arguments are strings, so a call that swaps them compiles and passes this test; the
    // order at the call site matters.
    if (token.empty() || replicaId.empty()) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for SnapReplica::getTokenSetAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("set_token");
    request.addParam("replica_id", replicaId);
    request.addParam("token", token);
    return request;
}

KestDRCore::Request WebAPI::getSetDirectionAPI(const std::string &replicaId, const int &direction) {
    // Zero and negative values are refused, so 1 is the smallest direction sent. There is no upper
    // limit here.
    if (replicaId.empty() || direction <= 0) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for SnapReplica::SetDirectionAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("set_direction");
    request.addParam("replica_id", replicaId);
    request.addParam("direction", direction);
    return request;
}

KestDRCore::Request WebAPI::getDeleteSubvolAPI(const std::string &replicaId,
                                               const std::string &snapshots) {
    // The snapshots go out as one string, neither split nor checked beyond being non-empty.
    if (replicaId.empty() || snapshots.empty()) {
        ENGINE_LOG(LOG_ERR, "Bad parameters for SnapReplica::DeleteSubvolAPI");
        return KestDRCore::Request();
    }
    KestDRCore::Request request = build("delete_subvol");
    request.addParam("replica_id", replicaId);
    request.addParam("snapshots", snapshots);
    return request;
}

KestDRCore::Request WebAPI::getStartRecvServerAPI() { return build("start_recv_server"); }

}  // namespace KestBtrfsReplica
