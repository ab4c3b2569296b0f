/*
 * Delivers a request to a node by trying its stored credentials until one gives a usable answer.
 * The credential that last worked goes first, followed by the others listed in the database. A
 * success is written to the valid-credential cache and the permission cache, so the next call can
 * start from it. Requests for the local node id skip the credentials and run in-process.
 */
#include "kestdrnode/cred_permission_cache.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/redact.h"
#include "kestdrnode/sender.h"
#include "node_log.h"
#include "sender_caches.h"

namespace KestDRNode {

using KestDRCore::Request;
using KestDRCore::Response;

bool NodeSender::setNode(const std::string &nodeId) {
    if (nodeId.empty()) return false;
    nodeId_ = nodeId;
    return true;
}

Response NodeSender::process(const Request &request) {
    ClearErr();
    if (!request.isValid()) {
        NODE_ERR(kModSender, "process", "Bad api [%s]", RedactedRequestText(request).c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return Response();
    }
    if (!nodeId_.empty() && nodeId_ == DRNode::getLocalNodeId()) return run(request);

    const std::string cached = getCachedCredId();
    Response response;
    // Without a cached id this fails at once with a bad-parameter error, which the loop below
    // clears before each attempt.
    if (processByCredId(cached, request, response)) return response;

    std::vector<DRNode> nodes;
    if (!DRNodeDB::ListCred(nodeId_, nodes, DRNodeDB::NODE_CRED | DRNodeDB::TEMP_CRED)) {
        return Response();
    }
    Response last;
    for (const DRNode &node : nodes) {
        // This credential has just failed above, so using it again would only repeat the same
        // request.
        if (node.cred_id == cached) continue;
        ClearErr();
        Response answer;
        bool delivered = processByCred(node, request, answer);
        // Kept even when the attempt failed, so the caller sees a peer's error answer. If two
        // credentials are both refused, the second refusal is returned.
        last = answer;
        if (delivered) break;
    }
    return last;
}

bool NodeSender::processByCredId(const std::string &credId, const Request &request,
                                 Response &response) {
    if (credId.empty() || !request.isValid()) {
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    DRNode node;
    if (!DRNodeDB::GetCred(credId, node)) {
        SetErr(NODE_ERR_CRED_NOT_FOUND);
        return false;
    }
    return processByCred(node, request, response);
}

bool NodeSender::processByCred(const DRNode &node, const Request &request, Response &response) {
    if (!node.isValid() || !request.isValid()) {
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    CredNodeSender sender(node);
    response = sender.process(request);
    if (IsUsableResponse(response)) {
        detail::NodeValidCredCache(node.node_id).UpdateWithData(Json::Value(node.cred_id));
        CredPermissionCache(node.cred_id).SetHasPrivilege();
        return true;
    }
    // Only a valid, unsuccessful answer with the peer's no-privilege code gets here; an invalid
    // answer, such as one from a broken connection, does not count as a refusal.
    if (response.isValid() && !response.isSuccess() && response.getErrCode() == kPeerNoPrivilege) {
        CredPermissionCache(node.cred_id).SetNoPrivilege(request);
    }
    if (sender.GetErrCode() != 0) SetErr(sender.GetErrCode(), sender.GetErrMsg());
    return false;
}

std::string NodeSender::getCachedCredId() const {
    Json::Value value = detail::NodeValidCredCache(nodeId_).Read();
    return value.isString() ? value.asString() : std::string();
}

std::string NodeSender::getValidCredId() const {
    if (nodeId_.empty() || DRNode::isLocalNodeId(nodeId_)) return std::string();
    std::vector<DRNode> nodes;
    if (!DRNodeDB::ListCred(nodeId_, nodes, DRNodeDB::NODE_CRED)) return std::string();
    // The first credential in list order that passes testPrivilege() wins. Temporary credentials
    // are not listed here, although process() does try them.
    for (const DRNode &node : nodes) {
        CredNodeSender sender(node);
        if (sender.testPrivilege()) return node.cred_id;
    }
    return std::string();
}

bool NodeSender::isConnectable() const {
    std::string credId = getValidCredId();
    DRNode node;
    if (!credId.empty() && DRNodeDB::GetCred(credId, node)) return IsConnectable(node.conn);
    // Reached when no credential passes the privilege test or its record cannot be loaded.
    // Reachability needs no privilege, so one answering connection among the listed ones is
    // enough.
    std::vector<DRNode> nodes;
    if (nodeId_.empty() || !DRNodeDB::ListCred(nodeId_, nodes, DRNodeDB::NODE_CRED)) return false;
    for (const DRNode &candidate : nodes) {
        if (IsConnectable(candidate.conn)) return true;
    }
    return false;
}

bool NodeSender::process(const std::string &nodeId, const std::string &api,
                         const std::string &method, int version, const Json::Value &params,
                         Json::Value &out) {
    NodeSender sender(nodeId);
    Response response = sender.process(Request(api, version, method, params));
    out = response.toJson();
    return response.isValid();
}

}  // namespace KestDRNode
