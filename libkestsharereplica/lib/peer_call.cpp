/*
 * Sends a request through a node sender and turns the sender's own failures into this library's
 * codes, while an error answered by the peer stays in response for the caller to judge. The two
 * entry points differ in how the sender gets its node and share the rest.
 */
#include "peer_call.h"

#include "json_ext.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"
#include "kestsharereplica/error_code.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

int send(KestDRNode::NodeSender &sender, const KestDRCore::Request &request,
         const std::string &replicaId, KestDRCore::Response &response) {
    // Assigned before the sender's error is checked, so callers can log the response's code after
    // a failure too.
    response = sender.process(request);
    if (sender.GetErrCode() == 0) return ERR::ERR_SUCCESS;
    SHARE_LOG(LOG_ERR, "node sender has error: %s, replica: %s",
              JsonExt::toString(sender.GetErr()).c_str(), replicaId.c_str());
    return sender.GetErrCode() == KestDRNode::NODE_ERR_NOT_CONNECTABLE ? 1054 : ERR::ERR_UNKNOWN;
}

}  // namespace

int askPeer(const std::string &nodeId, const KestDRCore::Request &request,
            const std::string &replicaId, KestDRCore::Response &response) {
    KestDRNode::NodeSender sender(nodeId);
    return send(sender, request, replicaId, response);
}

int askPeerRetargeted(const std::string &nodeId, const KestDRCore::Request &request,
                      const std::string &replicaId, KestDRCore::Response &response) {
    KestDRNode::NodeSender sender("");
    // If retargeting fails, nothing is sent and response stays as the caller passed it.
    if (!sender.setNode(nodeId)) {
        SHARE_LOG(LOG_ERR, "node sender failed to set node err : %s",
                  JsonExt::toString(sender.GetErr()).c_str());
        return ERR::ERR_UNKNOWN;
    }
    return send(sender, request, replicaId, response);
}

}  // namespace KestShareReplica
