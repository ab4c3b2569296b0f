#include "credential/cred_request.h"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "json_ext.h"
#include "peer_connection_pool.h"
#include "trust_store.h"

namespace KEST {

const char *const CredRequest::TRUST_DIR = "/usr/kest/etc/credential/trust";
const char *const CredRequest::PROBE_PATH = "webapi/query.cgi";

namespace {

const char *const kEntryPath = "webapi/entry.cgi";
const size_t kMaxAnswerBytes = 64u << 20;

struct CurlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

size_t collect(char *data, size_t size, size_t count, void *user) {
    std::string *out = static_cast<std::string *>(user);
    size_t n = size * count;
    if (out->size() + n > kMaxAnswerBytes) return 0;
    out->append(data, n);
    return n;
}

// The library's error number for a failed transfer.
int errorOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        // A kept connection broke off after the request left, before any
        // answer: libcurl would send it again, and was not let.
        case CURLE_SEND_FAIL_REWIND:
            return CredRequest::ERR_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return CredRequest::ERR_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return CredRequest::ERR_TLS;
        default:
            return CredRequest::ERR_OTHER;
    }
}

// Tries of a transfer whose connection broke off before any of its request
// left.
constexpr int kTries = 3;

// Whether a transfer that failed may simply go again: its connection broke
// off before any of the request left (its TLS handshake cut, say by a host
// whose time for a head ran out while a slow, lossy link lost the handshake
// twice), so the host cannot have run it. A certificate or key refused is
// no such break, nor is a refused connection (the host is not there).
bool brokeBeforeTheRequest(CURL *h, CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            break;
        default:
            return false;
    }
    long sent = 0;
    return curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0;
}

// Seconds since an arbitrary start that never jumps.
long monotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

// The body of a request, read by libcurl as it sends it. It cannot be read
// again: libcurl sends a request once more on a new connection when a kept
// one died before any answer came, even though the host may have read and
// run it; refused, the transfer fails instead (CURLE_SEND_FAIL_REWIND).
struct BodyReader {
    const std::string *body = nullptr;
    size_t offset = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user) {
    BodyReader *reader = static_cast<BodyReader *>(user);
    const size_t n = std::min(size * count, reader->body->size() - reader->offset);
    memcpy(buffer, reader->body->data() + reader->offset, n);
    reader->offset += n;
    return n;
}

int refuseRewind(void *, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }

// What identifies the trust material among the endpoints kept.
std::string digestOf(const std::string &text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

// The peer's certificate is verified, chain and name, against `trusted`
// alone.
void verifyAgainst(CURL *h, const std::string &trusted) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    struct curl_blob blob;
    blob.data = const_cast<char *>(trusted.data());
    blob.len = trusted.size();
    blob.flags = CURL_BLOB_COPY;
    if (trusted.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, "/dev/null");
    } else {
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
}

// Sets h for one exchange with `url`, its answer collected in `answer`;
// over https, the peer verified against `trusted`.
void setExchange(CURL *h, const std::string &url, long connectSeconds, long seconds,
                 std::string *answer, const std::string *trusted) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, answer);
    if (trusted != nullptr) verifyAgainst(h, *trusted);
}

void initCurlOnce() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

// The URL of `path` at the host. The URL parser checks every part: no
// address can smuggle a path, credentials or another host into the URL.
bool urlOf(const std::string &scheme, const std::string &host, int port, const std::string &path,
           std::string &url) {
    initCurlOnce();
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    char *text = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PATH, ("/" + path).c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return false;
    }
    url = text;
    curl_free(text);
    return true;
}

}  // namespace

bool CredRequest::fail(int error) {
    error_ = error;
    return false;
}

bool CredRequest::CreateWebAPIRequest(CredRequest &request, const KESTCRED *cred,
                                      const KESTCREDSESS *sess, const std::string &api, int version,
                                      const std::string &method, const Json::Value &params) {
    if (cred == nullptr || api.empty() || method.empty()) return request.fail(ERR_OTHER);
    if (!request.SetURL(cred->protocol, cred->host, cred->port, kEntryPath)) return false;
    Json::Value body(Json::objectValue);
    body["api"] = api;
    body["version"] = version;
    body["method"] = method;
    body["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    request.SetBody(body);
    if (sess != nullptr) {
        request.SetAccessToken(sess->accessToken);
        request.SetPeerKey(sess->peerKey);
    }
    return true;
}

bool CredRequest::SetURL(const std::string &protocol, const std::string &host, int port,
                         const std::string &path) {
    std::string scheme = protocol, target = host;
    int targetPort = port;
    if (protocol == "flk") {
        Json::Value info;
        if (!CredRequestFarlink::GetConnInfo(host, info, nullptr) ||
            !JsonExt::getString(info, "protocol", scheme) ||
            !JsonExt::getString(info, "host", target) ||
            !JsonExt::getInt(info, "port", targetPort)) {
            return fail(ERR_CONNECT);
        }
    }
    if ((scheme != "http" && scheme != "https") || target.empty() || targetPort < 1 ||
        targetPort > 65535) {
        return fail(ERR_OTHER);
    }
    if (!urlOf(scheme, target, targetPort, path, url_) ||
        !urlOf(scheme, target, targetPort, PROBE_PATH, proofUrl_)) {
        return fail(ERR_OTHER);
    }
    https_ = scheme == "https";
    host_ = target;
    port_ = targetPort;
    return true;
}

bool CredRequest::SetDefaultTimeout(int seconds) {
    if (seconds <= 0) return false;
    defaultTimeout_ = seconds;
    return true;
}

bool CredRequest::SetResponseTimeout(int seconds) {
    if (seconds < 0) return false;
    responseTimeout_ = seconds;
    return true;
}

bool CredRequest::SetEncryptMode(int mode) {
    encryptMode_ = mode;
    return true;
}

bool CredRequest::SetUploadFile(const std::string &name, const std::string &path) {
    upload_ = !name.empty() || !path.empty();
    return true;
}

void CredRequest::SetBody(const Json::Value &body) {
    body_ = JsonExt::toString(body);
    hasBody_ = true;
}

bool CredRequest::Process(bool /*wait*/, int mode) {
    response_.clear();
    seenKey_.clear();
    httpStatus_ = 0;
    error_ = ERR_NONE;
    if (url_.empty() || upload_) return fail(ERR_OTHER);
    // Nothing secret leaves this unit in clear text: a session is as good as
    // the password that made it.
    const bool secret = encryptMode_ == ENCRYPT_HTTPS_ONLY || !token_.empty();
    if (secret && !https_) return fail(ERR_PLAIN_HTTP);

    initCurlOnce();
    PeerEndpoint endpoint;
    endpoint.scheme = https_ ? "https" : "http";
    endpoint.host = host_;
    endpoint.port = port_;
    // Only the unit's own trust directory counts; with nothing in it, no
    // peer verifies. A connection verified against other material is not
    // used.
    const std::string trusted = https_ ? ReadTrustedCertificates(TRUST_DIR) : std::string();
    if (https_) endpoint.trustDigest = digestOf(trusted);
    PeerConnectionPool &pool = PeerConnectionPool::OfProcess();
    // Any trusted certificate vouches for any name; a session stays with the
    // key it was made against, so one trusted unit cannot pose as another.
    // The pool checks the key before anything is sent.
    const std::string pin = https_ ? peerKey_ : std::string();
    PeerConnection *connection = pool.Get(endpoint, pin);
    if (connection == nullptr) return fail(ERR_OTHER);
    const long total = responseTimeout_ > 0 ? responseTimeout_ : defaultTimeout_;
    // Tries again, and proves the connection first, within the same time in all.
    const long until = monotonicSeconds() + total;
    const std::string *verifyWith = https_ ? &trusted : nullptr;
    // A call cannot go twice: over a kept connection whose host ended it
    // unheard (restarted while the link lost its word) it would fail with
    // nothing run. A probe can, and goes again over a new connection, which
    // the call then takes.
    if (hasBody_ && PeerConnectionPool::ShouldProve(*connection)) {
        std::string ignored;
        setExchange(connection->handle.get(), proofUrl_, defaultTimeout_,
                    std::min<long>(defaultTimeout_, total), &ignored, verifyWith);
        pool.Finish(connection, pool.Perform(*connection));  // a failed one is dropped
        connection = pool.Get(endpoint, pin);
        if (connection == nullptr) return fail(ERR_OTHER);
    }
    CURL *h = connection->handle.get();
    setExchange(h, url_, defaultTimeout_, std::max(1L, until - monotonicSeconds()), &response_,
                verifyWith);

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto addHeader = [&headers](const std::string &line) {
        curl_slist *l = curl_slist_append(headers.get(), line.c_str());
        if (l != nullptr) {
            (void)headers.release();
            headers.reset(l);
        }
    };
    BodyReader reader;
    reader.body = &body_;
    if (hasBody_) {
        addHeader("Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &reader);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, refuseRewind);
    }
    if (!token_.empty()) addHeader("Authorization: Bearer " + token_);
    addHeader("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc;
    for (int tries = 1;; ++tries) {
        response_.clear();
        reader.offset = 0;
        rc = pool.Perform(*connection);
        const long left = until - monotonicSeconds();
        if (rc == CURLE_OK || tries >= kTries || left < 1 || !brokeBeforeTheRequest(h, rc)) break;
        curl_easy_setopt(h, CURLOPT_TIMEOUT, left);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &httpStatus_);
    seenKey_ = pool.Finish(connection, rc);  // the handle may be gone
    // Never: the key was checked before the request left.
    if (rc == CURLE_OK && https_ && mode != MODE_PROBE &&
        (seenKey_.empty() || (!peerKey_.empty() && seenKey_ != peerKey_))) {
        response_.clear();
        return fail(ERR_TLS);
    }
    if (rc != CURLE_OK) {
        response_.clear();
        // A host whose certificate this unit does not trust is still there:
        // the probe tells reachability, and the request that follows fails
        // on the certificate itself. Nothing was sent over that channel.
        if (mode == MODE_PROBE && rc == CURLE_PEER_FAILED_VERIFICATION) return true;
        return fail(errorOf(rc));
    }
    if (httpStatus_ == 401 || httpStatus_ == 403) return fail(ERR_TOKEN_REFUSED);
    if (mode == MODE_PROBE) {
        return httpStatus_ >= 200 && httpStatus_ < 300 ? true : fail(ERR_OTHER);
    }
    // The host answers every call with an envelope, errors included.
    Json::Value envelope;
    if (!JsonExt::fromString(response_, envelope) || !envelope.isObject()) return fail(ERR_OTHER);
    return true;
}

}  // namespace KEST
