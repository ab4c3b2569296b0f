#include "peer_call.h"

#include "kestdr/err.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/sender.h"

namespace KestDR {

bool CallPeer(const std::string &credId, const KestDRCore::Request &request,
              KestDRCore::Response &response, DROperation &op) {
    KestDRNode::CredNodeSender sender(credId);
    if (credId.empty() || !sender.isValid()) {
        op.SetErr(ERR::PEER_UNREACHABLE, "no usable credential to the other site");
        return false;
    }
    response = sender.process(request);
    if (response.isSuccess()) return true;
    Json::Value msg(Json::objectValue);
    msg["peer_code"] = response.getErrCode();
    msg["peer_error"] = response.getErrMsg();
    op.SetErr(response.isValid() && response.getErrCode() != KestDRCore::Response::ERR_NO_ANSWER
                  ? ERR::PEER_ERROR
                  : ERR::PEER_UNREACHABLE,
              msg);
    return false;
}

void ProbePeerNow(const std::string &credId) {
    KestDRNode::DRNode node;
    if (KestDRNode::DRNodeDB::GetCred(credId, node))
        KestDRNode::CredNodeSender::IsConnectable(node);
}

bool ProbePeerIfHeldDown(const std::string &credId) {
    KestDRNode::DRNode node;
    if (!KestDRNode::DRNodeDB::GetCred(credId, node) ||
        KestDRNode::CredNodeSender::GetCachedConnectable(node))
        return false;
    return KestDRNode::CredNodeSender::IsConnectable(node);
}

bool PeerRefusal(const KestDRCore::Response &answer, int &code, Json::Value &msg) {
    if (!answer.isValid() || answer.isSuccess()) return false;
    code = answer.getErrCode();
    if (code <= ERR::SUCCESS || code >= ERR::CODE_COUNT) return false;
    const Json::Value err = answer.getErrMsg();
    msg = err.isObject() && err.isMember("err_msg") ? err["err_msg"] : Json::Value();
    return true;
}

}  // namespace KestDR
