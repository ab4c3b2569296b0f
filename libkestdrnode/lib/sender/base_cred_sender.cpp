/*
 * Sends requests to a peer through the credential library and turns its failures into the sender's
 * error codes. process checks the request and connection, runs init on first use, asks the
 * connection cache and only then calls send. init allocates the two library handles and fills
 * them, with initCred supplying the credential itself. Each process call starts with a cleared
 * error, so its result is the returned response together with the recorded error. clear drops the
 * handles, and the next process call sets them up again.
 */
#include "json_ext.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/redact.h"
#include "node_log.h"
#include "sender_caches.h"

namespace KestDRNode {

using KestDRCore::Request;
using KestDRCore::Response;

namespace {

std::string connText(const Conn &conn) { return JsonExt::toString(conn.toJson()); }

}  // namespace

BaseCredSender::~BaseCredSender() { freeHandles(); }

// The key in the session handle wins, since it may have been learned from the peer; presetKey_
// answers before init and after clear, when there is no handle.
std::string BaseCredSender::peerKey() const {
    return sess_ != nullptr && !sess_->peerKey.empty() ? sess_->peerKey : presetKey_;
}

// The pointers are reset so that a second call, such as the destructor's after clear, does not
// free the same handles again, and so that init allocates new ones.
void BaseCredSender::freeHandles() {
    KESTCredFree(cred_);
    KESTCredSessFree(sess_);
    cred_ = nullptr;
    sess_ = nullptr;
}

// An invalid connection leaves the old conn_ in place. The handles take their values from conn_
// during init, so once that has run, clear is needed before a new connection reaches them.
bool BaseCredSender::setConn(const Conn &conn) {
    Conn translated = Conn::translateFarlink(conn);
    if (!translated.isValid()) return false;
    conn_ = translated;
    return true;
}

// The first test that fails ends the chain and the default-constructed response is returned, so
// callers must look at the error as well as the response.
Response BaseCredSender::process(const Request &request) {
    Response response;
    ClearErr();
    if (!request.isValid()) {
        SetErr(NODE_ERR_BAD_PARAM, RedactedRequest(request));
        NODE_ERR(kModSender, "process", "Invalid api");
    } else if (!isValid()) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModSender, "process", "invalid conn [%s] or cred", connText(conn_).c_str());
    } else if (!initialized_ && !init()) {
        // init and the steps it calls record the error themselves; this branch only logs.
        NODE_ERR(kModSender, "process", "Failed to init cred for conn [%s]",
                 connText(conn_).c_str());
    } else if (!GetCachedConnectable(conn_)) {
        NODE_NOTICE(kModSender, "process",
                    "Failed to send req [%s] since cache [%s] not connectable",
                    RedactedRequestText(request).c_str(), connText(conn_).c_str());
        SetErr(NODE_ERR_NOT_CONNECTABLE, conn_.toJson());
    } else {
        send(request, response);
    }
    if (GetErrCode() != 0) {
        NODE_DEBUG(kModSender, "process",
                   "Failed to process request[%s] to conn [%s] since error [%s]",
                   RedactedRequestText(request).c_str(), connText(conn_).c_str(),
                   JsonExt::toString(GetErr()).c_str());
    }
    return response;
}

void BaseCredSender::send(const Request &request, Response &response) {
    KEST::CredRequest credRequest;
    if (!KEST::CredRequest::CreateWebAPIRequest(credRequest, cred_, sess_, request.getAPI(),
                                                request.getVersion(), request.getMethod(),
                                                request.getParams())) {
        NODE_DEBUG(kModSender, "CreateKestWebAPIRequest",
                   "Failed to create cred request for request[%s]",
                   RedactedRequestText(request).c_str());
        SetCredRequestError(credRequest);
        NODE_NOTICE(kModSender, "process", "Failed to create cred request [%s]",
                    RedactedRequestText(request).c_str());
        return;
    }
    credRequest.SetResponseTimeout(request.getTimeout());
    if (request.isEncryptRequired()) {
        // With this mode a request that would go over plain HTTP fails with ERR_PLAIN_HTTP, which
        // SetCredRequestError handles.
        credRequest.SetEncryptMode(KEST::CredRequest::ENCRYPT_HTTPS_ONLY);
    }
    // A file is attached only when both its name and its path are given.
    if (!request.getUploadName().empty() && !request.getUploadPath().empty()) {
        credRequest.SetUploadFile(request.getUploadName(), request.getUploadPath());
    }
    if (credRequest.Process(true, KEST::CredRequest::MODE_REQUEST)) {
        // The peer's key is taken over from the first processed request only; a key that is
        // already there, preset or learned, is not replaced.
        if (sess_->peerKey.empty()) sess_->peerKey = credRequest.GetPeerKey();
        response.setResp(credRequest.GetResponse());
        // An error in the peer's answer still counts as a delivered request: the caller finds it
        // in the response and no sender error is set. Missing privilege is the exception and is
        // recorded as well.
        if (!response.isSuccess() && response.getErrCode() == kPeerNoPrivilege) {
            SetErr(NODE_ERR_NO_PRIVILEGE);
        }
        return;
    }
    SetCredRequestError(credRequest);
    NODE_NOTICE(kModSender, "process", "Failed to process cred request [%s]",
                RedactedRequestText(request).c_str());
}

bool BaseCredSender::init() {
    if (initialized_) return true;
    // Handles left from an earlier failed init are used again, so a retry does not leak them.
    if (cred_ == nullptr) cred_ = KESTCredAlloc();
    if (cred_ != nullptr && sess_ == nullptr) sess_ = KESTCredSessAlloc();
    if (cred_ == nullptr || sess_ == nullptr) {
        SetErr(NODE_ERR_ALLOC);
        NODE_ERR(kModSender, "init", "Failed to allocate memory for cred or sess");
        return false;
    }
    // Has to come before initCred, which may already talk to the peer, as CredAccountSender does
    // when it logs in.
    sess_->peerKey = presetKey_;
    if (!initConn()) {
        NODE_ERR(kModSender, "init", "Failed to init conn [%s]", connText(conn_).c_str());
        return false;
    }
    if (!initCred()) {
        NODE_ERR(kModSender, "init", "Failed to init cred");
        return false;
    }
    initialized_ = true;
    return true;
}

bool BaseCredSender::initConn() {
    if (!conn_.isValid()) {
        SetErr(NODE_ERR_BAD_PARAM, "conn");
        return false;
    }
    if (KESTCredItemSetProtocol(cred_, conn_.protocol.c_str()) != 0 ||
        KESTCredItemSetHost(cred_, conn_.addr.c_str()) != 0 ||
        KESTCredItemSetPort(cred_, conn_.port) != 0) {
        SetErr(NODE_ERR_SET_ITEM);
        return false;
    }
    return true;
}

// doClear comes first, while the handles still exist. Resetting initialized_ makes the next
// process call run init again.
void BaseCredSender::clear() {
    doClear();
    freeHandles();
    initialized_ = false;
}

void BaseCredSender::SetCredRequestError(const KEST::CredRequest &request) {
    int error = request.GetError();
    if (error == KEST::CredRequest::ERR_NONE) {
        // The library never fails without a number; should it, the failure
        // still must not read as delivered.
        SetErr(NODE_ERR_CRED_LIB, 0);
        return;
    }
    NODE_NOTICE(kModSender, "SetCredRequestError", "cred error [%d]", error);
    switch (error) {
        case KEST::CredRequest::ERR_TOKEN_REFUSED:
            SetErr(NODE_ERR_NO_PRIVILEGE);
            break;
        case KEST::CredRequest::ERR_CONNECT:
        case KEST::CredRequest::ERR_TIMEOUT: {
            SetErr(NODE_ERR_NOT_CONNECTABLE);
            detail::ConnCache cache(conn_);
            // The cache is written only when it still holds the peer as connectable, so repeated
            // failures do not move the time of the first one. Later process calls can then stop at
            // the cache without trying the network.
            if (cache.storedConnectable()) {
                long now = time(nullptr);
                cache.record(false, "SetCredRequestError", now, now);
            }
            break;
        }
        case KEST::CredRequest::ERR_TLS:
            SetErr(NODE_ERR_TLS);
            break;
        case KEST::CredRequest::ERR_PLAIN_HTTP:
            // Refused here before any traffic: the peer's reachability is
            // unknown, so the connection cache stays as it is.
            SetErr(NODE_ERR_NOT_CONNECTABLE, "https required");
            break;
        default:
            // The library's own number is kept as the detail, as there is no code of the sender's
            // for it.
            SetErr(NODE_ERR_CRED_LIB, error);
            break;
    }
}

}  // namespace KestDRNode
