/*
 * Creates, finds and removes web login sessions that carry this application's name in the CGI
 * session store. A node session is tied to a node id, a user and optionally a caller by extra data
 * stored with it, and creating one first looks for a match to reuse. Temporary sessions have no
 * such data and need a positive timeout. Searching and bulk removal share one walk over the
 * records, whose callback decides whether each record stays. The public methods set an in-progress
 * error first and replace it with the outcome before they return.
 */
#include "kestdrnode/node_session.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "json_ext.h"
#include "kestcgi/kest_cgi.h"
#include "kestdrnode/conn.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/redact.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

const char kAppName[] = "Tide Well";
const size_t kFieldSize = 1024;
const size_t kSidSize = 100;
// Being negative, this also makes CgiLogin() add the hide flag to the session's UI option, which
// temporary sessions never get.
const long long kNodeSessionTimeout = -1;
// The extra data's member that names the caller a node session was made for.
const char kCallerMember[] = "caller";

// A context that is freed on every path.
class CgiContext {
public:
    CgiContext() {
        memset(&ctx_, 0, sizeof(ctx_));
        KestCgiInit("", &ctx_);
    }
    ~CgiContext() { KestCgiFree(&ctx_); }
    // A copy would hold the same context, and both destructors would free it.
    CgiContext(const CgiContext &) = delete;
    CgiContext &operator=(const CgiContext &) = delete;
    KESTCGI_CTX *get() { return &ctx_; }

private:
    KESTCGI_CTX ctx_;
};

// Key and result of one search: GetSessionId() fills the first three members, and session_id stays
// empty unless a record matches.
struct SessionCred {
    std::string node_id;
    std::string user_name;
    std::string caller;  // the key of the session of the caller it was made for
    std::string session_id;
};

// A field of a session record; false when it cannot be read.
bool readField(json_object *record, int field, std::string &out) {
    char buf[kFieldSize];
    memset(buf, 0, sizeof(buf));
    // On failure out keeps its old content, so callers must test the result before using it.
    if (!KestCgiJsonRecordGet(record, field, buf, sizeof(buf))) return false;
    out = buf;
    return true;
}

// Returns false both for another application's session and for a record whose application cannot
// be read; readable tells the two apart.
bool IsTideWellSession(json_object *record, bool &readable) {
    std::string app;
    readable = readField(record, KESTCGI_FIELD_APP, app);
    return readable && app == kAppName;
}

Json::Value GetSessionExtra(json_object *record) {
    std::string text;
    Json::Value extra;
    // A fresh null value is returned, so anything a failed parse left in extra is dropped.
    if (!readField(record, KESTCGI_FIELD_EXTRA, text) || !JsonExt::fromString(text, extra))
        return Json::Value();
    return extra;
}

// A string member of the extra data; "" when it is not there.
std::string GetSessionExtraText(json_object *record, const char *member) {
    std::string text;
    if (!JsonExt::getString(GetSessionExtra(record), member, text)) return "";
    return text;
}

std::string GetSessionNodeId(json_object *record) { return GetSessionExtraText(record, "node_id"); }

// Never removes a session: only records the id of the last match.
int GetSessionIDByNodeUser(json_object *record, void *data) {
    SessionCred *cred = static_cast<SessionCred *>(data);
    if (cred == nullptr) {
        NODE_ERR(kModNodeSession, "GetSessionIDByNodeUser", "Null pCred to get session");
        // Returning 1 keeps the record in the store and goes for every path here; 0 would have it
        // removed, as in RemoveSessionByUser().
        return 1;
    }
    if (cred->node_id.empty() || cred->user_name.empty()) {
        NODE_WARN(kModNodeSession, "GetSessionIDByNodeUser", "empty nodeId [%s] or userName[%s]",
                  cred->node_id.c_str(), cred->user_name.c_str());
        return 1;
    }
    bool readable = false;
    bool ours = IsTideWellSession(record, readable);
    if (!readable) {
        NODE_WARN(kModNodeSession, "GetSessionIDByNodeUser", "Failed to get app of cgi");
        return 1;
    }
    std::string user;
    if (!readField(record, KESTCGI_FIELD_USER, user)) {
        NODE_WARN(kModNodeSession, "GetSessionIDByNodeUser", "Failed to get username of cgi");
        return 1;
    }
    std::string sid;
    // The caller has to match even when it is empty. A session made without a caller key reads as
    // "" and is found only by a search with an empty key, so a session made for caller "k1" is
    // never handed to "k2" or to a search without a caller. The session id is read last, and a
    // failed read leaves an earlier match untouched.
    if (ours && user == cred->user_name && GetSessionNodeId(record) == cred->node_id &&
        GetSessionExtraText(record, kCallerMember) == cred->caller &&
        readField(record, KESTCGI_FIELD_SID, sid))
        cred->session_id = sid;
    return 1;
}

// Walk callback for DeleteByUser(), where 0 removes the record and 1 keeps it. Doubtful cases are
// kept: a null or empty name, a field that cannot be read, another application or another user.
int RemoveSessionByUser(json_object *record, void *data) {
    const std::string *name = static_cast<const std::string *>(data);
    if (name == nullptr || name->empty()) {
        NODE_ERR(kModNodeSession, "RemoveSessionByUser", "Null userName to delete session");
        return 1;
    }
    bool readable = false;
    std::string user;
    if (!IsTideWellSession(record, readable) || !readField(record, KESTCGI_FIELD_USER, user) ||
        strcmp(user.c_str(), name->c_str()) != 0)
        return 1;
    NODE_WARN(kModNodeSession, "RemoveSessionByUser",
              "Delete session of userName [%s]/[%s] of nodeId[%s]", user.c_str(), name->c_str(),
              GetSessionNodeId(record).c_str());
    return 0;
}

// Matches on the application name alone, so temporary sessions are removed along with node
// sessions. A record whose application cannot be read is kept.
int RemoveNodeAppSession(json_object *record, void *) {
    bool readable = false;
    return IsTideWellSession(record, readable) ? 0 : 1;
}

// Any unsuccessful answer counts as a missing user, including a lookup that itself failed, so no
// session is created when the account cannot be confirmed.
bool IsUserExist(const std::string &userName) {
    if (userName.empty()) return false;
    return BaseSender::run(WebAPI::KestCoreUserGetAPI(userName)).isSuccess();
}

// Sessions made for this unit's own callers name its web server as their
// client; one made for a served client keeps that client's address.
void SetRemoteIP() {
    char addr[kFieldSize];
    memset(addr, 0, sizeof(addr));
    if (KestCgiGetRemoteIP(addr, sizeof(addr)) == -1) {
        NODE_INFO(kModNodeSession, "SetRemoteIP", "Local create session");
        Conn local = Conn::localHttp("127.0.0.1");
        // The final 1 overwrites existing values. These variables belong to the whole process and
        // stay set after the login that follows.
        setenv("REMOTE_ADDR", local.addr.c_str(), 1);
        setenv("REMOTE_PORT", std::to_string(local.port).c_str(), 1);
        return;
    }
    NODE_INFO(kModNodeSession, "SetRemoteIP", "create session for [%s]", addr);
}

// Opens a session for userName and returns its id, or "" on failure. No password is involved, so
// callers must first confirm the account with IsUserExist(). A negative timeout hides the session,
// and a non-empty nodeId stores the data that later searches match on.
std::string CgiLogin(const std::string &userName, long long timeout, const std::string &nodeId,
                     const std::string &callerKey) {
    if (userName.empty()) {
        NODE_ERR(kModNodeSession, "CgiLogin", "Empty user [%s]", userName.c_str());
        return "";
    }
    char sid[kSidSize];
    memset(sid, 0, sizeof(sid));
    KESTCGI_LOGIN_REC rec;
    memset(&rec, 0, sizeof(rec));
    // The record was zeroed and the copy stops one byte short, so szUser stays terminated even
    // when the name fills it.
    strncpy(rec.szUser, userName.c_str(), sizeof(rec.szUser) - 1);
    CgiContext ctx;
    NODE_INFO(kModNodeSession, "CgiLogin", "login userName [%s] to create drnode session",
              userName.c_str());
    // These four options are mandatory, and the login is not attempted if one fails. The UI and
    // extra options further down only log a warning.
    if (!KestCgiSetOption(ctx.get(), KESTCGI_OPT_SESSION, 1LL) ||
        !KestCgiSetOption(ctx.get(), KESTCGI_OPT_REMOTE_IP, 1LL) ||
        !KestCgiSetOption(ctx.get(), KESTCGI_OPT_APP, kAppName) ||
        !KestCgiSetOption(ctx.get(), KESTCGI_OPT_TIMEOUT, timeout)) {
        NODE_ERR(kModNodeSession, "CgiLogin", "Set cgi option of [%s] failed", userName.c_str());
        return "";
    }
    if (timeout < 0) {
        Json::Value ui;
        // The template is the base, so its other settings survive next to the hide flag. Text that
        // does not parse to an object is replaced by an empty one, because a member can only be
        // added to an object.
        if (!JsonExt::fromString(KestCgiLoginUIJsonConfigTemplate(), ui) || !ui.isObject())
            ui = Json::Value(Json::objectValue);
        ui["hide"] = true;
        std::string text = JsonExt::toString(ui);
        if (!KestCgiSetOption(ctx.get(), KESTCGI_OPT_UI, text.c_str()))
            NODE_WARN(kModNodeSession, "CgiLogin", "Failed to set ui opt[%s] of user[%s] login",
                      text.c_str(), userName.c_str());
    }
    if (!nodeId.empty()) {
        Json::Value extra(Json::objectValue);
        // These are the members GetSessionIDByNodeUser() compares. The caller is left out when
        // empty, which then reads back as "" and matches an empty key.
        extra["node_id"] = nodeId;
        if (!callerKey.empty()) extra[kCallerMember] = callerKey;
        std::string text = JsonExt::toString(extra);
        if (!KestCgiSetOption(ctx.get(), KESTCGI_OPT_EXTRA, text.c_str()))
            NODE_WARN(kModNodeSession, "CgiLogin", "Failed to set extra opt[%s] of user[%s] login",
                      text.c_str(), userName.c_str());
    }
    if (KestCgiLoginNoAuth(ctx.get(), sid, sizeof(sid), &rec) != 1) {
        NODE_ERR(kModNodeSession, "CgiLogin", "Failed to login session of [%s] with user[%s]",
                 kAppName, userName.c_str());
        // Emptied so that a failed login returns "" whatever the call left in the buffer.
        sid[0] = '\0';
    }
    return sid;
}

std::string GetSessionId(const std::string &nodeId, const std::string &userName,
                         const std::string &callerKey) {
    SessionCred cred{nodeId, userName, callerKey, ""};
    CgiContext ctx;
    // The removal walk serves as a search here: the callback keeps every record and copies a match
    // into cred, which must therefore outlive the call.
    if (KestCgiRemoveSessionByFunc(ctx.get(), GetSessionIDByNodeUser, &cred) != 0)
        NODE_WARN(kModNodeSession, "GetSessionId",
                  "Failed to get session of node [%s] and userName [%s]", nodeId.c_str(),
                  userName.c_str());
    return cred.session_id;
}

bool CgiLogout(const std::string &sessionId) {
    CgiContext ctx;
    // Here a zero result means failure, whereas the walk by function reports success with zero, so
    // the two tests must not be aligned.
    if (KestCgiRemoveSessionByIndex(ctx.get(), KESTCGI_FIELD_SID, sessionId.c_str()) != 0)
        return true;
    NODE_ERR(kModNodeSession, "CgiLogout", "Failed to remove session");
    return false;
}

}  // namespace

std::string NodeSession::CreateNodeSession(const std::string &nodeId, const std::string &userName) {
    // The empty caller key limits both the search and a new session to those without a caller
    // member.
    return CreateNodeSession(nodeId, userName, "");
}

std::string NodeSession::CreateNodeSession(const std::string &nodeId, const std::string &userName,
                                           const std::string &callerKey) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (nodeId.empty() || userName.empty()) {
        NODE_ERR(kModNodeSession, "CreateNodeSession", "Bad nodeId[%s] / userName[%s]",
                 nodeId.c_str(), userName.c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return "";
    }
    // Checked before the search, so an existing session is not reused for an account that can no
    // longer be confirmed.
    if (!IsUserExist(userName)) {
        SetErr(NODE_ERR_NO_USER, userName);
        NODE_ERR(kModNodeSession, "CreateNodeSession", "User [%s] is not existed",
                 userName.c_str());
        return "";
    }
    std::string sid = GetSessionId(nodeId, userName, callerKey);
    if (!sid.empty()) {
        NODE_INFO(kModNodeSession, "CreateNodeSession",
                  "session of userName [%s] for node[%s] has been existed", userName.c_str(),
                  nodeId.c_str());
        SetErr(0);
        return sid;
    }
    // Needed only for a new login, and done before it so that the session gets its client address;
    // a reused session has already returned above.
    SetRemoteIP();
    sid = CgiLogin(userName, kNodeSessionTimeout, nodeId, callerKey);
    if (sid.empty()) {
        NODE_ERR(kModNodeSession, "CreateNodeSession", "Failed to create session for nodeId[%s]",
                 nodeId.c_str());
        SetErr(NODE_ERR_SESSION_LOGIN);
        return "";
    }
    NODE_INFO(kModNodeSession, "CreateNodeSession",
              "Create node session for node[%s] with privielge of userName[%s]", nodeId.c_str(),
              userName.c_str());
    SetErr(0);
    return sid;
}

std::string NodeSession::CreateTempSession(const std::string &userName, unsigned int timeout) {
    SetErr(NODE_ERR_IN_PROGRESS);
    // Judged as a signed number so that huge values are refused: with 32-bit int, 4294967295
    // becomes -1. Passed on, it would count as a negative timeout, which CgiLogin() treats as a
    // node session's.
    const int signedTimeout = static_cast<int>(timeout);
    if (userName.empty() || signedTimeout <= 0) {
        NODE_WARN(kModNodeSession, "CreateTempSession", "Bad timeout [%d]/userName [%s]",
                  signedTimeout, userName.c_str());
        SetErr(NODE_ERR_BAD_PARAM);
        return "";
    }
    if (!IsUserExist(userName)) {
        SetErr(NODE_ERR_NO_USER, userName);
        NODE_ERR(kModNodeSession, "CreateTempSession", "User [%s] is not existed",
                 userName.c_str());
        return "";
    }
    SetRemoteIP();
    // With no node id, no extra data is stored, so CreateNodeSession() can never pick up this
    // session for reuse.
    std::string sid = CgiLogin(userName, signedTimeout, "", "");
    SetErr(sid.empty() ? NODE_ERR_SESSION_LOGIN : 0);
    return sid;
}

void NodeSession::DeleteBySessionId(const std::string &sessionId) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (sessionId.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModNodeSession, "DeleteBySessionId", "Bad sessionId[%s]", sessionId.c_str());
        return;
    }
    if (CgiLogout(sessionId)) {
        SetErr(0);
        return;
    }
    SetErr(NODE_ERR_SESSION_REMOVE);
    NODE_ERR(kModNodeSession, "DeleteBySessionId", "Failed to delete session [%s]",
             SessionPrefix(sessionId).c_str());
}

void NodeSession::DeleteByUser(const std::string &userName) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (userName.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModNodeSession, "DeleteByUser", "empty userName");
        return;
    }
    // The walk takes a non-const pointer, and a local copy provides one without casting away
    // const.
    std::string name = userName;
    CgiContext ctx;
    if (KestCgiRemoveSessionByFunc(ctx.get(), RemoveSessionByUser, &name) != 0) {
        NODE_ERR(kModNodeSession, "DeleteByUser", "Failed to remove session of userName [%s]",
                 userName.c_str());
        SetErr(NODE_ERR_SESSION_REMOVE);
        return;
    }
    SetErr(0);
}

std::string NodeSession::GetUserBySession(const std::string &sessionId) {
    SetErr(NODE_ERR_IN_PROGRESS);
    if (sessionId.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        return "";
    }
    CgiContext ctx;
    json_object *record = nullptr;
    std::string user;
    if (KestCgiGetSessionBySID(ctx.get(), sessionId.c_str(), &record) != 1) {
        SetErr(NODE_ERR_NO_SESSION);
    } else if (!readField(record, KESTCGI_FIELD_USER, user)) {
        SetErr(NODE_ERR_NO_SESSION);
        NODE_WARN(kModNodeSession, "GetUserBySession", "Failed to get username of cgi");
        user.clear();
    } else {
        SetErr(0);
    }
    // Releases the record after a successful read and after a failed one alike; it is still null
    // if the lookup delivered nothing.
    if (record != nullptr) json_object_put(record);
    return user;
}

void NodeSession::DeleteAllNodeSession() {
    SetErr(NODE_ERR_IN_PROGRESS);
    CgiContext ctx;
    if (KestCgiRemoveSessionByFunc(ctx.get(), RemoveNodeAppSession, nullptr) != 0) {
        NODE_ERR(kModNodeSession, "DeleteAllNodeSession", "Failed to remove all node session");
        SetErr(NODE_ERR_SESSION_REMOVE);
    } else {
        SetErr(0);
    }
    // The logged outcome comes from the error code, so this has to follow both SetErr() calls
    // above.
    NODE_WARN(kModNodeSession, "DeleteAllNodeSession",
              "Remove all sessions released by kestdrnode: [%s]",
              GetErrCode() != 0 ? "failed" : "success");
}

}  // namespace KestDRNode
