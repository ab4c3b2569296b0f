/*
 * Sends requests to the other site and turns whatever comes back into an error an administrator
 * can read. CallPeer separates two failures: no answer, explained from the sender's code, and an
 * answer that is no success, explained from the response. The raw response stays with the caller,
 * who can pass it to PeerRefusal to recover the other site's own code and message. The two probes
 * refresh what the node library holds about the peer's reachability, and so come before a call,
 * not after it.
 */
#include "peer_call.h"

#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"

namespace KestDR {

namespace {

// Why a request to the other site got no answer, as the sender found it.
std::string noAnswerCause(int senderCode) {
    switch (senderCode) {
        case KestDRNode::NODE_ERR_TLS:
            return "the other site's certificate or TLS connection failed: no answer came";
        case KestDRNode::NODE_ERR_INVALID_CRED:
        case KestDRNode::NODE_ERR_CRED_NOT_FOUND:
            return "this unit's credential to the other site is not usable: no answer came";
        default:
            return "the other site does not answer: it cannot be reached, or its web API host "
                   "does not run";
    }
}

// The refusals of the other site's web framework itself, before any handler
// of the plan ran (its codes 100 to 104), in words.
const char *frameworkCause(int code) {
    switch (code) {
        case 100:
            return "the other site's web API could not run the request: its handler failed or "
                   "gave no answer";
        case 101:
            return "the other site's web API found the request malformed or too large";
        case 102:
            return "the other site has no such web API: its DR package is not installed, not "
                   "running, or of an older build";
        case 103:
            return "the other site's web API has no such method: its DR package is of an older "
                   "build";
        case 104:
            return "the other site's web API does not serve this version: its DR package is of "
                   "another build";
        default:
            return nullptr;
    }
}

// What the other site answered instead of a success.
std::string answerCause(const KestDRCore::Response &response) {
    const Json::Value err = response.getErrMsg();
    // The handler's own message comes first, whatever the code, as it is the most specific; one
    // that is not a string is written out as JSON text.
    if (err.isObject() && err.isMember("err_msg"))
        return "the other site refused: " + (err["err_msg"].isString()
                                                 ? err["err_msg"].asString()
                                                 : JsonExt::toString(err["err_msg"]));
    // Tested apart from frameworkCause, which knows only 100 to 104: without this, 105 would end
    // as a bare number below.
    if (response.getErrCode() == 105)
        return "the other site refused this unit's session (code 105): the credential to it "
               "needs renewing";
    const char *framework = frameworkCause(response.getErrCode());
    if (framework != nullptr)
        return std::string(framework) + " (code " + std::to_string(response.getErrCode()) + ")";
    return "the other site answered code " + std::to_string(response.getErrCode());
}

}  // namespace

bool CallPeer(const std::string &credId, const KestDRCore::Request &request,
              KestDRCore::Response &response, DROperation &op) {
    KestDRNode::CredNodeSender sender(credId);
    // On this early return response stays as the caller passed it, since nothing was sent.
    if (credId.empty() || !sender.isValid()) {
        op.SetErr(ERR::PEER_UNREACHABLE, "no usable credential to the other site");
        return false;
    }
    response = sender.process(request);
    if (response.isSuccess()) return true;
    // This one flag picks both the cause text and the error code below, so the two agree:
    // PEER_ERROR goes with an answer, PEER_UNREACHABLE with none.
    const bool answered =
        response.isValid() && response.getErrCode() != KestDRCore::Response::ERR_NO_ANSWER;
    Json::Value msg(Json::objectValue);
    msg["peer_code"] = response.getErrCode();
    msg["peer_error"] = response.getErrMsg();
    msg["cause"] = answered ? answerCause(response) : noAnswerCause(sender.GetErrCode());
    op.SetErr(answered ? ERR::PEER_ERROR : ERR::PEER_UNREACHABLE, msg);
    return false;
}

void ProbePeerNow(const std::string &credId) {
    KestDRNode::DRNode node;
    if (KestDRNode::DRNodeDB::GetCred(credId, node))
        KestDRNode::CredNodeSender::IsConnectable(node);
}

// False covers three cases: the credential is unknown, the peer is not held for unreachable, or
// the probe found it still down. So false alone does not mean that the peer cannot be called.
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
    // Only codes strictly between SUCCESS and CODE_COUNT belong to this library. On false, code
    // may already be overwritten while msg is untouched, so callers read both only after true.
    if (code <= ERR::SUCCESS || code >= ERR::CODE_COUNT) return false;
    const Json::Value err = answer.getErrMsg();
    // A refusal without err_msg still counts and gives a null msg, which callers must accept.
    msg = err.isObject() && err.isMember("err_msg") ? err["err_msg"] : Json::Value();
    return true;
}

}  // namespace KestDR
