// The public key a TLS peer presents, checked and learned by this library
// itself at the handshake of every new connection, so that a kept
// connection can carry requests of different pins: libcurl keeps apart the
// connections made with and without CURLOPT_PINNEDPUBLICKEY, so the probe
// (which knows no pin) and the calls after it would each open their own.
//
// The check runs in the certificate verification of OpenSSL, after the chain
// was verified against the trust material: a peer whose key is not the one
// required fails the handshake before anything is sent. It needs a full
// handshake: libcurl's cache of TLS sessions stays off on a handle it is
// installed on (a resumed session skips verification).
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <string>

namespace KEST {

class PeerKeyCheck {
public:
    PeerKeyCheck() = default;
    PeerKeyCheck(const PeerKeyCheck &) = delete;
    PeerKeyCheck &operator=(const PeerKeyCheck &) = delete;

    // Sets the check on the new connections of the handle's next transfer;
    // false when this libcurl cannot run it (another TLS library).
    bool Install(CURL *handle);
    // The key the next new connections must present ("" for any), and
    // forgets the key presented before.
    void Require(const std::string &pin);
    // The key the peer of the last new connection presented; "" when none
    // was made since Require.
    const std::string &Presented() const { return presented_; }

    // "sha256//" and the base64 SHA-256 of the certificate's DER
    // SubjectPublicKeyInfo; "" when it cannot be read.
    static std::string PinOf(X509 *certificate);

private:
    static CURLcode onContext(CURL *handle, void *context, void *self);
    static int onVerify(int verified, X509_STORE_CTX *store);

    std::string required_;
    std::string presented_;
};

}  // namespace KEST
