#include "peer_key_check.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace KEST {

namespace {

// Where a connection's SSL_CTX keeps the check of the handle that made it
// (libcurl makes one SSL_CTX per connection).
int checkIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

std::string PeerKeyCheck::PinOf(X509 *certificate) {
    if (certificate == nullptr) return std::string();
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0) return std::string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, length, digest);
    OPENSSL_free(der);
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<char *>(text));
}

bool PeerKeyCheck::Install(CURL *handle) {
    return checkIndex() >= 0 &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &PeerKeyCheck::onContext) ==
               CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
}

void PeerKeyCheck::Require(const std::string &pin) {
    required_ = pin;
    presented_.clear();
}

// A new connection: its verification, which ends the handshake when it
// fails, also runs the check.
CURLcode PeerKeyCheck::onContext(CURL *, void *context, void *self) {
    SSL_CTX *ctx = static_cast<SSL_CTX *>(context);
    if (SSL_CTX_set_ex_data(ctx, checkIndex(), self) != 1) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &PeerKeyCheck::onVerify);
    return CURLE_OK;
}

int PeerKeyCheck::onVerify(int verified, X509_STORE_CTX *store) {
    if (!verified || X509_STORE_CTX_get_error_depth(store) != 0) return verified;
    SSL *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    PeerKeyCheck *self =
        ssl == nullptr
            ? nullptr
            : static_cast<PeerKeyCheck *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), checkIndex()));
    // A connection whose check is lost is refused rather than let through.
    if (self == nullptr) return 0;
    self->presented_ = PinOf(X509_STORE_CTX_get_current_cert(store));
    if (self->presented_.empty() ||
        (!self->required_.empty() && self->presented_ != self->required_)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

}  // namespace KEST
