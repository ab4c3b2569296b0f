// Credential and session handles of the credential library: where a peer's
// web API is reached (protocol, host, port), the account and password of a
// login, and the session that a login or a stored credential presents as
// access token. Setters answer 0 on success.
#pragma once

#include <string>

struct KESTCred {
    std::string protocol;
    std::string host;
    int port = -1;
    std::string account;
    std::string password;
};

struct KESTCredSess {
    std::string accessToken;
    // The public key of the peer this session belongs to ("sha256//" and the
    // base64 SHA-256 of its DER SubjectPublicKeyInfo): every exchange with it
    // must meet that key; "" until an exchange verified by the trust
    // directory alone has learned it.
    std::string peerKey;
};

typedef KESTCred KESTCRED, *PKESTCRED;
typedef KESTCredSess KESTCREDSESS, *PKESTCREDSESS;

// Null when no memory is left; freed by the matching free function.
PKESTCRED KESTCredAlloc();
void KESTCredFree(PKESTCRED cred);
PKESTCREDSESS KESTCredSessAlloc();
void KESTCredSessFree(PKESTCREDSESS sess);

int KESTCredItemSetProtocol(PKESTCRED cred, const char *protocol);
int KESTCredItemSetHost(PKESTCRED cred, const char *host);
int KESTCredItemSetPort(PKESTCRED cred, int port);
int KESTCredItemSetRemoteAccount(PKESTCRED cred, const char *account);
int KESTCredItemSetRemotePasswd(PKESTCRED cred, const char *password);
int KESTCredSessItemSetAccessToken(PKESTCREDSESS sess, const char *token);
// The session's access token ("" when none).
const char *KESTCredSessItemGetAccessToken(const KESTCREDSESS *sess);
