// What a peer's answers to a credential's node info and session requests
// carry, read and logged alike whether a credential is made or renewed.
#pragma once

#include <string>

#include "kestdrcore/request.h"
#include "kestdrcore/response.h"

namespace KestDRNode {

enum class NodeInfoFault {
    kNone,
    // A failed answer, or one without "serial" or "node_id".
    kBadAnswer,
    // An empty serial or node id.
    kEmptyField,
};

// The node id of the answer to a node info request; logs a fault as func's.
NodeInfoFault ReadNodeInfo(const KestDRCore::Request &request, const KestDRCore::Response &response,
                           const char *func, std::string &nodeId);

// The session of the answer to a session request; empty (logged as func's)
// when it gives none.
std::string ReadSession(const KestDRCore::Response &response, const char *func);

}  // namespace KestDRNode
