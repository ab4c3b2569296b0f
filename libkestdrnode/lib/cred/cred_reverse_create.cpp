/*
 * Has a peer, already reachable through a stored credential, create a credential that leads back
 * to this node. The caller sets the credential id, a local account and the local connections, then
 * calls check or process. Both go through prepare, which lets the peer pick a connection it can
 * reach and opens a short-lived local session, then send their own request, and end in finish,
 * which deletes that session. Success is judged by the error recorded along the way.
 */
#include "kestdrnode/cred_reverse_create.h"

#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/node_session.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"
#include "node_log.h"
#include "node_text.h"

namespace KestDRNode {

using KestDRCore::Request;
using KestDRCore::Response;

namespace {

// Seconds the peer has to use the session it is handed.
const unsigned int kTempSessionTimeout = 300;

}  // namespace

// cred_ is replaced only after a successful lookup; on failure a credential set earlier stays in
// use.
bool CredReverseCreate::setCredId(const std::string &credId) {
    if (credId.empty()) {
        NODE_ERR(kModCred, "setCredId", "Invalid credid");
        return false;
    }
    DRNode cred;
    if (!DRNodeDB::GetCred(credId, cred)) {
        NODE_ERR(kModCred, "setCredId", "Failed to get cred from credId[%s]", credId.c_str());
        return false;
    }
    cred_ = cred;
    return true;
}

bool CredReverseCreate::setLocalAccount(const std::string &account) {
    if (account.empty()) {
        NODE_ERR(kModCred, "setLocalAccount", "Bad cred account");
        return false;
    }
    localAccount_ = account;
    return true;
}

bool CredReverseCreate::addLocalConn(const Conn &conn) {
    if (!conn.isValid()) {
        NODE_ERR(kModCred, "addLocalConn", "Invalid conn [%s] to add", ConnText(conn).c_str());
        return false;
    }
    localConns_.push_back(conn);
    return true;
}

// Stops at the first invalid connection but keeps those added before it: valid, invalid, valid
// leaves one added and returns false.
bool CredReverseCreate::addLocalConns(const std::vector<Conn> &conns) {
    for (const Conn &conn : conns)
        if (!addLocalConn(conn)) return false;
    return true;
}

bool CredReverseCreate::checkParameter() const {
    if (localAccount_.empty() || !cred_.isValid()) {
        record(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "checkParameter", "Invalid cred account [%s] or credId[%s]",
                 localAccount_.c_str(), cred_.cred_id.c_str());
        return false;
    }
    if (localConns_.empty()) {
        record(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "checkParameter", "Empty local connection to relay create to credId[%s]",
                 cred_.cred_id.c_str());
        return false;
    }
    return true;
}

Response CredReverseCreate::sendReq(const Request &request) const {
    if (!request.isValid()) {
        record(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "sendReq", "Invalid req");
        return Response();
    }
    // Each request gets its own sender built from the stored credential, so nothing of the login
    // is carried between requests here.
    CredNodeSender sender(cred_);
    const Response response = sender.process(request);
    if (sender.GetErrCode() != 0) {
        NODE_ERR(kModCred, "sendReq", "Failed to send api[%s] to [%s] since error[%s]",
                 RedactedRequestText(request).c_str(), ConnText(cred_.conn).c_str(),
                 ErrText(sender).c_str());
        // Recording the failure is essential: process and check take their result from the error
        // code, not from the response.
        record(sender.GetErrCode(), sender.GetErrMsg());
    } else if (!response.isSuccess()) {
        record(response.getErrCode(), response.getErrMsg());
        NODE_ERR(kModCred, "sendReq", "Bad resp[%s] of req[%s]", ResponseText(response).c_str(),
                 RedactedRequestText(request).c_str());
    }
    return response;
}

bool CredReverseCreate::testAvailableConn(Conn &conn) const {
    // The peer logs in here with the session it is handed: only over https.
    std::vector<Conn> secure;
    for (const Conn &local : localConns_)
        if (local.protocol == "https") secure.push_back(local);
    if (secure.empty()) {
        NODE_ERR(kModCred, "testAvailableConn", "No https connection to offer credId[%s]",
                 cred_.cred_id.c_str());
        record(NODE_ERR_NOT_CONNECTABLE, "https required");
        return false;
    }
    // The peer receives the whole list and answers with the one connection it chose.
    const Response response = sendReq(WebAPI::getDRNodeTestConnectionAPI(secure));
    if (!response.isSuccess()) return false;
    conn = Conn::fromJson(response.getData());
    if (!conn.isValid()) {
        NODE_ERR(kModCred, "testAvailableConn", "Invalid connection [%s]",
                 JsonExt::toString(response.getData()).c_str());
        record(NODE_ERR_BAD_CONN);
        return false;
    }
    // The answer is the peer's and need not be one of the entries sent, so the protocol is checked
    // again before a session is offered for that address.
    if (conn.protocol != "https") {
        NODE_ERR(kModCred, "testAvailableConn", "Peer chose a connection without https [%s]",
                 ConnText(conn).c_str());
        record(NODE_ERR_NOT_CONNECTABLE, "https required");
        return false;
    }
    return true;
}

bool CredReverseCreate::relayCreate(const Conn &conn, const std::string &session) {
    const Response response =
        sendReq(WebAPI::getDRNodeCredCreateAPI(conn, session, "unidirection"));
    if (!response.isSuccess()) return false;
    const Json::Value &data = response.getData();
    // The peer's new credential is expected under "src_cred"; without it an empty value is handed
    // on and the creation still counts as done. The temporary variant below takes the whole answer
    // instead.
    setCredInfo(data.isObject() && data.isMember("src_cred") ? data["src_cred"] : Json::Value());
    return true;
}

bool TempCredReverseCreate::relayCreate(const Conn &conn, const std::string &session) {
    const Response response = sendReq(WebAPI::getDRNodeTempCredCreateAPI(conn, session));
    if (!response.isSuccess()) return false;
    setCredInfo(response.getData());
    return true;
}

// Fills the connection and session for the caller. The session may be set even when the result is
// false, so callers run finish on both paths.
bool CredReverseCreate::prepare(const char *func, Conn &conn, std::string &session) {
    // An error left from an earlier call would otherwise make a successful run of process or check
    // return false.
    ClearErr();
    if (!checkParameter()) return false;
    if (!testAvailableConn(conn)) {
        NODE_ERR(kModCred, func, "Failed to test available connection to localhost for credId[%s]",
                 cred_.cred_id.c_str());
        return false;
    }
    NodeSession sessions;
    // Opened last, so a bad parameter or an unreachable address leaves no session behind.
    session = sessions.CreateTempSession(localAccount_, kTempSessionTimeout);
    if (sessions.GetErrCode() != 0) {
        NODE_ERR(kModCred, func,
                 "Failed to create a temp session of account [%s] to remote site [%s]",
                 localAccount_.c_str(), ConnText(cred_.conn).c_str());
        SetErr(sessions.GetErrCode(), sessions.GetErrMsg());
        return false;
    }
    return true;
}

void CredReverseCreate::finish(const std::string &session) {
    // The session is empty when prepare stopped before creating one.
    if (!session.empty()) NodeSession().DeleteBySessionId(session);
}

bool CredReverseCreate::process() {
    Conn conn;
    std::string session;
    if (!prepare("process", conn, session)) {
        finish(session);
        return false;
    }
    // A failure does not return here, because the session still has to be deleted below.
    if (!relayCreate(conn, session))
        NODE_ERR(kModCred, "process",
                 "Failed to relay credId [%s] to create credential to local node",
                 cred_.cred_id.c_str());
    // The session served only to let the peer log in during the request, so it goes now instead of
    // lasting the rest of its 300 seconds.
    finish(session);
    return GetErrCode() == 0;
}

bool CredReverseCreate::check() {
    Conn conn;
    std::string session;
    if (!prepare("check", conn, session)) {
        finish(session);
        return false;
    }
    // The same preparation as process, but the peer only tests the login, and no credential info
    // is stored.
    if (!sendReq(WebAPI::getDRNodeTestCredCreateAPI(conn, localAccount_, session)).isSuccess())
        NODE_ERR(kModCred, "check", "Failed to check create of credId[%s]", cred_.cred_id.c_str());
    finish(session);
    return GetErrCode() == 0;
}

}  // namespace KestDRNode
