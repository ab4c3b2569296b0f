// Site helpers the tools ask for before a plan exists: whether a replica
// connection works, and a share name that is free.
#include "kestbtrfsreplica/snap_replica.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

bool CreateTargetName::Run(bool /*isAsync*/) {
    if (targetType_ != DR_TARGET_SHARE) return Fail(ERR::NOT_SUPPORTED, "share names only");
    if (!IsShareName(name_)) return Fail(ERR::BAD_PARAMETER, "not a share name");
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? name_ : name_ + "_" + std::to_string(n);
        if (!IsShareName(candidate) || ShareNameTaken(candidate)) continue;
        response_ = Json::Value(Json::objectValue);
        response_["target_name"] = candidate;
        return true;
    }
    return Fail(ERR::BAD_PARAMETER, "no free share name");
}

bool CheckReplicaConn::Run(bool /*isAsync*/) {
    if (credId_.empty() || !conn_.IsValid()) return Fail(ERR::BAD_PARAMETER);
    const int ret = KestBtrfsReplica::SnapReplica::ValidateConnect(
        credId_, conn_.GetAddr(), static_cast<uint32_t>(conn_.GetPort()));
    if (ret == 0) {
        response_ = Json::Value(Json::objectValue);
        response_["is_valid"] = true;
        return true;
    }
    Json::Value msg(Json::objectValue);
    msg["replica_code"] = ret;
    SetErr(ERR::REPLICA_ERROR, msg);
    return false;
}

}  // namespace Operation
}  // namespace KestDR
