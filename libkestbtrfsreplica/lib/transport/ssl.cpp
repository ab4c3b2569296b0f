/*
 * Runs TLS for either end over a socket that the caller has connected and still owns. An Init call
 * makes the context, the matching Start call does the handshake on the descriptor, and only then
 * can Read and Write carry data; without a session they return -1. The client's writes pass
 * through a buffer that Write empties before it returns, while the server writes straight to the
 * socket. Certificates are reduced to text by one shared function, so the peer's fingerprint and
 * that of the local receive certificate can be compared directly.
 */
#include "kestbtrfsreplica/ssl.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

const char *const kCertFile = SSLTransmission::kReceiveCertFile;
const char kKeyFile[] = "/usr/local/etc/certificate/Tidewell/snapshot_receiver/privkey.pem";
const char kSessionIdContext[] = "kestbtrfsreplica";
// Room for the records of a whole stream block, on either end.
constexpr int kWriteBufferSize = 80 * 1024;
constexpr size_t kReadBufferSize = 80 * 1024;

void ignoreInfo(const SSL *, int, int) {}

// A fresh context of either end; a peer that closes without close-notify
// reads as a plain end of stream.
SSL_CTX *newContext(const SSL_METHOD *method) {
    SSL_library_init();
    SSL_load_error_strings();
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (ctx == nullptr) {
        ENGINE_LOG(LOG_ERR, "Fail to SSL_CTX_new()");
        return nullptr;
    }
    // SSL_read then returns 0 with SSL_ERROR_ZERO_RETURN, where OpenSSL 3 would otherwise report
    // SSL_ERROR_SSL.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return ctx;
}

// The records of one write (a stream block makes five) leave the client in
// one socket write rather than one each. Set after the handshake, which
// OpenSSL buffers by itself.
bool bufferWrites(SSL *ssl) {
    BIO *buffer = BIO_new(BIO_f_buffer());
    if (buffer == nullptr) return false;
    BIO *socket = SSL_get_wbio(ssl);
    // The new chain needs its own reference to the socket BIO, because SSL_set0_wbio drops the one
    // the session held for writing. On failure the buffer is not linked yet, so freeing it alone
    // leaves the session as it was.
    if (BIO_set_write_buffer_size(buffer, kWriteBufferSize) != 1 || BIO_up_ref(socket) != 1) {
        BIO_free(buffer);
        return false;
    }
    SSL_set0_wbio(ssl, BIO_push(buffer, socket));
    return true;
}

// Writes out what the write buffer holds; a signal only delays it.
bool flushWrites(SSL *ssl) {
    BIO *out = SSL_get_wbio(ssl);
    for (;;) {
        // Cleared so that an EINTR left from an earlier call cannot keep the loop going. The
        // buffer keeps what was not written, so a repeated flush continues where the last one
        // stopped.
        errno = 0;
        if (BIO_flush(out) > 0) return true;
        if (errno != EINTR) return false;
    }
}

// Releases the one reference a Certificate owns; SSL_get1_peer_certificate and PEM_read_X509 each
// hand such a reference to their caller.
struct FreeCertificate {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, FreeCertificate>;

// Hashes the whole encoded certificate, so a renewed certificate has a new fingerprint even with
// the same key. Empty text means there was no certificate or the digest failed.
std::string fingerprintOf(const Certificate &cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 gives index 10, then 7, and so "a7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::string SSLTransmission::PeerCertFingerprint() const {
    if (gTLSConn == nullptr) return "";
    return fingerprintOf(Certificate(SSL_get1_peer_certificate(gTLSConn)));
}

std::string SSLTransmission::ReceiveCertFingerprint() {
    // The file is read anew on each call, so a replaced certificate shows at once, whereas a
    // server context keeps the one it loaded. The "e" closes the descriptor on exec.
    FILE *file = fopen(kCertFile, "re");
    if (file == nullptr) return "";
    Certificate cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    fclose(file);
    return fingerprintOf(cert);
}

SSLTransmission::~SSLTransmission() {
    freeSession();
    freeContext();
}

void SSLTransmission::freeSession() {
    if (gTLSConn != nullptr) {
        // The peer sees the connection end; no close-notify alert is sent.
        SSL_set_shutdown(gTLSConn, SSL_SENT_SHUTDOWN);
        // Frees the BIOs with the session but leaves the descriptor open, since SSL_set_fd
        // attaches it without ownership.
        SSL_free(gTLSConn);
        gTLSConn = nullptr;
        // The flag describes the freed session; the next one starts without a write buffer.
        _writesBuffered = false;
    }
}

void SSLTransmission::freeContext() {
    if (gTLSCtx != nullptr) {
        SSL_CTX_free(gTLSCtx);
        gTLSCtx = nullptr;
    }
}

int SSLTransmission::ClientInit() {
    freeSession();
    freeContext();
    gTLSCtx = newContext(SSLv23_client_method());
    if (gTLSCtx == nullptr) return -1;
    SSL_CTX_set_info_callback(gTLSCtx, ignoreInfo);
    if (RAND_status() != 1) {
        ENGINE_LOG(LOG_ERR, "Not enough TLS random seed data.");
        return -1;
    }
    if (SSL_CTX_set_default_verify_paths(gTLSCtx) != 1) {
        ENGINE_LOG(LOG_ERR, "Failed to SSL_CTX_set_default_verify_paths().");
        return -1;
    }
    return 0;
}

int SSLTransmission::ServerInit() {
    freeSession();
    freeContext();
    gTLSCtx = newContext(SSLv23_server_method());
    if (gTLSCtx == nullptr) return -1;
    // The server reads the stream: several records per read call rather
    // than two calls (header, body) for each.
    SSL_CTX_set_read_ahead(gTLSCtx, 1);
    // Read-ahead gains little unless the buffer holds more than one record: 80 * 1024 = 81920
    // bytes take at least four full ones of 16384 plaintext bytes.
    SSL_CTX_set_default_read_buffer_len(gTLSCtx, kReadBufferSize);
    if (SSL_CTX_use_certificate_file(gTLSCtx, kCertFile, SSL_FILETYPE_PEM) != 1) {
        ENGINE_LOG(LOG_ERR, "Failed to use certificate file");
        return -1;
    }
    if (SSL_CTX_use_PrivateKey_file(gTLSCtx, kKeyFile, SSL_FILETYPE_PEM) != 1) {
        ENGINE_LOG(LOG_ERR, "Failed to use private key file");
        return -1;
    }
    // Compares the key with the certificate loaded above, so a mismatched pair fails the setup and
    // not a later handshake.
    if (SSL_CTX_check_private_key(gTLSCtx) != 1) {
        ENGINE_LOG(LOG_ERR, "Failed to check private key");
        return -1;
    }
    return 0;
}

int SSLTransmission::ClientStart(int sockFd) {
    _sockFd = sockFd;
    if (gTLSCtx == nullptr) return -1;
    // Drops only the session: one context can serve several connections in turn.
    freeSession();
    gTLSConn = SSL_new(gTLSCtx);
    if (gTLSConn == nullptr) {
        ENGINE_LOG(LOG_ERR, "client failed to SSL_new()");
        return -1;
    }
    SSL_set_session_id_context(gTLSConn, reinterpret_cast<const unsigned char *>(kSessionIdContext),
                               strlen(kSessionIdContext));
    if (SSL_set_fd(gTLSConn, sockFd) != 1) {
        ENGINE_LOG(LOG_ERR, "client failed to SSL_set_fd()");
        return -1;
    }
    // On a blocking socket this lets SSL_read carry on past records without application data, such
    // as session tickets, instead of returning early.
    SSL_set_mode(gTLSConn, SSL_MODE_AUTO_RETRY);
    if (SSL_connect(gTLSConn) <= 0) {
        ENGINE_LOG(LOG_ERR, "client failed to SSL_connect()");
        return -1;
    }
    if (!bufferWrites(gTLSConn)) {
        ENGINE_LOG(LOG_ERR, "client failed to buffer its writes");
        return -1;
    }
    _writesBuffered = true;
    return 0;
}

int SSLTransmission::ServerStart(int sockFd) {
    _sockFd = sockFd;
    if (gTLSCtx == nullptr) return -1;
    freeSession();
    gTLSConn = SSL_new(gTLSCtx);
    if (gTLSConn == nullptr) {
        ENGINE_LOG(LOG_ERR, "server failed to SSL_new()");
        return -1;
    }
    if (SSL_set_fd(gTLSConn, sockFd) != 1) {
        ENGINE_LOG(LOG_ERR, "server failed to SSL_set_fd()");
        return -1;
    }
    SSL_set_mode(gTLSConn, SSL_MODE_AUTO_RETRY);
    // No write buffer is added on this end, so _writesBuffered stays false. A failed handshake is
    // not logged here.
    return SSL_accept(gTLSConn) == 1 ? 0 : -1;
}

int SSLTransmission::Read(void *buf, int len) {
    if (gTLSConn == nullptr) return -1;
    // SSL_get_error reads the thread's error queue: start it empty.
    ERR_clear_error();
    return SSL_read(gTLSConn, buf, len);
}

int SSLTransmission::Write(const void *buf, int len) {
    if (gTLSConn == nullptr) return -1;
    ERR_clear_error();
    const int n = SSL_write(gTLSConn, buf, len);
    // SSL_write succeeds once the records are in the buffer, so the flush decides whether they
    // reached the socket. After a failed flush OpenSSL already counts the data as written; sending
    // it again would duplicate it in the stream.
    if (n > 0 && _writesBuffered && !flushWrites(gTLSConn)) return -1;
    return n;
}

int SSLTransmission::getErr(int ret) {
    // A fatal code, so that the -1 from a call without a session is not taken for one worth
    // repeating. Otherwise ask right after the failed call and on the same thread, as the answer
    // depends on that thread's error queue.
    if (gTLSConn == nullptr) return SSL_ERROR_SSL;
    return SSL_get_error(gTLSConn, ret);
}

bool SSLTransmission::hasPending() const {
    // With read-ahead, records may already have left the socket, where poll no longer sees them.
    // SSL_has_pending counts unprocessed bytes too, so true does not promise that application data
    // is ready.
    return gTLSConn != nullptr && SSL_has_pending(gTLSConn) == 1;
}

}  // namespace KestBtrfsReplica
