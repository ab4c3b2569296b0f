// One request to the replica's peer through the node sender. A failure of
// the sender itself is logged with its error object and answers 1054 when
// the node cannot be reached, else 3099; otherwise the peer's answer is in
// response and the result is 0 (the answer may still be an error).
#pragma once

#include <string>

#include "kestdrcore/request.h"
#include "kestdrcore/response.h"

namespace KestShareReplica {

int askPeer(const std::string &nodeId, const KestDRCore::Request &request,
            const std::string &replicaId, KestDRCore::Response &response);

// The same through a sender made with an empty node id and retargeted to
// nodeId; false from the retargeting is logged and answers 3099.
int askPeerRetargeted(const std::string &nodeId, const KestDRCore::Request &request,
                      const std::string &replicaId, KestDRCore::Response &response);

}  // namespace KestShareReplica
