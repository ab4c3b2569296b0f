/*
 * Creates, fills and frees the credential and session objects that requests are built from. Each
 * setter returns 0, or -1 when the object or the text is null, and an object is freed by the
 * function matching its allocator.
 */
#include "credential/cred_handle.h"

#include <new>

namespace {

// A null value leaves the field as it was, while an empty string is stored and so clears it.
int setText(std::string &field, const char *value) {
    if (value == nullptr) return -1;
    field = value;
    return 0;
}

}  // namespace

PKESTCRED KESTCredAlloc() { return new (std::nothrow) KESTCred(); }

void KESTCredFree(PKESTCRED cred) { delete cred; }

PKESTCREDSESS KESTCredSessAlloc() { return new (std::nothrow) KESTCredSess(); }

void KESTCredSessFree(PKESTCREDSESS sess) { delete sess; }

int KESTCredItemSetProtocol(PKESTCRED cred, const char *protocol) {
    return cred == nullptr ? -1 : setText(cred->protocol, protocol);
}

int KESTCredItemSetHost(PKESTCRED cred, const char *host) {
    return cred == nullptr ? -1 : setText(cred->host, host);
}

int KESTCredItemSetPort(PKESTCRED cred, int port) {
    if (cred == nullptr) return -1;
    cred->port = port;
    return 0;
}

int KESTCredItemSetRemoteAccount(PKESTCRED cred, const char *account) {
    return cred == nullptr ? -1 : setText(cred->account, account);
}

int KESTCredItemSetRemotePasswd(PKESTCRED cred, const char *password) {
    return cred == nullptr ? -1 : setText(cred->password, password);
}

int KESTCredSessItemSetAccessToken(PKESTCREDSESS sess, const char *token) {
    return sess == nullptr ? -1 : setText(sess->accessToken, token);
}

// The pointer reaches into the session's own string: setting the token again or freeing the
// session invalidates it.
const char *KESTCredSessItemGetAccessToken(const KESTCREDSESS *sess) {
    return sess == nullptr ? "" : sess->accessToken.c_str();
}
