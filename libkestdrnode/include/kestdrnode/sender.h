// The senders that carry one web API request to a node: by node id
// (NodeSender, which finds a working credential), by one stored credential
// (CredNodeSender), or on this unit itself (BaseSender::run). A sender's
// error tells whether delivery failed; the peer's own answer is the Response.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "kestdrnode/dr_node.h"

namespace KestDRNode {

class BaseSender : public KestDRCore::ErrRecorder {
public:
    virtual ~BaseSender() = default;
    virtual bool isValid() const = 0;
    virtual KestDRCore::Response process(const KestDRCore::Request &request) = 0;
    // The public key of the peer this sender's exchanges are held to ("" for
    // none, or before the first exchange).
    virtual std::string peerKey() const { return std::string(); }

    // Runs the request on this unit's own web API as "admin".
    static KestDRCore::Response run(const KestDRCore::Request &request);
    // Probes the connection now and records the outcome for 5 seconds.
    static bool IsConnectable(const Conn &conn);
    // The recorded outcome, probing when there is none or it is stale.
    static bool GetCachedConnectable(const Conn &conn);
};

class NodeSender : public BaseSender {
public:
    explicit NodeSender(const std::string &nodeId) : nodeId_(nodeId) {}
    ~NodeSender() override = default;

    bool setNode(const std::string &nodeId);
    bool setNode(const DRNode &node) { return setNode(node.node_id); }
    bool isValid() const override { return !nodeId_.empty(); }
    KestDRCore::Response process(const KestDRCore::Request &request) override;

    bool processByCredId(const std::string &credId, const KestDRCore::Request &request,
                         KestDRCore::Response &response);
    bool processByCred(const DRNode &node, const KestDRCore::Request &request,
                       KestDRCore::Response &response);
    // The credential that last worked for the node ("" when none).
    std::string getCachedCredId() const;
    // The first permanent credential of the node that has privilege.
    std::string getValidCredId() const;
    bool isConnectable() const;

    // Sends api/version/method with params to the node; out gets the whole
    // answer. True when an answer came.
    static bool process(const std::string &nodeId, const std::string &api,
                        const std::string &method, int version, const Json::Value &params,
                        Json::Value &out);

private:
    std::string nodeId_;
};

class CredNodeSender : public BaseSender {
public:
    explicit CredNodeSender(const DRNode &node) : node_(node) {}
    explicit CredNodeSender(const std::string &credId) { setCred(credId); }
    ~CredNodeSender() override = default;

    bool setCred(const DRNode &node);
    bool setCred(const std::string &credId);
    bool isValid() const override { return node_.isValid(); }
    KestDRCore::Response process(const KestDRCore::Request &request) override;
    std::string peerKey() const override { return node_.peer_key; }
    // Whether this credential may act on its peer (cached per credential).
    bool testPrivilege();

    static bool GetCachedConnectable(const DRNode &node);
    static bool IsConnectable(const DRNode &node);

private:
    DRNode node_;
};

// A peer answer worth keeping: a success, or an error other than "no privilege".
bool IsUsableResponse(const KestDRCore::Response &response);

}  // namespace KestDRNode
