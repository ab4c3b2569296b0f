// Runs one operation on a given node: on this unit directly, on another node
// as a web API request sent there. A concrete operation supplies its
// parameter check, its local work, the request that does the same work on a
// peer, and optionally the credential to send it through.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/request.h"

namespace KestDRNode {

class NodeOperationDispatcher : public KestDRCore::ErrRecorder {
public:
    NodeOperationDispatcher() = default;
    explicit NodeOperationDispatcher(const std::string &nodeId) : nodeId_(nodeId) {}
    virtual ~NodeOperationDispatcher() = default;

    virtual bool SetNodeId(const std::string &nodeId) {
        nodeId_ = nodeId;
        return true;
    }
    virtual bool LocalRun() = 0;
    virtual KestDRCore::Request GetRemoteRequest() = 0;
    virtual bool IsValidParam() = 0;
    // The credential to send through; "" lets the node sender choose.
    virtual std::string GetCredId() const { return ""; }

    bool IsLocalNode() const;
    bool IsRemoteNode() const;
    // This unit, or a node this unit holds a credential to.
    bool HasPrivilege() const;
    bool Run();
    bool RemoteRun();
    bool RunNodeSender();
    bool RunCredNodeSender(const std::string &credId);

    // The data of a successful remote answer.
    const Json::Value &GetData() const { return data_; }

protected:
    Json::Value data_;
    std::string nodeId_;
};

}  // namespace KestDRNode
