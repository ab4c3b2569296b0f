/*
 * Runs an operation on this unit or on a peer, depending on nodeId_. Run checks the parameters,
 * then calls LocalRun for the local node or RemoteRun for a node that DRNodeDB knows, and refuses
 * others. RemoteRun sends GetRemoteRequest() with the credential named by GetCredId(), or by node
 * id alone when that is empty. A successful answer's data lands in data_; a failure is passed to
 * SetErr.
 */
#include "kestdrnode/operation_dispatcher.h"

#include "kestdrnode/dr_node.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"
#include "node_log.h"

namespace KestDRNode {

bool NodeOperationDispatcher::IsLocalNode() const {
    return !nodeId_.empty() && DRNode::isLocalNodeId(nodeId_);
}

bool NodeOperationDispatcher::IsRemoteNode() const {
    return !nodeId_.empty() && !DRNode::isLocalNodeId(nodeId_);
}

// IsNodeIdExist gives -1 for a failed lookup, hence > 0. An empty nodeId_ is not local and also
// gives -1, so it has no privilege.
bool NodeOperationDispatcher::HasPrivilege() const {
    return IsLocalNode() || DRNodeDB::IsNodeIdExist(nodeId_) > 0;
}

bool NodeOperationDispatcher::Run() {
    if (!IsValidParam()) {
        NODE_ERR(kModOperationDispatcher, "Run", "Bad Parameter");
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    if (IsLocalNode()) return LocalRun();
    if (HasPrivilege()) return RemoteRun();
    NODE_ERR(kModOperationDispatcher, "Run", "Runner [%s] is not privilege node", nodeId_.c_str());
    SetErr(NODE_ERR_NO_PRIVILEGE_NODE);
    return false;
}

bool NodeOperationDispatcher::RemoteRun() {
    const std::string credId = GetCredId();
    return credId.empty() ? RunNodeSender() : RunCredNodeSender(credId);
}

bool NodeOperationDispatcher::RunNodeSender() {
    NodeSender sender(nodeId_);
    const KestDRCore::Response response = sender.process(GetRemoteRequest());
    if (response.isSuccess()) {
        data_ = response.getData();
        return true;
    }
    // The sender's own error takes precedence; the answer's code is used only when the sender
    // reports none.
    if (sender.GetErrCode() != 0)
        SetErr(sender.GetErrCode(), sender.GetErrMsg());
    else
        SetErr(response.getErrCode(), response.getErrMsg());
    return false;
}

bool NodeOperationDispatcher::RunCredNodeSender(const std::string &credId) {
    DRNode cred;
    if (!DRNodeDB::GetCred(credId, cred)) {
        SetErr(NODE_ERR_BAD_NODE_INFO);
        return false;
    }
    // The lookup went by credential id alone, so the credential found may belong to another node
    // than nodeId_.
    if (cred.node_id != nodeId_) {
        SetErr(NODE_ERR_WRONG_NODE);
        return false;
    }
    CredNodeSender sender(cred);
    const KestDRCore::Response response = sender.process(GetRemoteRequest());
    if (sender.GetErrCode() != 0) {
        SetErr(sender.GetErrCode(), sender.GetErrMsg());
        return false;
    }
    if (!response.isSuccess()) {
        SetErr(response.getErrCode(), response.getErrMsg());
        return false;
    }
    data_ = response.getData();
    return true;
}

}  // namespace KestDRNode
