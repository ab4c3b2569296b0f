// KEST.DR.Node.Session: login sessions of this unit that a peer node holds.
//   "create" (version 2) {"node_id"}: the node session of the caller's
//       account for that peer node -> {"session"}
//   "temp_create": a session of the caller's account that ends after five
//       minutes without use -> {"session"}
//   "get" {"session"} -> {"account"}; "delete" {"session"}
// "get" and "delete" serve the session's own account or an administrator.
#include <string>

#include "account_store.h"
#include "kestdrnode/node_session.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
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

void AnswerSession(const NodeSession &sessions, const std::string &sid,
                   KEST::APIResponse *response) {
    if (sid.empty()) {
        response->SetError(sessions.GetErrCode() != 0 ? sessions.GetErrCode() : kBadParameters);
        return;
    }
    Json::Value data(Json::objectValue);
    data["session"] = sid;
    response->SetSuccess(data);
}

// The session named by the request when the caller may see it: its user in
// `user`; otherwise the request is answered.
bool Owned(KEST::APIRequest *request, KEST::APIResponse *response, std::string &sid,
           std::string &user) {
    auto session = request->GetAndCheckString("session", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    if (session.IsInvalid() || session.Get().empty()) {
        response->SetError(kBadParameters);
        return false;
    }
    sid = session.Get();
    NodeSession sessions;
    user = sessions.GetUserBySession(sid);
    if (user.empty()) {
        response->SetError(sessions.GetErrCode());
        return false;
    }
    if (user != request->GetLoginUserName() && !IsAdmin(request->GetLoginUserName())) {
        response->SetError(kNoPermission);
        return false;
    }
    return true;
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
        NodeSession sessions;
        AnswerSession(sessions,
                      sessions.CreateNodeSession(nodeId.Get(), request->GetLoginUserName()),
                      response);
    }

    static void TempCreate(KEST::APIRequest *request, KEST::APIResponse *response) {
        NodeSession sessions;
        AnswerSession(sessions,
                      sessions.CreateTempSession(request->GetLoginUserName(), kTempTimeout),
                      response);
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
        NodeSession sessions;
        sessions.DeleteBySessionId(sid);
        if (sessions.GetErrCode() != 0)
            response->SetError(sessions.GetErrCode());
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
