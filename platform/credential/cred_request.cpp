#include "credential/cred_request.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "json_ext.h"
#include "trust_store.h"

namespace KEST {

const char *const CredRequest::TRUST_DIR = "/usr/kest/etc/credential/trust";

namespace {

const char *const kEntryPath = "webapi/entry.cgi";
const size_t kMaxAnswerBytes = 64u << 20;

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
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

// The pin form of the public key in a PEM certificate; "" when unreadable.
std::string publicKeyPin(const std::string &pem) {
    std::unique_ptr<BIO, int (*)(BIO *)> bio(BIO_new_mem_buf(pem.data(), (int)pem.size()),
                                             BIO_free);
    if (!bio) return std::string();
    std::unique_ptr<X509, void (*)(X509 *)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return std::string();
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (length <= 0) return std::string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, length, digest);
    OPENSSL_free(der);
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<char *>(text));
}

// The pin of the certificate the peer presented first (its own).
std::string presentedKey(CURL *h) {
    struct curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
        info->num_of_certs < 1)
        return std::string();
    for (curl_slist *item = info->certinfo[0]; item != nullptr; item = item->next) {
        const char kCert[] = "Cert:";
        if (strncmp(item->data, kCert, sizeof kCert - 1) == 0)
            return publicKeyPin(item->data + sizeof kCert - 1);
    }
    return std::string();
}

void initCurlOnce() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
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
    initCurlOnce();
    // The URL parser checks every part: no address can smuggle a path,
    // credentials or another host into the URL.
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    std::string bracketed = target.find(':') != std::string::npos ? "[" + target + "]" : target;
    char *text = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PORT, std::to_string(targetPort).c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PATH, ("/" + path).c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return fail(ERR_OTHER);
    }
    url_ = text;
    curl_free(text);
    https_ = scheme == "https";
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
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    if (!c) return fail(ERR_OTHER);
    CURL *h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(defaultTimeout_));
    long total = responseTimeout_ > 0 ? responseTimeout_ : defaultTimeout_;
    curl_easy_setopt(h, CURLOPT_TIMEOUT, total);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response_);

    std::string trusted;
    if (https_) {
        // Only the unit's own trust directory counts; with nothing in it, no
        // peer verifies.
        trusted = ReadTrustedCertificates(TRUST_DIR);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        struct curl_blob blob;
        blob.data = const_cast<char *>(trusted.data());
        blob.len = trusted.size();
        blob.flags = CURL_BLOB_NOCOPY;
        if (trusted.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, "/dev/null");
        } else {
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
        // Any trusted certificate vouches for any name; a session stays with
        // the key it was made against, so one trusted unit cannot pose as
        // another. The check ends the handshake before anything is sent.
        if (!peerKey_.empty()) curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, peerKey_.c_str());
        curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
    }

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto addHeader = [&headers](const std::string &line) {
        curl_slist *l = curl_slist_append(headers.get(), line.c_str());
        if (l != nullptr) {
            (void)headers.release();
            headers.reset(l);
        }
    };
    if (hasBody_) {
        addHeader("Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    }
    if (!token_.empty()) addHeader("Authorization: Bearer " + token_);
    addHeader("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // Tries again within the same time in all.
    const long until = monotonicSeconds() + total;
    CURLcode rc;
    for (int tries = 1;; ++tries) {
        response_.clear();
        rc = curl_easy_perform(h);
        const long left = until - monotonicSeconds();
        if (rc == CURLE_OK || tries >= kTries || left < 1 || !brokeBeforeTheRequest(h, rc)) break;
        curl_easy_setopt(h, CURLOPT_TIMEOUT, left);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &httpStatus_);
    if (https_ && rc == CURLE_OK) seenKey_ = presentedKey(h);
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
