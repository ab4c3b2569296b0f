/*
 * Checks a peer's answers field by field before a caller uses them, logging a missing field and an
 * empty one differently. ReadNodeInfo returns a fault code and hands the id back through nodeId,
 * while ReadSession folds both cases into an empty string.
 */
#include "peer_answers.h"

#include "node_log.h"
#include "node_text.h"

namespace KestDRNode {

NodeInfoFault ReadNodeInfo(const KestDRCore::Request &request, const KestDRCore::Response &response,
                           const char *func, std::string &nodeId) {
    if (!response.isSuccess() || !response.hasDataField("serial") ||
        !response.hasDataField("node_id")) {
        NODE_ERR(kModCred, func, "Bad response [%s]/req[%s]", ResponseText(response).c_str(),
                 RedactedRequestText(request).c_str());
        return NodeInfoFault::kBadAnswer;
    }
    const std::string serial = response.getDataFieldtoStr("serial");
    // Written before the check below, so with kEmptyField it may hold an id whose serial was
    // empty. Use nodeId only with kNone; kBadAnswer leaves it as it was.
    nodeId = response.getDataFieldtoStr("node_id");
    if (serial.empty() || nodeId.empty()) {
        NODE_ERR(kModCred, func, "Bad serial[%s] or nodeId [%s]", serial.c_str(), nodeId.c_str());
        return NodeInfoFault::kEmptyField;
    }
    return NodeInfoFault::kNone;
}

std::string ReadSession(const KestDRCore::Response &response, const char *func) {
    if (!response.hasDataField("session")) {
        NODE_ERR(kModCred, func, "No session field in resp[%s]", ResponseText(response).c_str());
        return std::string();
    }
    const std::string session = response.getDataFieldtoStr("session");
    if (session.empty())
        NODE_ERR(kModCred, func, "Empty session field in resp[%s]", ResponseText(response).c_str());
    return session;
}

}  // namespace KestDRNode
