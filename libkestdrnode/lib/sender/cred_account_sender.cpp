/*
 * Sends requests under an account and password. The constructors only store the login data; the
 * login itself happens in initCred, which the base class calls while setting up for the first
 * request. loggedIn_ records that a session is open, so that login is not repeated and logout has
 * an effect only after a successful login.
 */
#include "json_ext.h"
#include "kestdrcore/error.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/redact.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

// The sender's code for the peer's refusal of a login.
int loginError(int peerCode) {
    switch (peerCode) {
        case 401:
            return NODE_ERR_LOGIN_DISABLED;
        case 402:
            return NODE_ERR_LOGIN_DENIED;
        case 403:
            return NODE_ERR_LOGIN_OTP_NEEDED;
        case 404:
            return NODE_ERR_LOGIN_OTP_WRONG;
        default:
            // Codes outside 401 to 404 end here, so each failed login gets some error code.
            return NODE_ERR_LOGIN_REFUSED;
    }
}

}  // namespace

CredAccountSender::CredAccountSender(const Conn &conn, const std::string &account,
                                     const std::string &password, const std::string &otpcode)
    : BaseCredSender(conn) {
    // The result is not needed: with an empty account or password the members stay empty, and
    // initCred reports that on first use.
    setCred(account, password, otpcode);
}

CredAccountSender::CredAccountSender(const std::string &account, const std::string &password,
                                     const std::string &otpcode) {
    setCred(account, password, otpcode);
}

// Must happen here, because the base destructor, which runs afterwards, frees the handles that the
// logout uses.
CredAccountSender::~CredAccountSender() { logout(); }

bool CredAccountSender::setCred(const std::string &a, const std::string &p, const std::string &o) {
    // Tested before anything is assigned, so a refused call keeps the earlier login data complete.
    // The one-time code may be empty.
    if (a.empty() || p.empty()) return false;
    account = a;
    password = p;
    otpcode = o;
    return true;
}

bool CredAccountSender::initCred() {
    if (cred_ == nullptr) {
        SetErr(NODE_ERR_NULL_CRED);
        NODE_ERR(kModSender, "initCred", "NULL Credential");
        return false;
    }
    if (account.empty() || password.empty()) {
        SetErr(NODE_ERR_BAD_PARAM);
        NODE_ERR(kModSender, "initCred", "Bad parameter of credHost [%s]", conn_.addr.c_str());
        return false;
    }
    if (KESTCredItemSetRemoteAccount(cred_, account.c_str()) != 0 ||
        KESTCredItemSetRemotePasswd(cred_, password.c_str()) != 0) {
        SetErr(NODE_ERR_SET_ITEM);
        NODE_ERR(kModSender, "initCred", "Failed to set the credential infomation of host [%s]",
                 conn_.addr.c_str());
        return false;
    }
    return login();
}

bool CredAccountSender::login() {
    // A second login would send the same one-time code again, which a peer normally accepts only
    // once.
    if (loggedIn_) return true;
    Json::Value answer;
    if (!KEST::CredRequestUtil::LoginWithOTP(cred_, otpcode, sess_, answer)) {
        SetErr(NODE_ERR_LOGIN_CALL);
    }
    KestDRCore::Response response(answer);
    if (response.isSuccess()) {
        loggedIn_ = true;
        return true;
    }
    int code = loginError(response.getErrCode());
    SetErr(code);
    NODE_ERR(kModSender, "login", "Failed to login of server with resp[%s] for user[%s]/err[%s]",
             JsonExt::toString(RedactSecrets(response.toJson())).c_str(), account.c_str(),
             KestDRCore::ERR::ToString(code).c_str());
    return false;
}

void CredAccountSender::logout() {
    if (!loggedIn_) return;
    KEST::CredRequestUtil::Logout(cred_, sess_);
    // Makes a further call, such as the one from the destructor, do nothing.
    loggedIn_ = false;
}

}  // namespace KestDRNode
