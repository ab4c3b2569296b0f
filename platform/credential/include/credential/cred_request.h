// One HTTP(S) exchange with a peer's web API host (platform/webapi/README.md):
// a method call on "webapi/entry.cgi" built from the handles, or a plain GET
// of any URL (the connectability probe).
//
// HTTPS peers are verified (chain and name) against the certificates in the
// unit's trust directory, never without. Nothing secret travels in clear: a
// request that carries a session (an access token) or requires encryption
// (mode ENCRYPT_HTTPS_ONLY), and any login, is refused unless it goes over
// https, before anything is sent. A failed exchange always leaves a non-zero
// error number.
//
// Exchanges with one peer share a kept connection within a process, held to
// the same checks as a new one (peer_connection_pool.h); a request whose
// connection broke off once it had left is never sent again.
#pragma once

#include <json/json.h>

#include <string>

#include "credential/cred_handle.h"

namespace KEST {

class CredRequest {
public:
    enum Error {
        ERR_NONE = 0,
        ERR_TOKEN_REFUSED = 4,  // the host refused the access token (HTTP 401/403)
        ERR_CONNECT = 5,        // cannot resolve, connect, or the connection broke
        ERR_TLS = 6,            // TLS handshake or certificate verification failed
        ERR_OTHER = 7,          // anything else, including a refused request
        ERR_PLAIN_HTTP = 8,     // a secret would have left over http: nothing was sent
        ERR_TIMEOUT = 10,       // no answer within the time-out
    };
    // Second argument of Process.
    enum Mode {
        MODE_REQUEST = 0,  // a method call: the answer is the host's envelope
        MODE_PROBE = 2,    // reachability: the host answered over HTTP(S)
    };
    // SetEncryptMode: the request may only travel over https.
    static constexpr int ENCRYPT_HTTPS_ONLY = 2;
    // Seconds allowed to connect (TCP and TLS), and to answer when no
    // response time-out is set: a peer 400 ms away with loss needs several
    // round trips and a retransmission or two (1 s, 2 s, 4 s...) for it.
    static constexpr int DEFAULT_TIMEOUT = 30;
    // Where this unit keeps the certificates of the peers it trusts (PEM files).
    static const char *const TRUST_DIR;
    // The host's reachability probe, which runs nothing.
    static const char *const PROBE_PATH;

    CredRequest() = default;
    CredRequest(const CredRequest &) = delete;
    CredRequest &operator=(const CredRequest &) = delete;

    // Prepares a method call to the peer that cred names, carrying the
    // session's access token and held to its peer key; false for an
    // incomplete handle.
    static bool CreateWebAPIRequest(CredRequest &request, const KESTCRED *cred,
                                    const KESTCREDSESS *sess, const std::string &api, int version,
                                    const std::string &method, const Json::Value &params);

    // protocol "http", "https", or "flk" (a relay alias, resolved through the
    // unit's relay map). False when the URL cannot be made.
    bool SetURL(const std::string &protocol, const std::string &host, int port,
                const std::string &path);
    bool SetDefaultTimeout(int seconds);
    bool SetResponseTimeout(int seconds);
    bool SetEncryptMode(int mode);
    // The host takes no uploads: a request carrying a file is refused when sent.
    bool SetUploadFile(const std::string &name, const std::string &path);
    // A JSON body to POST (a plain GET without one).
    void SetBody(const Json::Value &body);
    void SetAccessToken(const std::string &token) { token_ = token; }
    // Over https the peer must present this public key (the form of
    // KESTCredSess::peerKey) besides a verified certificate; "" for none.
    void SetPeerKey(const std::string &key) { peerKey_ = key; }
    // After an https exchange: the public key the peer presented.
    const std::string &GetPeerKey() const { return seenKey_; }

    // Sends and waits for the answer (`wait` is kept for callers: every
    // exchange waits). True when the host answered as `mode` expects; a probe
    // also counts a host whose certificate fails verification as reachable
    // (the exchange stops at the handshake, before anything is sent).
    bool Process(bool wait, int mode);
    const std::string &GetResponse() const { return response_; }
    int GetError() const { return error_; }
    long GetHttpStatus() const { return httpStatus_; }

private:
    bool fail(int error);

    std::string url_;
    std::string proofUrl_;  // the host's probe, which runs nothing
    bool https_ = false;
    std::string host_;  // of the URL, a relay alias resolved
    int port_ = 0;
    std::string body_;
    bool hasBody_ = false;
    std::string token_;
    std::string peerKey_;
    std::string seenKey_;
    int defaultTimeout_ = DEFAULT_TIMEOUT;
    int responseTimeout_ = 0;
    int encryptMode_ = 0;
    bool upload_ = false;
    std::string response_;
    long httpStatus_ = 0;
    int error_ = ERR_NONE;
};

class CredRequestUtil {
public:
    // Logs in to the peer that cred names with its account and password and
    // the one-time code (may be empty); a success puts the new session into
    // sess. The exchange is held to sess's peer key when it has one, and
    // otherwise teaches it the key the peer presented. True when the host answered (answer holds
    // its envelope); false when no answer came (also for a login that would leave https).
    static bool LoginWithOTP(const KESTCRED *cred, const std::string &otpcode, KESTCREDSESS *sess,
                             Json::Value &answer);
    // Ends the session at the peer and forgets it.
    static bool Logout(const KESTCRED *cred, KESTCREDSESS *sess);
};

class CredRequestFarlink {
public:
    // Where the unit's relay map lives: {"alias": {"host", "protocol", "port"}}.
    static const char *const MAP_PATH;

    // The concrete connection behind a relay alias; false (info null) when
    // the map does not know it. err, when given, gets a short reason.
    static bool GetConnInfo(const std::string &alias, Json::Value &info, std::string *err);
};

}  // namespace KEST
