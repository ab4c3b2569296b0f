// TLS context and session of one transfer connection. The stream is
// encrypted; the receiver's certificate is the one its unit named in its
// answer to "receive" (receive_certificate.h), which the sender compares
// with the certificate of the session.
#pragma once

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace KestBtrfsReplica {

class SSLTransmission {
public:
    SSLTransmission() = default;
    ~SSLTransmission();
    SSLTransmission(const SSLTransmission &) = delete;
    SSLTransmission &operator=(const SSLTransmission &) = delete;

    // Each gives 0 on success, -1 on failure.
    int ClientInit();
    int ServerInit();
    int ClientStart(int sockFd);
    int ServerStart(int sockFd);

    // The results of SSL_read and SSL_write.
    int Read(void *buf, int len);
    int Write(const void *buf, int len);
    // The SSL_get_error code of a Read or Write result.
    int getErr(int ret);
    // Whether decrypted or raw input is buffered in the session, so that the
    // socket may look idle while a read would still return data.
    bool hasPending() const;

    // The SHA-256 of a certificate's DER bytes as 64 lowercase hex digits:
    // of the certificate the peer of this session presented, and of this
    // unit's receive certificate; "" when there is none or it cannot be read.
    std::string PeerCertFingerprint() const;
    static std::string ReceiveCertFingerprint();

    // The receive server's certificate, from the certificate store.
    static constexpr const char *kReceiveCertFile =
        "/usr/local/etc/certificate/Tidewell/snapshot_receiver/cert.pem";

private:
    void freeSession();
    void freeContext();

    int _sockFd = -1;
    SSL *gTLSConn = nullptr;
    SSL_CTX *gTLSCtx = nullptr;
    // Writes pass a buffer that Write empties before it returns.
    bool _writesBuffered = false;
};

}  // namespace KestBtrfsReplica
