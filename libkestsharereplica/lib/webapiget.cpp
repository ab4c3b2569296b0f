/*
 * Builds the web API requests that share replication needs, for creating shares and replicas,
 * locking snapshots, the steps around a receive and listing snapshots. Each builder first checks
 * its required strings; if one is empty it logs the problem and hands back a default-constructed
 * request, which is told apart through isValid(). Otherwise the API name, method and version are
 * set and the parameters added. Nothing is sent here and no state is kept between calls.
 */
#include "kestsharereplica/webapiget.h"

#include "share_log.h"

namespace KestShareReplica {

namespace {

const char *const kShareApi = "KEST.Replica.Share";
const char *const kSnapshotApi = "KEST.Core.Share.Snapshot";
// Peers from this build on serve the second version of the snapshot listing.
const unsigned kListV2Build = 7374;

// Share requests start here with version 1 fixed; the snapshot listing has another API name and
// picks its version itself.
KestDRCore::Request build(const char *method) {
    KestDRCore::Request request;
    request.setAPI(kShareApi);
    request.setMethod(method);
    request.setVersion(1);
    return request;
}

// Only the presence of the member counts, so a null or empty key content gives true as well. The
// object test comes first because isMember must not be called on a string, number or array.
bool carriesKey(const Json::Value &shareConfig) {
    return shareConfig.isObject() && shareConfig.isMember("enc_key_content");
}

KestDRCore::Request refused(const char *what) {
    SHARE_LOG(LOG_ERR, "%s", what);
    return KestDRCore::Request();
}

// An empty id yields the refused request, so callers that add more parameters must test isValid()
// first.
KestDRCore::Request byReplicaId(const char *method, const std::string &replicaId) {
    if (replicaId.empty()) return refused("Bad parameters for Sharereplica::LockSnapAPI");
    KestDRCore::Request request = build(method);
    request.addParam("replica_id", replicaId);
    return request;
}

}  // namespace

KestDRCore::Request WebAPI::getCreateShareAPI(std::string shareName, std::string volPath,
                                              const Json::Value &shareConfig) {
    if (shareName.empty() || volPath.empty()) return refused("Bad parameters for ReplicaCreateAPI");
    KestDRCore::Request request = build("create_share");
    request.addParam("srcshare", shareName);
    request.addParam("volpath", volPath);
    request.addParam("share_configuration", shareConfig);
    if (carriesKey(shareConfig)) request.setEncryptRequired(true);
    return request;
}

KestDRCore::Request WebAPI::getGetShareStatusAPI(const std::string &replicaId) {
    if (replicaId.empty()) return refused("Bad parameters for Sharereplica::GetShareStatusAPI");
    KestDRCore::Request request = build("get_share_status");
    request.addParam("replica_id", replicaId);
    return request;
}

KestDRCore::Request WebAPI::getLockSnapAPI(const std::string &replicaId,
                                           const Json::Value &snapshots) {
    KestDRCore::Request request = byReplicaId("lock_snap", replicaId);
    if (request.isValid()) request.addParam("snapshots", snapshots);
    return request;
}

KestDRCore::Request WebAPI::getUnlockSnapAPI(const std::string &replicaId) {
    return byReplicaId("unlock_snap", replicaId);
}

KestDRCore::Request WebAPI::getPreRecvAPI(const std::string &replicaId) {
    return byReplicaId("pre_recv", replicaId);
}

KestDRCore::Request WebAPI::getPostRecvAPI(const std::string &replicaId,
                                           const std::string &snapshot,
                                           const Json::Value &snapshotMeta) {
    KestDRCore::Request request = byReplicaId("post_recv", replicaId);
    if (!request.isValid()) return request;
    // One snapshot name goes out under the same parameter name that lock_snap uses for a JSON
    // value.
    request.addParam("snapshots", snapshot);
    request.addParam("snapshot_meta", snapshotMeta);
    return request;
}

KestDRCore::Request WebAPI::getReplicaCreateAPI(std::string srcShare, std::string dstShare,
                                                std::string volPath, std::string dstNodeId,
                                                const Json::Value & /*unused*/,
                                                const Json::Value &shareConfig,
                                                std::string replicaId) {
    // volPath is not checked: unlike in getCreateShareAPI it is optional, as is replicaId, and
    // each is left out of the request when empty.
    if (srcShare.empty() || dstShare.empty() || dstNodeId.empty())
        return refused("Bad parameters for ReplicaCreateAPI");
    KestDRCore::Request request = build("create");
    request.addParam("srcshare", srcShare);
    request.addParam("dstshare", dstShare);
    request.addParam("dstnodeid", dstNodeId);
    request.addParam("share_configuration", shareConfig);
    if (!replicaId.empty()) request.addParam("replica_id", replicaId);
    if (!volPath.empty()) request.addParam("volpath", volPath);
    if (carriesKey(shareConfig)) request.setEncryptRequired(true);
    return request;
}

KestDRCore::Request WebAPI::getListSnapshotAPI(const std::string &shareName,
                                               const Json::Value &params) {
    // The build is read before anything else; a missing or non-numeric one is 0.
    unsigned build = 0;
    // isConvertibleTo keeps asUInt from throwing: -1 or the string "7374" leaves build at 0.
    if (params.isObject() && params.isMember("OsmarVersion") &&
        params["OsmarVersion"].isConvertibleTo(Json::uintValue))
        build = params["OsmarVersion"].asUInt();
    if (shareName.empty()) return refused("Bad parapemters for Share::Snapshot::ListAPI");
    KestDRCore::Request request;
    request.setAPI(kSnapshotApi);
    request.setMethod("list");
    request.addParam("name", shareName);
    if (params.isObject()) request.addParam(params);
    // 7373 gives version 1 and 7374 gives version 2; an absent build counts as 0 and so gets
    // version 1.
    request.setVersion(build < kListV2Build ? 1 : 2);
    return request;
}

}  // namespace KestShareReplica
