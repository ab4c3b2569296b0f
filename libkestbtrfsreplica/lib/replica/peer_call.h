// One request to a peer's web API through a node sender. The sender's own
// failure (the request never reached an answer) is logged here with the
// sender's error object; what the peer answered is left to the caller.
#pragma once

#include <kestdrcore/request.h>
#include <kestdrcore/response.h>
#include <kestdrnode/sender.h>

#include <string>

namespace KestBtrfsReplica {

struct PeerCall {
    // The sender's error code: 0 when the answer in response came from the peer.
    int senderCode = 0;
    KestDRCore::Response response;

    bool delivered() const { return senderCode == 0; }
    // 1054 when the node could not be reached, else 1099.
    int failureCode() const;
};

// Sends request to the node; a delivery failure is logged at priority,
// naming the replica unless replicaId is null.
PeerCall callPeer(KestDRNode::BaseSender &sender, const KestDRCore::Request &request,
                  const char *replicaId, int priority);
PeerCall callNode(const std::string &nodeId, const KestDRCore::Request &request,
                  const char *replicaId, int priority);

}  // namespace KestBtrfsReplica
