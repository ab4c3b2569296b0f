/*
 * Creates a credential for another node: a login on that node is turned into a session, which is
 * stored with the node's id, connection and public key. One of the setCred overloads must come
 * first; it fills cred_, account_ and the owned sender_ that carries the later requests. Then
 * check tries the login without storing anything, while process reads the peer's identity, obtains
 * a session and inserts the row, each step relying on what the one before put in cred_. When a
 * later step fails, the peer is told to drop a session that no stored credential uses.
 */
#include "kestdrnode/cred_create.h"

#include <algorithm>
#include <vector>

#include "kestdrcore/uuid.h"
#include "kestdrnode/cred_update.h"
#include "kestdrnode/node_cache.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/webapi.h"
#include "node_log.h"
#include "node_text.h"
#include "peer_answers.h"

namespace KestDRNode {

using KestDRCore::Request;
using KestDRCore::Response;

namespace {

// Ids drawn before giving up on one that differs from the local id.
const int kMaxIdDraws = 8;

// Whether the credential is a permanent one: a temporary one's session ends.
bool isPermanent(const DRNode &cred) {
    std::vector<DRNode> rows;
    // A failed listing counts as not permanent, so requestRemoteSession asks for a new session
    // instead of sharing one of unknown kind.
    if (!DRNodeDB::ListCred(cred.node_id, rows, DRNodeDB::NODE_CRED)) return false;
    return std::any_of(rows.begin(), rows.end(),
                       [&](const DRNode &row) { return row.cred_id == cred.cred_id; });
}

}  // namespace

Request DRNodeCredCreate::getSessionRequestAPI() const {
    return WebAPI::getDRNodeSessionCreateAPI(DRNode::getLocalNodeId());
}

KestDRCore::SqliteTableHandler DRNodeCredCreate::getCredTableHandler() const {
    return NodeCredSqliteTable();
}

// Goes together with the table below: a temporary session belongs in the temporary table. The
// permanent pair above also names the local node in its request; this one does not.
Request TempCredCreate::getSessionRequestAPI() const {
    return WebAPI::getDRNodeSessionTempCreateAPI();
}

// GetSessionUsedCount selects from the other table, so a row stored here does not count as a use
// of its session.
KestDRCore::SqliteTableHandler TempCredCreate::getCredTableHandler() const {
    return TempCredSqliteTable();
}

bool CredCreate::setCred(const Conn &conn, const std::string &account, const std::string &password,
                         const std::string &otpcode) {
    // Forgets the credential of an earlier setCred(credId). Otherwise requestRemoteSession could
    // share that credential's session although this call was given a different login.
    source_ = DRNode();
    if (!conn.isValid() || account.empty() || password.empty()) {
        NODE_ERR(kModCred, "setCred", "Bad Parameter: conn[%s]/account[%s]/password",
                 ConnText(conn).c_str(), account.c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    // The account is set before the sender because setCredSender names account_ in its log when
    // the login fails.
    return setConn(conn) && setCredAccount(account) &&
           setCredSender(new CredAccountSender(conn, account, password, otpcode));
}

bool CredCreate::setCred(const Conn &conn, const std::string &session) {
    source_ = DRNode();
    if (!conn.isValid() || session.empty()) {
        NODE_ERR(kModCred, "setCred", "Bad Parameter: conn[%s]/session", ConnText(conn).c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    std::string account;
    // Here the sender has to come before the account: a session does not tell whose it is, so the
    // peer is asked through that sender, and the answer becomes account_.
    return setConn(conn) && setCredSender(new CredSessionSender(conn, session)) &&
           queryCredAccountBySession(session, account) && setCredAccount(account);
}

bool CredCreate::setCred(const std::string &credId) {
    source_ = DRNode();
    if (credId.empty()) {
        NODE_ERR(kModCred, "setCred", "Bad Parameter: credId[%s]", credId.c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return false;
    }
    DRNode cred;
    if (!DRNodeDB::GetCred(credId, cred)) {
        NODE_ERR(kModCred, "setCred", "Failed to get credId [%s]", credId.c_str());
        SetErr(NODE_ERR_INVALID_CRED, credId);
        return false;
    }
    std::string account;
    // This sender goes through setSender and is not initialised here as the login senders are; the
    // account query right after it is the first use of the stored session and fails if the peer
    // rejects it.
    if (!setConn(cred.conn) || !setSender(new CredNodeSender(cred)) ||
        !queryCredAccountBySession(cred.session, account) || !setCredAccount(account))
        return false;
    // Set last, so that source_ names a credential only after the peer has answered for its
    // session.
    source_ = cred;
    return true;
}

bool CredCreate::setConn(const Conn &conn) {
    if (!conn.isValid()) {
        NODE_ERR(kModCred, "setConn", "Invalid connection [%s]", ConnText(conn).c_str());
        SetErr(NODE_ERR_BAD_PARAM, "conn");
        return false;
    }
    // Tested before cred_ is touched, so an unreachable address leaves the earlier connection in
    // place.
    if (!BaseSender::IsConnectable(conn)) {
        SetErr(NODE_ERR_NOT_CONNECTABLE);
        NODE_ERR(kModCred, "setConn", "Connection Failed with conn[%s]", ConnText(conn).c_str());
        return false;
    }
    if (!cred_.setConn(conn)) {
        NODE_ERR(kModCred, "setConn", "Invalid connection [%s]", ConnText(conn).c_str());
        SetErr(NODE_ERR_BAD_PARAM, "conn");
        return false;
    }
    return true;
}

// Takes ownership. The sender held so far is deleted before the new one is stored, so the argument
// must not be the object already held in sender_.
bool CredCreate::setSender(BaseSender *sender) {
    if (sender == nullptr) {
        SetErr(NODE_ERR_NULL_CRED);
        NODE_ERR(kModCred, "setSender", "Null sender");
        return false;
    }
    clearSender();
    sender_ = sender;
    return true;
}

// Owns the argument from the call on, whatever the result: a sender that logs in moves to sender_,
// one that fails is deleted here, and the sender held before then stays.
bool CredCreate::setCredSender(BaseCredSender *sender) {
    if (sender == nullptr) {
        SetErr(NODE_ERR_NULL_CRED);
        NODE_ERR(kModCred, "setCredSender", "Null sender");
        return false;
    }
    if (sender->init()) return setSender(sender);
    // The error is copied first because both the log text below and the caller read it from this
    // object, and the sender is about to be deleted.
    SetErr(sender->GetErrCode(), sender->GetErrMsg());
    NODE_ERR(kModCred, "setCredSender",
             "Failed to set sender of conn[%s]/account[%s] with error [%s]",
             ConnText(sender->getConn()).c_str(), account_.c_str(), ErrText(*this).c_str());
    delete sender;
    return false;
}

bool CredCreate::setCredAccount(const std::string &account) {
    if (account.empty()) {
        SetErr(NODE_ERR_BAD_PARAM, "account");
        return false;
    }
    account_ = account;
    return true;
}

// Resetting to null lets the null tests in checkParameter and sendReq notice that no sender is
// left, and makes a repeated call harmless.
void CredCreate::clearSender() {
    delete sender_;
    sender_ = nullptr;
}

bool CredCreate::checkParameter() const {
    if (account_.empty()) {
        record(NODE_ERR_BAD_PARAM, "account");
        NODE_ERR(kModCred, "checkParameter", "login account is empty");
        return false;
    }
    if (!cred_.conn.isValid()) {
        record(NODE_ERR_BAD_PARAM, "conn");
        NODE_ERR(kModCred, "checkParameter", "node [%s] is not initialized",
                 JsonExt::toString(cred_.toJson()).c_str());
        return false;
    }
    // The connection has passed by now, so a failure here concerns the login alone.
    if (sender_ == nullptr || !sender_->isValid()) {
        record(NODE_ERR_INVALID_SENDER);
        NODE_ERR(kModCred, "checkParameter", "sender [%s] is invalid",
                 ConnText(cred_.conn).c_str());
        return false;
    }
    return true;
}

// Asks the peer, through the login being tested, for the account itself; any answer but success
// fails the check.
bool CredCreate::checkCredAccount() const {
    return sendReq(WebAPI::KestCoreUserGetAPI(account_)).isSuccess();
}

// The trial counterpart of process: it asks for no session, reads no node id and inserts nothing.
bool CredCreate::check() const {
    if (!checkParameter()) return false;
    if (!checkCredAccount()) {
        NODE_ERR(kModCred, "check", "Failed to check cred account [%s]", account_.c_str());
        return false;
    }
    return true;
}

bool CredCreate::queryCredAccountBySession(const std::string &session, std::string &account) const {
    // Every way out below replaces this code, with 0 on success or a specific error otherwise.
    record(NODE_ERR_IN_PROGRESS);
    if (session.empty()) {
        record(NODE_ERR_BAD_PARAM, "session");
        return false;
    }
    const Response response = sendReq(WebAPI::getDRNodeSessionGetAPI(session));
    std::string found;
    if (response.isSuccess()) found = response.getDataFieldtoStr("account");
    if (found.empty()) {
        // Replaces whatever sendReq recorded, so a refused query and an answer without an account
        // look the same to the caller. The output argument is left untouched.
        record(NODE_ERR_NO_SESSION);
        return false;
    }
    account = found;
    record(0);
    return true;
}

// Returns an empty response when nothing could be sent, and the peer's answer otherwise, even a
// refusal, so callers have to test isSuccess. A success leaves the recorded error as it was;
// clearing it is up to the caller.
Response CredCreate::sendReq(const Request &request) const {
    if (!request.isValid()) {
        NODE_ERR(kModCred, "sendReq", "Invalid request");
        record(NODE_ERR_BAD_PARAM);
        return Response();
    }
    if (sender_ == nullptr) {
        NODE_ERR(kModCred, "sendReq", "Invalid sender");
        record(NODE_ERR_INVALID_SENDER);
        return Response();
    }
    const Response response = sender_->process(request);
    // A sender error takes precedence, because the response then does not carry the peer's own
    // verdict.
    if (sender_->GetErrCode() != 0) {
        NODE_ERR(kModCred, "sendReq", "Failed to send req [%s] since sender[%s] with err[%s]",
                 RedactedRequestText(request).c_str(), ConnText(cred_.conn).c_str(),
                 ErrText(*sender_).c_str());
        record(sender_->GetErrCode(), sender_->GetErrMsg());
    } else if (!response.isSuccess()) {
        NODE_ERR(kModCred, "sendReq", "Bad resp[%s] of req[%s]", ResponseText(response).c_str(),
                 RedactedRequestText(request).c_str());
        record(response.getErrCode());
    }
    return response;
}

bool CredCreate::getRemoteNodeInfo() {
    // Set in advance for the failures below that set no code of their own, such as cred_ refusing
    // an id. A failed sendReq replaces it with the more precise error.
    SetErr(NODE_ERR_BAD_NODE_INFO);
    const Request request = WebAPI::getDRNodeInfoAPI({});
    const Response response = sendReq(request);
    if (!response.isSuccess()) return false;
    std::string nodeId;
    if (ReadNodeInfo(request, response, "getRemoteNodeInfo", nodeId) != NodeInfoFault::kNone) {
        SetErr(NODE_ERR_BAD_NODE_INFO);
        return false;
    }
    // A peer that answers with this unit's own id (or an address that leads
    // back here) would make every request "to that node" run here.
    if (DRNode::isLocalNodeId(nodeId)) {
        SetErr(NODE_ERR_WRONG_NODE);
        NODE_ERR(kModCred, "getRemoteNodeInfo", "Remote nodeId [%s] is the local node id",
                 nodeId.c_str());
        return false;
    }
    std::string credId;
    // Draws again while the id is empty or equals the local one. Normally the first draw ends the
    // loop; after 8 bad draws it ends with a bad id, which is why the next test repeats both
    // conditions.
    for (int i = 0; i < kMaxIdDraws && (credId.empty() || DRNode::isLocalNodeId(credId)); ++i)
        credId = KestDRCore::GenerateUUID();
    if (!cred_.setNodeId(nodeId) || credId.empty() || DRNode::isLocalNodeId(credId) ||
        !cred_.setCredId(credId)) {
        NODE_ERR(kModCred, "getRemoteNodeInfo",
                 "Failed to set nodecred by nodeId[%s] and credId[%s]", nodeId.c_str(),
                 credId.c_str());
        return false;
    }
    ClearErr();
    return true;
}

bool CredCreate::requestRemoteSession() {
    // Sharing needs a source credential given by id, since the other setCred overloads leave
    // source_ empty. In all other cases the peer is asked for a session of its own.
    if (sharesSourceSession() && !source_.session.empty() && isPermanent(source_))
        return shareSourceSession();
    const Response response = sendReq(getSessionRequestAPI());
    if (!response.isSuccess()) return false;
    const std::string session = ReadSession(response, "requestRemoteSession");
    if (session.empty()) return false;
    // The key the peer presented to the exchanges so far, all verified by
    // the trust directory: the credential is bound to it.
    const std::string peerKey = sender_->peerKey();
    // Tries the session through a separate sender, so the result shows that the session works by
    // itself and not merely that the login behind sender_ does.
    if (!CredUtils::TestSessionValid(cred_.conn, session, peerKey)) {
        NODE_ERR(kModCred, "requestRemoteSession", "Invalie session[%s] of conn[%s]",
                 SessionPrefix(session).c_str(), ConnText(cred_.conn).c_str());
        // Nobody would hold it: it must not stay at the peer.
        CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(cred_.conn, session, peerKey);
        return false;
    }
    // A credential is not stored without a key: DRNodeCredSet later hands the stored key to its
    // sender before a password is sent.
    if (peerKey.empty()) {
        SetErr(NODE_ERR_TLS);
        NODE_ERR(kModCred, "requestRemoteSession", "No public key of conn[%s] to bind to",
                 ConnText(cred_.conn).c_str());
        CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(cred_.conn, session, peerKey);
        return false;
    }
    cred_.peer_key = peerKey;
    if (!cred_.setSession(session)) {
        NODE_ERR(kModCred, "requestRemoteSession", "Bad session of host [%s]",
                 cred_.conn.addr.c_str());
        return false;
    }
    return true;
}

// The session of the credential given as proof, which the peer's answer to
// it showed to be live: asking the peer for a new one on every such creation
// would leave the peer a session for each. The release rule keeps a session
// while any credential holds it.
bool CredCreate::shareSourceSession() {
    // cred_.node_id is what the peer reported just now in getRemoteNodeInfo, so this catches an
    // address that has come to lead to another node, where the session would mean nothing.
    if (source_.node_id != cred_.node_id) {
        NODE_ERR(kModCred, "requestRemoteSession", "Different nodeId [%s] of credId [%s]",
                 cred_.node_id.c_str(), source_.cred_id.c_str());
        return false;
    }
    // The key travels with the session it was recorded for, rather than being taken from the
    // current sender.
    cred_.peer_key = source_.peer_key;
    if (!cred_.setSession(source_.session)) {
        NODE_ERR(kModCred, "requestRemoteSession", "Bad session of host [%s]",
                 cred_.conn.addr.c_str());
        return false;
    }
    return true;
}

bool CredCreate::insertCredNodeRecord() {
    if (!cred_.isValid()) {
        SetErr(NODE_ERR_BAD_PARAM, "node");
        NODE_ERR(kModCred, "insertCredNodeRecord", "Failed to insert invalid node[%s]",
                 JsonExt::toString(cred_.toJson()).c_str());
        return false;
    }
    KestDRCore::InsertCommand insert;
    // The table comes from the same class that chose the session request, so one insert serves
    // permanent and temporary credentials.
    insert.SetTable(getCredTableHandler());
    insert.SetFieldValues(cred_.ToSqliteRecord());
    if (!NodeDBHandler::GetHandler().InsertRecord(insert)) {
        SetErr(NODE_ERR_CRED_NOT_FOUND);
        NODE_ERR(kModCred, "insertCredNodeRecord", "Failed to insert record [%s]",
                 insert.ToStr().c_str());
        return false;
    }
    return true;
}

bool CredCreate::process() {
    if (!checkParameter()) return false;
    if (!getRemoteNodeInfo()) {
        NODE_ERR(kModCred, "process", "Failed to get info of node [%s]", cred_.conn.addr.c_str());
        return false;
    }
    if (!requestRemoteSession()) {
        // Gives one code for all the ways a session can fail to be obtained; the specific cause
        // remains in the log written by the step itself.
        SetErr(NODE_ERR_NO_SESSION_GIVEN);
        NODE_ERR(kModCred, "process", "Failed to request session of remote node [%s]",
                 cred_.conn.addr.c_str());
        return false;
    }
    if (!insertCredNodeRecord()) {
        NODE_ERR(kModCred, "process", "Failed to insert crednode to db");
        // The failed insert left no row, so a new session has a use count of 0 and is deleted at
        // the peer. A shared session still has the row of its source, count 1 or more, and is
        // kept.
        CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(cred_.conn, cred_.session,
                                                          cred_.peer_key);
        // Keeps this object from presenting a session that may just have been deleted.
        cred_.session.clear();
        return false;
    }
    // Done after the insert and without looking at the result: the credential exists by now, and a
    // failed refresh does not undo it.
    NodeCache(cred_.node_id, true).Update();
    ClearErr();
    return true;
}

}  // namespace KestDRNode
