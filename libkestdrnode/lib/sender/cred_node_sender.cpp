/*
 * Sends a request with one stored credential of a node, either in-process when the record is local
 * or through a session sender built from the record's connection, session and peer key. A
 * credential has to be set first, because process() and testPrivilege() both work from node_. A
 * remote answer also updates the permission cache, which testPrivilege() later consults instead of
 * sending a request of its own.
 */
#include "kestdrnode/cred_permission_cache.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"

namespace KestDRNode {

using KestDRCore::Request;
using KestDRCore::Response;

namespace {

bool isLocal(const DRNode &node) {
    return DRNode::isLocalNodeId(node.node_id) || DRNode::isLocalNodeId(node.cred_id);
}

}  // namespace

bool CredNodeSender::setCred(const DRNode &node) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (!node.isValid()) {
        SetErr(NODE_ERR_INVALID_CRED);
        return false;
    }
    // Assigned only after the check, so a refused record leaves the previous credential in place.
    node_ = node;
    ClearErr();
    return true;
}

bool CredNodeSender::setCred(const std::string &credId) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (credId.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    DRNode node;
    if (!DRNodeDB::GetCred(credId, node)) {
        SetErr(NODE_ERR_INVALID_CRED);
        return false;
    }
    return setCred(node);
}

Response CredNodeSender::process(const Request &request) {
    ClearErr();
    // Locality is tested before validity, so a local record runs even if isValid() would refuse
    // it; testPrivilege() checks in the opposite order.
    if (isLocal(node_)) return run(request);
    if (!node_.isValid()) {
        SetErr(NODE_ERR_INVALID_CRED);
        return Response();
    }
    SetErr(NODE_ERR_IN_PROGRESS);
    CredSessionSender sender(node_.conn, node_.session, node_.peer_key);
    Response response = sender.process(request);
    CredPermissionCache(node_.cred_id).SetPrivilege(request, IsUsableResponse(response));
    // Replaces the in-progress code with the session sender's final state, whether that is an
    // error or none.
    SetErr(sender.GetErrCode(), sender.GetErrMsg());
    return response;
}

bool CredNodeSender::testPrivilege() {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (!node_.isValid()) {
        SetErr(NODE_ERR_INVALID_CRED);
        return false;
    }
    if (isLocal(node_)) {
        ClearErr();
        return true;
    }
    if (!BaseSender::GetCachedConnectable(node_.conn)) {
        SetErr(NODE_ERR_NOT_CONNECTABLE);
        return false;
    }
    if (CredPermissionCache(node_.cred_id).HasPrivilege()) {
        ClearErr();
        return true;
    }
    SetErr(NODE_ERR_NO_PRIVILEGE);
    return false;
}

bool CredNodeSender::GetCachedConnectable(const DRNode &node) {
    return isLocal(node) || BaseSender::GetCachedConnectable(node.conn);
}

bool CredNodeSender::IsConnectable(const DRNode &node) {
    return isLocal(node) || BaseSender::IsConnectable(node.conn);
}

}  // namespace KestDRNode
