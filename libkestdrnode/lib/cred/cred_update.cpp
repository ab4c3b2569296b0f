/*
 * Changes and deletes stored credentials and releases the sessions they held at the peer.
 * DRNodeCredSet needs setCredId before setCred, since the new login is tied to the stored peer
 * key; process then confirms that the address is still the same node, obtains a new session,
 * updates the row and releases the old session. DRNodeCredDelete removes the row first and
 * releases its session after. Both rely on one rule in CredUtils: a session is deleted at the peer
 * only when no row in the credential table names it, so the row has to change before the release
 * is asked for.
 */
#include "kestdrnode/cred_update.h"

#include "json_ext.h"
#include "kestdrnode/cred_permission_cache.h"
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

const char *const kSessionCol = "session";
const char *const kCredIdCol = "cred_id";
const char *const kPeerKeyCol = "peer_key";

// Rows of "node_cred" that name the session; -1 when the select failed.
int GetSessionUsedCount(const std::string &session) {
    KestDRCore::SelectCommand select;
    select.SetTable(NodeCredSqliteTable());
    select.AddField(kCredIdCol);
    select.SetCondition(KestDRCore::SqliteEqual(kSessionCol, session));
    std::vector<KestDRCore::SqliteValueList> rows;
    if (!NodeDBHandler::GetHandler().SelectRecords(select, rows)) {
        NODE_ERR(kModCred, "GetSessionUsedCount", "Failed to select nodedb");
        // Must stay distinct from 0, which tells the caller that the session is unused and may be
        // deleted at the peer.
        return -1;
    }
    return static_cast<int>(rows.size());
}

}  // namespace

bool CredUtils::TestSessionValid(const Conn &conn, const std::string &session,
                                 const std::string &peerKey) {
    if (!conn.isValid() || session.empty()) return false;
    // Logs in with nothing but the session, so a success shows that it can stand alone. Sending
    // the privilege test changes no credential here.
    CredSessionSender sender(conn, session, peerKey);
    return sender.process(WebAPI::getDRNodeTestPrivilegeAPI()).isSuccess();
}

// True means that nothing is left to do: the session is still used, already gone or now deleted.
// False means that this could not be settled. Call it after the caller's own row has been changed
// or removed; while that row still names the session, the count is at least 1 and nothing is
// released.
bool CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(const Conn &conn, const std::string &session,
                                                       const std::string &peerKey) {
    const char *func = "NotifyRemoteNodeDeleteSessionIfNotUsed";
    if (session.empty()) {
        NODE_ERR(kModCred, func, "Invalid session to notify remote delete");
        return false;
    }
    if (!conn.isValid()) {
        NODE_ERR(kModCred, func, "Bad conn[%s] to notify delete session", ConnText(conn).c_str());
        return false;
    }
    int count = GetSessionUsedCount(session);
    // With the use count unknown the session is left alone, since deleting it could cut off
    // another credential.
    if (count < 0) {
        NODE_ERR(kModCred, func, "Failed to get reference count of session from db");
        return false;
    }
    if (count > 0) {
        NODE_INFO(kModCred, func, "session is used by other cred, not notify remote to delete");
        return true;
    }
    CredSessionSender sender(conn, session, peerKey);
    Response privilege = sender.process(WebAPI::getDRNodeTestPrivilegeAPI());
    if (!privilege.isSuccess()) {
        // Only the peer's own refusal shows that the session is gone; a
        // failed delivery says nothing about it.
        if (!privilege.isValid()) {
            NODE_WARN(kModCred, func, "Failed to test session of conn[%s] with error [%s]",
                      ConnText(conn).c_str(), ErrText(sender).c_str());
            return false;
        }
        NODE_INFO(kModCred, func, "session has been invalid, no need to delete");
        return true;
    }
    // The session is used to log in for its own deletion, so no password is needed.
    Response deleted = sender.process(WebAPI::getDRNodeSessionDeleteAPI(session));
    if (!deleted.isSuccess()) {
        NODE_ERR(kModCred, func,
                 "Failed to notify remote node delete session of conn[%s] with resp [%s]",
                 ConnText(conn).c_str(), ResponseText(deleted).c_str());
        return false;
    }
    return true;
}

// Refreshes both cache entries once a credential has been loaded, whether or not process ran or
// succeeded. An empty node id means that setCredId never succeeded.
DRNodeCredSet::~DRNodeCredSet() {
    if (cred_.node_id.empty()) return;
    NodeCache(cred_.node_id, true).Update();
    CredPermissionCache(cred_.cred_id).Update();
}

bool DRNodeCredSet::setCredId(const std::string &credId) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (credId.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "setCredId", "Invalid credId");
        return false;
    }
    DRNode cred;
    if (!DRNodeDB::GetCred(credId, cred)) {
        SetErr(NODE_ERR_CRED_NOT_FOUND);
        NODE_WARN(kModCred, "setCredId", "Failed to get cred of credId[%s]", credId.c_str());
        return false;
    }
    if (!cred.isValid()) {
        SetErr(NODE_ERR_INVALID_CRED);
        NODE_ERR(kModCred, "setCredId", "Invalid cred [%s]", credId.c_str());
        return false;
    }
    // Assigned after both tests, so a failed call leaves the credential loaded before.
    cred_ = cred;
    ClearErr();
    return true;
}

// Call setCredId first: the stored peer key is read from cred_ below.
bool DRNodeCredSet::setCred(const Conn &conn, const std::string &account,
                            const std::string &password, const std::string &otpcode) {
    if (!BaseSender::IsConnectable(conn)) {
        SetErr(NODE_ERR_NOT_CONNECTABLE);
        NODE_ERR(kModCred, "setCred", "Connection Failed with conn[%s]", ConnText(conn).c_str());
        return false;
    }
    if (!sender_.setConn(conn)) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "setCred", "Failed to set conn[%s]", ConnText(conn).c_str());
        return false;
    }
    if (!sender_.setCred(account, password, otpcode)) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModCred, "setCred", "Failed to set cred[%s]", account.c_str());
        return false;
    }
    // The password goes only to the peer the credential was made against.
    sender_.setPeerKey(cred_.peer_key);
    // Comes last, when connection, login and expected peer key are all in place.
    if (!sender_.init()) {
        SetErr(sender_.GetErrCode(), sender_.GetErrMsg());
        NODE_ERR(kModCred, "setCred", "Failed to init sender of conn [%s]/account[%s]",
                 ConnText(conn).c_str(), account.c_str());
        return false;
    }
    ClearErr();
    return true;
}

bool DRNodeCredSet::checkRemoteNodeInfo() {
    const Request request = WebAPI::getDRNodeInfoAPI({});
    const Response response = sender_.process(request);
    if (sender_.GetErrCode() != 0) {
        SetErr(sender_.GetErrCode(), sender_.GetErrMsg());
        NODE_ERR(kModCred, "checkRemoteNodeInfo",
                 "Failed to get remote node info since sender error[%s]", ErrText(sender_).c_str());
        return false;
    }
    std::string nodeId;
    // Separates an unusable answer from one that names no node; the two get different error codes
    // below.
    const NodeInfoFault fault = ReadNodeInfo(request, response, "checkRemoteNodeInfo", nodeId);
    if (fault != NodeInfoFault::kNone) {
        // An empty id is no id of the credential's node.
        SetErr(fault == NodeInfoFault::kBadAnswer ? NODE_ERR_BAD_NODE_INFO : NODE_ERR_WRONG_NODE);
        return false;
    }
    // The new address may differ from the stored one, but it has to lead to the same node;
    // otherwise the row would keep one node's id with another node's connection and session.
    if (nodeId != cred_.node_id) {
        SetErr(NODE_ERR_WRONG_NODE);
        NODE_ERR(kModCred, "checkRemoteNodeInfo",
                 "Different nodeId [%s] to setCred, [%s] is expected", nodeId.c_str(),
                 cred_.node_id.c_str());
        return false;
    }
    return true;
}

// Changes neither the row nor the peer's sessions, so it can serve as a trial run; process starts
// with it too.
bool DRNodeCredSet::check() {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (!cred_.isValid()) {
        SetErr(NODE_ERR_INVALID_CRED);
        NODE_ERR(kModCred, "check", "Invalid credential [%s]", cred_.cred_id.c_str());
        return false;
    }
    // Fails when setCred was not called or did not get as far as a connection and login.
    if (!sender_.isCredValid() || !sender_.getConn().isValid()) {
        SetErr(NODE_ERR_INVALID_SENDER);
        NODE_ERR(kModCred, "check", "sender [%s] is invalid", ConnText(sender_.getConn()).c_str());
        return false;
    }
    if (!checkRemoteNodeInfo()) {
        NODE_ERR(kModCred, "check", "Failed to check node info of remote node [%s]",
                 cred_.conn.addr.c_str());
        return false;
    }
    ClearErr();
    return true;
}

bool DRNodeCredSet::requestRemoteSession() {
    const Conn &conn = sender_.getConn();
    const Request request = WebAPI::getDRNodeSessionCreateAPI(DRNode::getLocalNodeId());
    const Response response = sender_.process(request);
    if (!response.isSuccess()) {
        NODE_ERR(kModCred, "requestRemoteSession", "Bad resp[%s]/req[%s] of host[%s]",
                 ResponseText(response).c_str(), RedactedRequestText(request).c_str(),
                 conn.addr.c_str());
        return false;
    }
    const std::string session = ReadSession(response, "requestRemoteSession");
    if (session.empty()) return false;
    // Tested with the key the peer showed in this login, not with the stored one.
    if (!CredUtils::TestSessionValid(conn, session, sender_.peerKey())) {
        NODE_ERR(kModCred, "requestRemoteSession", "Invalie session of conn[%s]",
                 ConnText(conn).c_str());
        return false;
    }
    // Kept apart from cred_.session, because setCredRecord compares the two and process still
    // needs the old one to release it.
    session_ = session;
    return true;
}

// Writes only what differs from the stored credential. If just the session is new, the update
// names the session column and leaves connection and key alone.
bool DRNodeCredSet::setCredRecord() {
    const Conn &conn = sender_.getConn();
    const bool connChanged = cred_.conn != conn;
    const bool sessionChanged = cred_.session != session_;
    // The new login's peer key replaces the old one with the session.
    const std::string peerKey = sender_.peerKey();
    const bool keyChanged = cred_.peer_key != peerKey;
    if (!connChanged && !sessionChanged && !keyChanged) {
        NODE_INFO(kModCred, "setCredRecord", "No change of conn or session of credId[%s]",
                  cred_.cred_id.c_str());
        return true;
    }
    KestDRCore::UpdateCommand update;
    update.SetTable(NodeCredSqliteTable());
    update.SetCondition(KestDRCore::SqliteEqual(kCredIdCol, cred_.cred_id));
    if (connChanged) update.SetFieldValues(conn.ToSqliteRecord());
    if (sessionChanged) update.AddFieldValue(kSessionCol, session_);
    if (keyChanged) update.AddFieldValue(kPeerKeyCol, peerKey);
    NodeDBHandler db = NodeDBHandler::GetHandler();
    // An SQL update that matches no row is no error, so the change count has to be checked as
    // well: 0 shows that the credential is no longer in the table.
    if (!db.UpdateRecord(update) || db.GetChanges() != 1) {
        SetErr(NODE_ERR_CRED_NOT_FOUND);
        NODE_ERR(kModCred, "setCredRecord", "Failed to update record by sql[%s]",
                 update.ToStr().c_str());
        return false;
    }
    return true;
}

bool DRNodeCredSet::process() {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (!check()) {
        NODE_ERR(kModCred, "process", "Failed to test set credential of [%s]",
                 cred_.cred_id.c_str());
        return false;
    }
    if (!requestRemoteSession()) {
        // Replaces any earlier code, so the caller sees one error for a refused, unreadable or
        // unusable session.
        SetErr(NODE_ERR_NO_SESSION_GIVEN);
        NODE_ERR(kModCred, "process", "Failed to request session of remote node [%s]",
                 cred_.conn.addr.c_str());
        return false;
    }
    const Conn conn = sender_.getConn();
    if (!setCredRecord()) {
        if (IsSessionChanged()) {
            NODE_ERR(kModCred, "process",
                     "Failed to set credId[%s], notify remote to delete new session",
                     cred_.cred_id.c_str());
            // The update failed, so no row names the new session; its count is 0 and the peer is
            // asked to drop it.
            CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(conn, session_, sender_.peerKey());
        }
        return false;
    }
    // The row names the new session by now, so only other credentials count as users of the old
    // one. If A and B share s1 and A moves to s2, the count of s1 is 1 and it stays; once B moves
    // too, it is 0 and s1 is deleted. The old session goes with its old key but over the new
    // connection. A failure is only logged, since the change is already stored.
    if (IsSessionChanged() &&
        !CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(conn, cred_.session, cred_.peer_key)) {
        NODE_WARN(kModCred, "process", "Failed to notify remote [%s] to delete not used session",
                  ConnText(conn).c_str());
    }
    // Updated last, because the release above needed the old session and key.
    cred_.conn = conn;
    cred_.peer_key = sender_.peerKey();
    if (!session_.empty()) cred_.session = session_;
    ClearErr();
    return true;
}

bool DRNodeCredDelete::DeleteRecord() const {
    NodeDBHandler db = NodeDBHandler::GetHandler();
    if (!db.DeleteRecord(KestDRCore::SqliteEqual(kCredIdCol, credId_), NodeCredSqliteTable())) {
        NODE_ERR(kModCred, "DeleteRecord", "Failed to delete node with credId[%s] from db",
                 credId_.c_str());
        return false;
    }
    return true;
}

bool DRNodeCredDelete::process() {
    if (credId_.empty()) {
        NODE_ERR(kModCred, "process", "Invalid credId to delete");
        return false;
    }
    // Read before the row is deleted, as connection, session and key are needed afterwards. If the
    // lookup fails, the deletion is still tried; the release then stops at the empty session and
    // is only logged.
    DRNode cred;
    if (!DRNodeDB::GetCred(credId_, cred))
        NODE_WARN(kModCred, "process", "Failed to get cred[%s] from db", credId_.c_str());
    // Has to precede the release: while this row exists it counts as a user, and the session would
    // be kept.
    if (!DeleteRecord()) {
        NODE_ERR(kModCred, "process", "Failed to delete record of cred[%s]", credId_.c_str());
        return false;
    }
    if (!CredUtils::NotifyRemoteNodeDeleteSessionIfNotUsed(cred.conn, cred.session, cred.peer_key))
        NODE_WARN(kModCred, "process", "Failed to notify remote [%s] to delete session",
                  ConnText(cred.conn).c_str());
    // Without the credential there is no node whose entry could be touched.
    if (cred.node_id.empty()) return true;
    // Another credential may lead to the same node, and then its cache entry is refreshed;
    // otherwise it is removed with the last one.
    if (DRNodeDB::IsNodeIdExist(cred.node_id) > 0)
        NodeCache(cred.node_id, false).Update();
    else
        NodeCache(cred.node_id, false).Remove();
    return true;
}

}  // namespace KestDRNode
