/*
 * Logs a session in and out at a host, and looks up relay aliases in a local JSON map. Login and
 * logout both go through one HTTPS-only exchange, which keeps the token and peer key in the
 * caller's session. When the credential's protocol is "flk", SetURL turns its host into a real
 * address through GetConnInfo.
 */
#include <fstream>
#include <iterator>

#include "credential/cred_request.h"
#include "json_ext.h"

namespace KEST {

namespace {

const char *const kAuthPath = "webapi/auth.cgi";

// An exchange with the host's login endpoint; only ever over https.
// sess's peer key holds the exchange, or learns the key the peer presented.
bool authExchange(const KESTCRED *cred, const Json::Value &body, KESTCREDSESS *sess,
                  const std::string &token, Json::Value &answer) {
    answer = Json::Value();
    if (cred == nullptr || sess == nullptr) return false;
    CredRequest request;
    if (!request.SetURL(cred->protocol, cred->host, cred->port, kAuthPath)) return false;
    request.SetEncryptMode(CredRequest::ENCRYPT_HTTPS_ONLY);
    request.SetBody(body);
    request.SetAccessToken(token);
    request.SetPeerKey(sess->peerKey);
    if (!request.Process(true, CredRequest::MODE_REQUEST)) return false;
    // The first answered exchange pins the key, even if the host declined the login; Process then
    // fails a later exchange that meets another key.
    if (sess->peerKey.empty()) sess->peerKey = request.GetPeerKey();
    return JsonExt::fromString(request.GetResponse(), answer);
}

}  // namespace

const char *const CredRequestFarlink::MAP_PATH = "/usr/kest/etc/credential/farlink.json";

// True means the host answered with JSON, not that the login worked: a refusal leaves the
// session's token as it was, and the caller must read the answer.
bool CredRequestUtil::LoginWithOTP(const KESTCRED *cred, const std::string &otpcode,
                                   KESTCREDSESS *sess, Json::Value &answer) {
    if (cred == nullptr || sess == nullptr) return false;
    Json::Value body(Json::objectValue);
    body["method"] = "login";
    body["account"] = cred->account;
    body["password"] = cred->password;
    if (!otpcode.empty()) body["otpcode"] = otpcode;
    if (!authExchange(cred, body, sess, std::string(), answer)) return false;
    bool success = false;
    Json::Value data;
    std::string sid;
    if (JsonExt::getBool(answer, "success", success) && success &&
        JsonExt::getObject(answer, "data", data) && JsonExt::getString(data, "sid", sid)) {
        sess->accessToken = sid;
    }
    return true;
}

bool CredRequestUtil::Logout(const KESTCRED *cred, KESTCREDSESS *sess) {
    if (cred == nullptr || sess == nullptr || sess->accessToken.empty()) return false;
    Json::Value body(Json::objectValue), answer;
    body["method"] = "logout";
    bool sent = authExchange(cred, body, sess, sess->accessToken, answer);
    // The token is dropped even when the exchange failed, so a second logout returns false without
    // contacting the host.
    sess->accessToken.clear();
    return sent;
}

bool CredRequestFarlink::GetConnInfo(const std::string &alias, Json::Value &info,
                                     std::string *err) {
    info = Json::Value();
    std::ifstream in(MAP_PATH);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value map, entry;
    if (!JsonExt::fromString(text, map) || !map.isObject()) {
        if (err != nullptr) *err = "no relay map";
        return false;
    }
    std::string host, protocol;
    int port = 0;
    // All three fields must be read before info is filled, so a failure leaves it null. The port's
    // range is checked later, in SetURL.
    if (alias.empty() || !JsonExt::getObject(map, alias.c_str(), entry) ||
        !JsonExt::getString(entry, "host", host) ||
        !JsonExt::getString(entry, "protocol", protocol) || !JsonExt::getInt(entry, "port", port)) {
        if (err != nullptr) *err = "unknown alias";
        return false;
    }
    info = Json::Value(Json::objectValue);
    info["host"] = host;
    info["protocol"] = protocol;
    info["port"] = port;
    return true;
}

}  // namespace KEST
