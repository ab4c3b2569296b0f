/*
 * Gathers what a new share replica needs: the share names as each side sees them, the loaded
 * record of the source share and the snapshot directories on both nodes. init comes first, since
 * isValid refuses an object without a loaded record and prepareDstSnapPath reads the share's
 * configuration from it. prepareDstSnapPath has the peer create the destination share, and
 * revertFunc undoes that by deleting the share by name.
 */
#include "kestsharereplica/create_info.h"

#include "kest_share_snapshot.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "kestsharereplica/webapiget.h"
#include "peer_call.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

const int kNoBtrfsSnapshots = 0xD900;

Json::Value sides(const std::string &first, const std::string &second) {
    Json::Value additional(Json::objectValue);
    additional["srcshare"] = first;
    additional["dstshare"] = second;
    return additional;
}

}  // namespace

ShareCreateInfo::ShareCreateInfo() : _share(nullptr) {}

ShareCreateInfo::~ShareCreateInfo() {
    if (_share != nullptr) KESTShareFree(_share);
}

int ShareCreateInfo::init(const std::string &srcShare, const std::string &dstShare,
                          const std::string &dstVolPath, const std::string &dstNodeId) {
    _srcShare = srcShare;
    _dstShare = dstShare;
    _dstVolPath = dstVolPath;
    setDstNodeID(dstNodeId);
    // Each side's data names its own share as srcshare: for "a" replicated to "b", the local data
    // has srcshare "a" and dstshare "b", the remote data srcshare "b" and dstshare "a".
    setLocalAdditional(sides(srcShare, dstShare));
    setRemoteAdditional(sides(dstShare, srcShare));
    // A repeated init drops the earlier record. The pointer is cleared at once so that a failing
    // lookup below cannot leave it for the destructor to free twice.
    if (_share != nullptr) {
        KESTShareFree(_share);
        _share = nullptr;
    }
    if (KESTShareGet(srcShare.c_str(), &_share) < 0) {
        _share = nullptr;
        SHARE_LOG(LOG_ERR, "Failed to get share (%s) [0x%04X %s:%d]", srcShare.c_str(),
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    return ERR::ERR_SUCCESS;
}

int ShareCreateInfo::isValid() {
    if (_share == nullptr || _srcShare.empty() || _dstShare.empty() || _dstVolPath.empty() ||
        getDstNodeID().empty())
        return ERR::ERR_BAD_PARAMETERS;
    const char *name = _srcShare.c_str();
    if (KESTShareIsSdShare(name) || BlShareIIsUsbSection(name) || BlShareIIsSATASection(name))
        return ERR::ERR_SHARE_EXTERNAL_DEVICE;
    // Only the library error kNoBtrfsSnapshots is answered as missing snapshot support; another
    // error becomes ERR_UNKNOWN.
    if (KESTShareSnapCheckSupport(_share, 0, 0) != 0) {
        SHARE_LOG(LOG_ERR, "Share [%s] does not support snapshot", name);
        return WLIBCErrGet() == kNoBtrfsSnapshots ? ERR::ERR_NOT_SUPPORT_SNAPSHOT
                                                  : ERR::ERR_UNKNOWN;
    }
    return ERR::ERR_SUCCESS;
}

int ShareCreateInfo::prepareSrcSnapPath() {
    std::string dir;
    if (!Utils::getSnapDirPath(_srcShare, dir)) return ERR::ERR_SHARE_SNAP_DIR;
    setSrcSnapPath(dir);
    return ERR::ERR_SUCCESS;
}

int ShareCreateInfo::prepareDstSnapPath() {
    Json::Value config;
    if (!Utils::getJsonShareConfig(_share, config)) {
        SHARE_LOG(LOG_ERR, "Failed to get share configuration for share[%s]", _srcShare.c_str());
        return ERR::ERR_UNKNOWN;
    }
    KestDRCore::Response response;
    const int sent = askPeer(
        getDstNodeID(), WebAPI::getCreateShareAPI(_dstShare, _dstVolPath, config), "", response);
    if (sent != 0 || !response.isSuccess()) {
        SHARE_LOG(LOG_ERR, "getCreateShareAPI failed. ret = %d", response.getErrCode());
        return ERR::ERR_UNKNOWN;
    }
    // Kept in a local value because path refers into it. An answer that is no object, or has no
    // string there, gives an empty path.
    const Json::Value data = response.getData();
    const Json::Value &path =
        data.isObject() ? data["dst_snap_path"] : Json::Value::nullSingleton();
    setDstSnapPath(path.isString() ? path.asString() : "");
    return ERR::ERR_SUCCESS;
}

int ShareCreateInfo::revertFunc() {
    Json::Value params(Json::objectValue);
    params["name"] = _dstShare;
    KestDRCore::Response response;
    const int sent = askPeer(
        getDstNodeID(), KestDRCore::Request("KEST.Core.Share", 1, "delete", params), "", response);
    if (sent == 0 && response.isSuccess()) return ERR::ERR_SUCCESS;
    SHARE_LOG(LOG_ERR, "Failed to delete remote share failed. ret = %d", response.getErrCode());
    // The sender's failure takes precedence, as the peer's code means something only when an
    // answer arrived.
    return sent != 0 ? sent : response.getErrCode();
}

}  // namespace KestShareReplica
