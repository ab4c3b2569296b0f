/*
 * Builds the web API requests that are sent to nodes and recognises one of them, the relayed
 * privilege test. Each builder checks its arguments, collects the parameters in a JSON object and
 * passes them to build, which fixes the API name, version and method. Bad arguments give a
 * default-constructed Request rather than an exception, so callers have to check the result before
 * use. Requests that hold a password or session are marked as needing encryption, which governs
 * both how they are sent and how much of them is logged. Nothing is sent from here and no state is
 * kept.
 */
#include "kestdrnode/webapi.h"

#include "json_ext.h"
#include "kestdrnode/redact.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

using KestDRCore::Request;

const char *const kNode = "KEST.DR.Node";
const char *const kSession = "KEST.DR.Node.Session";
const char *const kCredential = "KEST.DR.Node.Credential";

std::string connText(const Conn &conn) { return JsonExt::toString(conn.toJson()); }

// The encrypt flag has two effects elsewhere: BaseCredSender::send restricts the transfer to
// HTTPS, and RedactedRequest leaves out all parameters. A builder that adds a password or session
// must therefore pass true. Without params the request carries an empty object, not null.
Request build(const char *api, int version, const char *method,
              const Json::Value &params = Json::Value(Json::objectValue), bool encrypt = false) {
    Request request(api, version, method, params);
    if (encrypt) request.setEncryptRequired(true);
    return request;
}

// Takes params by value, so the caller's object changes only when the result is assigned back.
// With an empty code the key is left out altogether, so the peer does not get an empty one-time
// code.
Json::Value withOtp(Json::Value params, const std::string &otpcode) {
    if (!otpcode.empty()) params["otpcode"] = otpcode;
    return params;
}

// Account login parameters of the create and test requests.
Json::Value accountParams(const Conn &conn, const std::string &account, const std::string &password,
                          const std::string &otpcode) {
    Json::Value params(Json::objectValue);
    params["account"] = account;
    params["password"] = password;
    params = withOtp(params, otpcode);
    // Here the connection is nested under "conn", unlike in setRequest, where its fields are
    // merged into the parameters.
    params["conn"] = conn.toJson();
    // Names the kind of login the parameters hold; the builders that work from a session or a
    // credential id put "session" or "cred_id" here.
    params["auth"] = "account";
    return params;
}

// The "set" form: the connection's fields stand at the top level.
Request setRequest(const char *method, const std::string &credId, const Conn &conn,
                   const std::string &account, const std::string &password,
                   const std::string &otpcode) {
    Json::Value params(Json::objectValue);
    params["account"] = account;
    params["password"] = password;
    params = withOtp(params, otpcode);
    params["cred_id"] = credId;
    // Marked for encryption because of the password. The test and the real form differ only in the
    // method name, so both send the same parameters.
    Request request = build(kCredential, 1, method, params, true);
    request.addParam(conn.toJson());
    return request;
}

// Shared by the create, test and temporary forms of the reverse request. The connection is
// optional: an invalid one is left out and the request is still built, so callers check only
// credId. No password or session is included, hence no encryption mark.
Request reverseRequest(const char *method, const std::string &credId, const Conn &conn) {
    Json::Value params(Json::objectValue);
    params["cred_id"] = credId;
    if (conn.isValid()) params["conn"] = conn.toJson();
    return build(kCredential, 1, method, params);
}

}  // namespace

Request WebAPI::KestCoreUserGetAPI(const std::string &name) {
    // An empty name is refused without a log line.
    if (name.empty()) return Request();
    Json::Value params(Json::objectValue);
    params["name"] = name;
    return build("KEST.Core.User", 1, "get", params);
}

Request WebAPI::getDRNodeSessionCreateAPI(const std::string &nodeId) {
    if (nodeId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeSessionCreateAPI", "Bad nodeId[%s]", nodeId.c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["node_id"] = nodeId;
    // Uses version 2 of the session API, while the other session requests here use version 1.
    return build(kSession, 2, "create", params);
}

Request WebAPI::getDRNodeSessionTempCreateAPI() { return build(kSession, 1, "temp_create"); }

Request WebAPI::getDRNodeSessionDeleteAPI(const std::string &sessionId) {
    if (sessionId.empty()) {
        // The message does not name a value, and the request is marked for encryption, because a
        // session id is enough to act as the logged-in user.
        NODE_ERR(kModWebAPI, "getDRNodeSessionDeleteAPI", "Bad sessionId");
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["session"] = sessionId;
    return build(kSession, 1, "delete", params, true);
}

Request WebAPI::getDRNodeSessionGetAPI(const std::string &sessionId) {
    // Refused silently, unlike in the delete request.
    if (sessionId.empty()) return Request();
    Json::Value params(Json::objectValue);
    params["session"] = sessionId;
    return build(kSession, 1, "get", params, true);
}

Request WebAPI::getDRNodeInfoAPI(const std::vector<std::string> &additional) {
    Json::Value params(Json::objectValue);
    // Without extra items the "additional" key is absent, not an empty list.
    if (!additional.empty()) {
        Json::Value list(Json::arrayValue);
        for (const std::string &item : additional) list.append(item);
        params["additional"] = list;
    }
    return build(kNode, 1, "info", params);
}

Request WebAPI::getDRNodeTestSyncSpeedAPI(const std::string &nodeId, int retries, int timeout) {
    // Zero is accepted for both numbers; only negative values are refused.
    if (nodeId.empty() || retries < 0 || timeout < 0) {
        NODE_ERR(kModWebAPI, "getDRNodeTestSyncSpeedAPI",
                 "invalid nodeId[%s], retries[%d], or timeout[%d]", nodeId.c_str(), retries,
                 timeout);
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["node_id"] = nodeId;
    params["retries"] = retries;
    params["timeout"] = timeout;
    return build(kNode, 1, "test_sync_speed", params);
}

Request WebAPI::getDRNodeTestDownloadSpeedAPI(const std::string &url, int retries, int timeout) {
    // Same limits as in the sync speed test: zero retries or a zero timeout passes, -1 does not.
    if (url.empty() || retries < 0 || timeout < 0) {
        NODE_ERR(kModWebAPI, "getDRNodeTestDownloadSpeedAPI",
                 "invalid url[%s], retries[%d], or timeout[%d]", url.c_str(), retries, timeout);
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["url"] = url;
    params["retries"] = retries;
    params["timeout"] = timeout;
    return build(kNode, 1, "test_download_speed", params);
}

Request WebAPI::getDRNodeTestPrivilegeAPI() { return build(kNode, 1, "test_privilege"); }

// Invalid connections are dropped without a message, and the call fails only if none is left: of
// three connections with one invalid, two are sent. The answer can thus cover fewer connections
// than the caller passed in.
Request WebAPI::getDRNodeTestConnectionAPI(const std::vector<Conn> &conns) {
    Json::Value list(Json::arrayValue);
    for (const Conn &conn : conns) {
        if (conn.isValid()) list.append(conn.toJson());
    }
    if (list.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTestConnectionAPI", "Empty connections");
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["conns"] = list;
    return build(kNode, 1, "test_connection", params);
}

// Creates a credential from an existing session, so no account or password is needed. credType is
// tested only for being non-empty and is sent as it stands in "cred_direction".
Request WebAPI::getDRNodeCredCreateAPI(const Conn &conn, const std::string &session,
                                       const std::string &credType) {
    if (!conn.isValid() || session.empty() || credType.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredCreateAPI",
                 "invalid conn[%s]/empty session or bad credType[%s]", connText(conn).c_str(),
                 credType.c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["session"] = session;
    params["conn"] = conn.toJson();
    params["auth"] = "session";
    params["cred_direction"] = credType;
    return build(kCredential, 1, "create", params, true);
}

// Creates a credential from an account login. The one-time code is not part of the check, since
// accounts without a second factor have none; withOtp then leaves it out. The message says that
// the password may be empty but never prints it.
Request WebAPI::getDRNodeCredCreateAPI(const Conn &conn, const std::string &account,
                                       const std::string &password, const std::string &otpcode,
                                       const std::string &credType) {
    if (!conn.isValid() || account.empty() || password.empty() || credType.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredCreateAPI",
                 "Invalid conn[%s] or empty account[%s]/password or bad credType[%s]",
                 connText(conn).c_str(), account.c_str(), credType.c_str());
        return Request();
    }
    Json::Value params = accountParams(conn, account, password, otpcode);
    params["cred_direction"] = credType;
    return build(kCredential, 1, "create", params, true);
}

// Creates a credential from an existing one, named by its id. The direction is fixed to
// "unidirection" here, where the other two overloads take it from the caller. With neither
// password nor session in the parameters, the request is not marked for encryption.
Request WebAPI::getDRNodeCredCreateAPI(const std::string &credId) {
    if (credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredCreateAPI", "Invalid credId[%s]", credId.c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["cred_id"] = credId;
    params["auth"] = "cred_id";
    params["cred_direction"] = "unidirection";
    return build(kCredential, 1, "create", params);
}

Request WebAPI::getDRNodeCredGetAPI(const std::string &credId) {
    if (credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredGetAPI", "credId[%s]", credId.c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["cred_id"] = credId;
    return build(kCredential, 1, "get", params);
}

// All arguments except the one-time code must be filled, so a credential cannot be changed in
// part, for example by giving only a new connection.
Request WebAPI::getDRNodeCredSetAPI(const std::string &credId, const Conn &conn,
                                    const std::string &account, const std::string &password,
                                    const std::string &otpcode) {
    if (!conn.isValid() || account.empty() || password.empty() || credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredSetAPI",
                 "empty conn[%s] or empty account[%s]/password/credId[%s]", connText(conn).c_str(),
                 account.c_str(), credId.c_str());
        return Request();
    }
    return setRequest("set", credId, conn, account, password, otpcode);
}

// Wraps a whole request for the peer to run with the credential credId: the inner request travels
// as JSON under "webapi". An invalid inner request is refused here, before it is wrapped. The
// message shows it in redacted form, since it may hold a password or session of its own.
Request WebAPI::getDRNodeCredRelayAPI(const std::string &credId, const Request &inner) {
    if (credId.empty() || !inner.isValid()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredRelayAPI", "Invalid credId [%s] or relayAPI [%s]",
                 credId.c_str(), RedactedRequestText(inner).c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["webapi"] = inner.toJson();
    params["cred_id"] = credId;
    // The relay carries whatever secret the inner request carries.
    return build(kCredential, 1, "relay", params, inner.isEncryptRequired());
}

// Only credId is checked; an invalid conn is no error and is simply not sent.
Request WebAPI::getDRNodeCredReverseCreateAPI(const std::string &credId, const Conn &conn) {
    if (credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeCredReverseCreateAPI", "Bad credId[%s]", credId.c_str());
        return Request();
    }
    return reverseRequest("reverse_create", credId, conn);
}

// Differs from the real reverse create only in its method name, so a test that passes was made
// with the parameters that the real request would carry.
Request WebAPI::getDRNodeTestCredReverseCreateAPI(const std::string &credId, const Conn &conn) {
    if (credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTestCredReverseCreateAPI", "Bad credId [%s]",
                 credId.c_str());
        return Request();
    }
    return reverseRequest("test_reverse_create", credId, conn);
}

// The account is required next to the session and is sent with it, while the session form of the
// real create request sends no account.
Request WebAPI::getDRNodeTestCredCreateAPI(const Conn &conn, const std::string &account,
                                           const std::string &session) {
    if (!conn.isValid() || account.empty() || session.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTestCredCreateAPI",
                 "invalid conn[%s] or empty account [%s] /empty session", connText(conn).c_str(),
                 account.c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["account"] = account;
    params["session"] = session;
    params["conn"] = conn.toJson();
    params["auth"] = "session";
    return build(kCredential, 1, "test_create", params, true);
}

// Carries the same login parameters as the create request but no "cred_direction".
Request WebAPI::getDRNodeTestCredCreateAPI(const Conn &conn, const std::string &account,
                                           const std::string &password,
                                           const std::string &otpcode) {
    if (!conn.isValid() || account.empty() || password.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTestCredCreateAPI",
                 "invalid conn[%s] or empty account [%s] /empty password", connText(conn).c_str(),
                 account.c_str());
        return Request();
    }
    return build(kCredential, 1, "test_create", accountParams(conn, account, password, otpcode),
                 true);
}

// Goes through setRequest like the real "set", so the connection's fields stand at the top level
// here too, not under "conn".
Request WebAPI::getDRNodeTestCredSetAPI(const std::string &credId, const Conn &conn,
                                        const std::string &account, const std::string &password,
                                        const std::string &otpcode) {
    if (credId.empty() || !conn.isValid() || account.empty() || password.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTestCredSetAPI",
                 "invalid credId[%s] or conn[%s] or empty account [%s] /empty password",
                 credId.c_str(), connText(conn).c_str(), account.c_str());
        return Request();
    }
    return setRequest("test_set", credId, conn, account, password, otpcode);
}

// Temporary form of the account login: the parameters are those of accountParams, without a
// direction.
Request WebAPI::getDRNodeTempCredCreateAPI(const Conn &conn, const std::string &account,
                                           const std::string &password,
                                           const std::string &otpcode) {
    if (!conn.isValid() || account.empty() || password.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTempCredCreateAPI",
                 "invalid conn[%s] or empty account [%s] /empty password", connText(conn).c_str(),
                 account.c_str());
        return Request();
    }
    return build(kCredential, 1, "temp_create", accountParams(conn, account, password, otpcode),
                 true);
}

// The session alone identifies the user here; no account is asked for or sent, unlike in the test
// request made from a session.
Request WebAPI::getDRNodeTempCredCreateAPI(const Conn &conn, const std::string &session) {
    if (!conn.isValid() || session.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTempCredCreateAPI", "invalid conn[%s]/empty session",
                 connText(conn).c_str());
        return Request();
    }
    Json::Value params(Json::objectValue);
    params["session"] = session;
    params["conn"] = conn.toJson();
    params["auth"] = "session";
    return build(kCredential, 1, "temp_create", params, true);
}

// Follows the rules of the other reverse requests: credId is required, the connection optional.
Request WebAPI::getDRNodeTempCredReverseCreateAPI(const std::string &credId, const Conn &conn) {
    if (credId.empty()) {
        NODE_ERR(kModWebAPI, "getDRNodeTempCredReverseCreateAPI", "Bad credId[%s]", credId.c_str());
        return Request();
    }
    return reverseRequest("temp_reverse_create", credId, conn);
}

// Looks inside a relay request built by getDRNodeCredRelayAPI. A relay whose inner request is
// "test_privilege" of the node API gives true; a relay of "info" gives false, and so does a
// "test_privilege" request that is not wrapped in a relay.
bool WebAPI::isRelayTestPrivilegeAPI(const Request &request) {
    const Json::Value &params = request.getParams();
    // The order of the tests matters: isMember may be called only on an object or null, so
    // isObject has to come before it.
    if (request.getMethod() != "relay" || request.getAPI() != kCredential || !params.isObject() ||
        !params.isMember("webapi")) {
        return false;
    }
    // The inner request is rebuilt from its JSON form, the reverse of the toJson call made when it
    // was wrapped.
    Request inner(params["webapi"]);
    return inner.getMethod() == "test_privilege" && inner.getAPI() == kNode;
}

}  // namespace KestDRNode
