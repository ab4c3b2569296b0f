// Utils::askRemoteVersion: the build number of a peer's operating system,
// asked of its system information web API through the node sender.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "json_ext.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/utils.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

// Reads the number after the last dash, so "7.2-64570" gives 64570; a text without a dash is read
// whole. build is written only when a number was read, and a leading dash returns success without
// touching it, so the caller sets build beforehand.
int Utils::parseFirmwareBuild(const std::string &firmware, unsigned int &build) {
    size_t dash = firmware.rfind('-');
    // A version that is all build number with a sign ("-7146") names no build.
    if (dash == 0) return ERR::ERR_SUCCESS;
    const std::string number = dash == std::string::npos ? firmware : firmware.substr(dash + 1);
    const char *start = number.c_str();
    char *end = nullptr;
    errno = 0;
    // Base 0 also takes a 0x prefix, and text after the digits is ignored.
    long value = strtol(start, &end, 0);
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return ERR::ERR_UNKNOWN;
    }
    build = static_cast<unsigned int>(static_cast<int>(value));
    return ERR::ERR_SUCCESS;
}

// On every failure build keeps the value the caller gave it. Only a peer that cannot be connected
// to gets a code of its own, ERR_SERVER_CONNECT.
int Utils::askRemoteVersion(unsigned int &build, const std::string &nodeId) {
    KestDRCore::Request request("KEST.Core.System", 2, "info", Json::Value());
    request.addParam("type", "firmware");
    if (nodeId.empty()) return ERR::ERR_UNKNOWN;
    KestDRNode::NodeSender sender(nodeId);
    KestDRCore::Response response = sender.process(request);
    // The sender's own error comes before the response, which tells a failed exchange from a peer
    // that answered with an error.
    if (sender.GetErrCode() != 0) {
        ENGINE_LOG(LOG_ERR, "node sender has error: %s",
                   JsonExt::toString(sender.GetErr()).c_str());
        return sender.GetErrCode() == KestDRNode::NODE_ERR_NOT_CONNECTABLE ? ERR::ERR_SERVER_CONNECT
                                                                           : ERR::ERR_UNKNOWN;
    }
    if (!response.isSuccess()) {
        ENGINE_LOG(LOG_ERR, "Failed to send system info webapi. err:%d", response.getErrCode());
        return ERR::ERR_UNKNOWN;
    }
    return parseFirmwareBuild(response.getDataFieldtoStr("firmware_ver"), build);
}

}  // namespace KestBtrfsReplica
