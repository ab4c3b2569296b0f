/*
 * Sends one request through a node sender and returns the sender's error code together with the
 * response. callNode makes a sender for a node id and hands it to callPeer, which sends and logs.
 * Callers check delivered() before they read the response.
 */
#include "replica/peer_call.h"

#include <json_ext.h>
#include <syslog.h>

#include "replica/replica_decisions.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

int PeerCall::failureCode() const { return ReplicaDecisions::senderFailureCode(senderCode); }

PeerCall callPeer(KestDRNode::BaseSender &sender, const KestDRCore::Request &request,
                  const char *replicaId, int priority) {
    PeerCall call;
    call.response = sender.process(request);
    // Read right after process(), since it tells how that very request went.
    call.senderCode = sender.GetErrCode();
    if (call.senderCode == 0) return call;
    const std::string err = JsonExt::toString(sender.GetErr());
    if (replicaId != nullptr)
        ENGINE_LOG(priority, "node sender has error: %s, replica: %s", err.c_str(), replicaId);
    else
        ENGINE_LOG(priority, "node sender has error: %s", err.c_str());
    return call;
}

PeerCall callNode(const std::string &nodeId, const KestDRCore::Request &request,
                  const char *replicaId, int priority) {
    KestDRNode::NodeSender sender(nodeId);
    return callPeer(sender, request, replicaId, priority);
}

}  // namespace KestBtrfsReplica
