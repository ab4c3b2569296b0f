// KEST.DR.Node.Credential: credentials of this unit to a peer, made at a
// caller's request. The proof towards the peer is named by "auth":
//   "session": {"conn", "session"}, a session of the peer;
//   "account": {"conn", "account", "password", ["otpcode"]}, a login;
//   "cred_id": {"cred_id"}, a credential this unit already has to the peer.
// "create" stores a permanent credential -> {"src_cred": the credential};
// "temp_create" a temporary one -> the credential; "test_create" only checks
// the proof and the account at the peer. "relay" {"cred_id", "webapi": a
// request} sends the request on with this unit's stored credential of that
// id and answers the peer's answer as it came; it carries only what the DR
// tools send through it (the connection test's privilege test) and refuses
// every other request with 102, so that a peer reaches no further through
// this unit's credentials than that test. Failures answer the node library's
// code. Nothing of the parameters is logged: they may carry the caller's
// secrets.
#include <string>

#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "kestdrnode/cred_create.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSNodeCredentialWebAPI {

const int kBadParameters = 101;
const int kUnknown = 100;
// A request the relay does not carry, as the framework answers an API it
// does not serve.
const int kNotRelayed = 102;
// The longest a relayed request may wait for the peer (seconds), well below
// the host's limit for one call.
const int kMaxRelayTimeout = 30;

using KEST::APIRequest;
using KestDRNode::Conn;
using KestDRNode::CredCreate;

std::string Text(APIRequest *request, const char *name, APIRequest::PARAM_NECESSITY necessity,
                 bool &ok) {
    auto value = request->GetAndCheckString(name, necessity, nullptr);
    if (value.IsInvalid() || (necessity == APIRequest::PARAM_REQUIRED && value.Get().empty()))
        ok = false;
    return value.Get();
}

// Gives the operation its proof; false with the answer set when it fails.
bool SetProof(APIRequest *request, KEST::APIResponse *response, CredCreate &op) {
    bool ok = true;
    const std::string auth = Text(request, "auth", APIRequest::PARAM_REQUIRED, ok);
    Conn conn;
    if (ok && auth != "cred_id") {
        auto value = request->GetAndCheckObject("conn", APIRequest::PARAM_REQUIRED, nullptr);
        ok = !value.IsInvalid();
        conn = Conn::fromJson(value.Get());
    }
    bool set = false;
    if (ok && auth == "session") {
        const std::string session = Text(request, "session", APIRequest::PARAM_REQUIRED, ok);
        set = ok && op.setCred(conn, session);
    } else if (ok && auth == "account") {
        const std::string account = Text(request, "account", APIRequest::PARAM_REQUIRED, ok);
        const std::string password = Text(request, "password", APIRequest::PARAM_REQUIRED, ok);
        const std::string otp = Text(request, "otpcode", APIRequest::PARAM_OPTIONAL, ok);
        set = ok && op.setCred(conn, account, password, otp);
    } else if (ok && auth == "cred_id") {
        const std::string credId = Text(request, "cred_id", APIRequest::PARAM_REQUIRED, ok);
        set = ok && op.setCred(credId);
    } else {
        ok = false;
    }
    if (!ok) {
        response->SetError(kBadParameters);
        return false;
    }
    if (!set) response->SetError(op.GetErrCode() != 0 ? op.GetErrCode() : kUnknown);
    return set;
}

void Fail(const CredCreate &op, KEST::APIResponse *response) {
    response->SetError(op.GetErrCode() != 0 ? op.GetErrCode() : kUnknown);
}

// The member is absent, or of the type the check accepts.
bool AbsentOr(const Json::Value &json, const char *name, bool (Json::Value::*is)() const) {
    return !json.isMember(name) || (json[name].*is)();
}

// A request to relay, checked whole as it came from the caller: API name,
// version and method, parameters an object (or none), the sender's options of
// their types. An upload is refused (it would send a file of this unit), and
// so is a relay inside a relay (a loop between units would hold a worker of
// each).
bool ReadRelayedRequest(const Json::Value &json, KestDRCore::Request &out) {
    if (!json.isObject() || !json["api"].isString() || !json["method"].isString() ||
        !json["version"].isInt() || !AbsentOr(json, "params", &Json::Value::isObject) ||
        !AbsentOr(json, "timeout", &Json::Value::isInt) ||
        !AbsentOr(json, "encrypt_required", &Json::Value::isBool) ||
        !AbsentOr(json, "upload_name", &Json::Value::isString) ||
        !AbsentOr(json, "upload_path", &Json::Value::isString))
        return false;
    KestDRCore::Request request(json);
    if (!request.isValid() || !request.getUploadPath().empty() ||
        !request.getUploadName().empty() || request.getTimeout() <= 0 ||
        (request.getAPI() == "KEST.DR.Node.Credential" && request.getMethod() == "relay"))
        return false;
    if (request.getParams().isNull()) request.addParam(Json::Value(Json::objectValue));
    if (request.getTimeout() > kMaxRelayTimeout) request.setTimeout(kMaxRelayTimeout);
    out = request;
    return true;
}

// What the relay carries: the requests the DR tools send through it.
bool IsRelayed(const KestDRCore::Request &request) {
    const KestDRCore::Request test = KestDRNode::WebAPI::getDRNodeTestPrivilegeAPI();
    return request.getAPI() == test.getAPI() && request.getMethod() == test.getMethod() &&
           request.getVersion() == test.getVersion();
}

class CredentialAPI {
public:
    static void Create(APIRequest *request, KEST::APIResponse *response) {
        KestDRNode::DRNodeCredCreate op;
        if (!SetProof(request, response, op)) return;
        if (!op.process()) return Fail(op, response);
        Json::Value data(Json::objectValue);
        data["src_cred"] = op.getCred().toJson();
        response->SetSuccess(data);
    }

    static void TempCreate(APIRequest *request, KEST::APIResponse *response) {
        KestDRNode::TempCredCreate op;
        if (!SetProof(request, response, op)) return;
        if (!op.process()) return Fail(op, response);
        response->SetSuccess(op.getCred().toJson());
    }

    static void TestCreate(APIRequest *request, KEST::APIResponse *response) {
        KestDRNode::DRNodeCredCreate op;
        if (!SetProof(request, response, op)) return;
        if (!op.check()) return Fail(op, response);
        response->SetSuccess();
    }

    static void Relay(APIRequest *request, KEST::APIResponse *response) {
        bool ok = true;
        const std::string credId = Text(request, "cred_id", APIRequest::PARAM_REQUIRED, ok);
        auto inner = request->GetAndCheckObject("webapi", APIRequest::PARAM_REQUIRED, nullptr);
        KestDRCore::Request relayed;
        if (!ok || inner.IsInvalid() || !ReadRelayedRequest(inner.Get(), relayed)) {
            response->SetError(kBadParameters);
            return;
        }
        if (!IsRelayed(relayed)) {
            response->SetError(kNotRelayed);
            return;
        }
        KestDRNode::CredNodeSender sender(credId);
        if (!sender.isValid()) {
            response->SetError(sender.GetErrCode() != 0 ? sender.GetErrCode() : kUnknown);
            return;
        }
        const KestDRCore::Response answer = sender.process(relayed);
        if (!answer.isValid()) {
            response->SetError(sender.GetErrCode() != 0 ? sender.GetErrCode() : kUnknown);
        } else if (answer.isSuccess()) {
            response->SetSuccess(answer.getData());
        } else {
            response->SetError(answer.getErrCode(), answer.getErrMsg());
        }
    }
};

}  // namespace KestOSNodeCredentialWebAPI

namespace {

using KestOSNodeCredentialWebAPI::CredentialAPI;

const APITableEntry gTable[] = {
    {"KEST.DR.Node.Credential", 1, "create", CredentialAPI::Create},
    {"KEST.DR.Node.Credential", 1, "temp_create", CredentialAPI::TempCreate},
    {"KEST.DR.Node.Credential", 1, "test_create", CredentialAPI::TestCreate},
    {"KEST.DR.Node.Credential", 1, "relay", CredentialAPI::Relay},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
