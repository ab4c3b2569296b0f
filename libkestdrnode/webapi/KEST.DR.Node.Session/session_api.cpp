// KEST.DR.Node.Session: login sessions of this unit that a peer node holds.
//   "create" (version 2) {"node_id"}: the node session of the caller's
//       account for that peer node -> {"session"}: the one made for this
//       caller before (known by the session it presents), else a new one,
//       so that asking again adds nothing and no caller is handed the
//       session made for another
//   "temp_create": a session of the caller's account that ends after five
//       minutes without use -> {"session"}
//   "get" {"session"} -> {"account"}; "delete" {"session"}
// A caller of the web API host is served "get" and "delete" only for the
// session it presents itself (the node library asks them so), so that it
// neither reads nor ends the session of another node. Root's own tools
// through the local runner are served for the session's own account or an
// administrator. Any other session, whether it exists or not, is answered
// alike (105): the answer tells nothing of the sessions there are.
#include <string>

#include "account_store.h"
#include "kestcgi/session_db.h"
#include "kestdrnode/node_session.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"
#include "webapi/webapi_paths.h"

namespace KestOSNodeSessionWebAPI {

const int kBadParameters = 101;
const int kNoPermission = 105;
const unsigned int kTempTimeout = 300;

using KestDRNode::NodeSession;

bool IsAdmin(const std::string &user) {
    bool admin = false;
    return KEST::AccountStore(KEST::kWebAPIAccountsPath).Lookup(user, admin) && admin;
}

void AnswerSession(int code, const std::string &sid, KEST::APIResponse *response) {
    if (sid.empty()) {
        response->SetError(code != 0 ? code : kBadParameters);
        return;
    }
    Json::Value data(Json::objectValue);
    data["session"] = sid;
    response->SetSuccess(data);
}

// The session named by the request when it is the caller's: its user in
// `user`; otherwise the request is answered.
bool Owned(KEST::APIRequest *request, KEST::APIResponse *response, std::string &sid,
           std::string &user) {
    auto session = request->GetAndCheckString("session", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    if (session.IsInvalid() || session.Get().empty()) {
        response->SetError(kBadParameters);
        return false;
    }
    sid = session.Get();
    const bool hostClient = KEST::APIRequest::FromHostClient();
    const std::string caller = request->GetLoginUserName();
    bool mayAct = false;
    if (!hostClient || KEST::SessionDB::KeyOf(sid) == KEST::APIRequest::CallerSessionKey()) {
        KEST_CRITICAL_SECTION(section);
        user = NodeSession().GetUserBySession(sid);
        mayAct = !user.empty() && (hostClient || user == caller || IsAdmin(caller));
    }
    if (!mayAct) response->SetError(kNoPermission);
    return mayAct;
}

class SessionAPI {
public:
    static void Create(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto nodeId =
            request->GetAndCheckString("node_id", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (nodeId.IsInvalid() || nodeId.Get().empty()) {
            response->SetError(kBadParameters);
            return;
        }
        // A caller of the host is known by the session it presents.
        const std::string caller =
            KEST::APIRequest::FromHostClient() ? KEST::APIRequest::CallerSessionKey() : "";
        if (KEST::APIRequest::FromHostClient() && caller.empty()) {
            response->SetError(kNoPermission);
            return;
        }
        std::string sid;
        int code;
        {
            KEST_CRITICAL_SECTION(section);
            NodeSession sessions;
            sid = sessions.CreateNodeSession(nodeId.Get(), request->GetLoginUserName(), caller);
            code = sessions.GetErrCode();
        }
        AnswerSession(code, sid, response);
    }

    static void TempCreate(KEST::APIRequest *request, KEST::APIResponse *response) {
        std::string sid;
        int code;
        {
            KEST_CRITICAL_SECTION(section);
            NodeSession sessions;
            sid = sessions.CreateTempSession(request->GetLoginUserName(), kTempTimeout);
            code = sessions.GetErrCode();
        }
        AnswerSession(code, sid, response);
    }

    static void Get(KEST::APIRequest *request, KEST::APIResponse *response) {
        std::string sid, user;
        if (!Owned(request, response, sid, user)) return;
        Json::Value data(Json::objectValue);
        data["account"] = user;
        response->SetSuccess(data);
    }

    static void Delete(KEST::APIRequest *request, KEST::APIResponse *response) {
        std::string sid, user;
        if (!Owned(request, response, sid, user)) return;
        int code;
        {
            KEST_CRITICAL_SECTION(section);
            NodeSession sessions;
            sessions.DeleteBySessionId(sid);
            code = sessions.GetErrCode();
        }
        if (code != 0)
            response->SetError(code);
        else
            response->SetSuccess();
    }
};

}  // namespace KestOSNodeSessionWebAPI

namespace {

using KestOSNodeSessionWebAPI::SessionAPI;

const APITableEntry gTable[] = {
    {"KEST.DR.Node.Session", 2, "create", SessionAPI::Create},
    {"KEST.DR.Node.Session", 1, "temp_create", SessionAPI::TempCreate},
    {"KEST.DR.Node.Session", 1, "get", SessionAPI::Get},
    {"KEST.DR.Node.Session", 1, "delete", SessionAPI::Delete},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
