// Byte transport of the snapshot transfer protocol: a TCP socket that can
// switch into TLS once both ends agreed on it. The object owns its descriptor.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>

#include "kestbtrfsreplica/ssl.h"

namespace KestBtrfsReplica {

class TCPSocket {
public:
    TCPSocket();
    explicit TCPSocket(int port);
    ~TCPSocket();
    TCPSocket(const TCPSocket &) = delete;
    TCPSocket &operator=(const TCPSocket &) = delete;

    const int &getPortNumber() const { return _portNumber; }
    const int &getSocketFd() const { return _sockFd; }
    // Adopts a descriptor (an accepted connection), closing any held before.
    void setSocketFd(int fd);
    bool isValidSocket() const { return _sockFd > 0; }

    bool addSigHandler(int signum, void (*handler)(int));
    bool setSocketSendTimeout(unsigned seconds);
    bool setSocketRecvTimeout(unsigned seconds);
    bool setKeepAlive();
    // Segments leave as soon as they are written (no Nagle delay).
    bool setNoDelay();
    bool setReuseAddr(int value);
    bool setSocketBlocking(bool blocking);

    // The dual-stack listening socket on the port.
    bool createSocketAndBind();
    // The accepted descriptor (close-on-exec), or -1.
    int acceptConnect();

    bool nonblockConnect(const struct sockaddr *addr, socklen_t len);
    // fromReservedPort: from a free port below 1024 when this process may
    // bind one (a receiver serves such a connection as a sender's ahead of
    // any other user's of this unit), else from any.
    bool connectToServer(const std::string &host, int port, bool fromReservedPort = false);

    // Transfer codes: 0, 33 (send time-out) or 36.
    int sendMessage(const void *buf, size_t len);
    // Transfer codes: 0, 5 (peer closed) or 37.
    int receiveMessage(void *buf, size_t len);
    // Waits until something can be read, for at most seconds after the peer
    // last took some of what this end sent: a peer still taking a stream
    // queued up on a slow link is not silent (0: no limit). False when it
    // stayed silent.
    bool awaitInput(unsigned seconds) const;
    // Whether the connection has switched to TLS.
    bool isTls() const { return _blSSLStart; }
    // The fingerprint of the certificate the peer presented in TLS
    // (SSLTransmission::PeerCertFingerprint); "" in plain.
    std::string tlsPeerFingerprint() const {
        return _blSSLStart ? _ssl.PeerCertFingerprint() : std::string();
    }
    // Plain connections only: sends head, then len bytes that the pipe pipeFd
    // holds already, moved into the socket without a copy through this
    // process. Codes as sendMessage.
    int sendWithPipeData(const void *head, size_t headLen, int pipeFd, size_t len);

    bool sslServerInit();
    bool sslServerStart();
    bool sslClientInit();
    bool sslClientStart();

protected:
    // Whether TLS holds input that the socket no longer shows as readable.
    bool hasBufferedInput() const { return _blSSLStart && _ssl.hasPending(); }
    void closeSocket();
    // sendMessage with send(2) flags for a plain connection.
    int sendBytes(const void *buf, size_t len, int flags);
    // The code of a send that failed: 33 for a time-out, else 36.
    static int sendFailure();

    int _portNumber = -1;
    int _sockFd = -1;
    bool _blSSLStart = false;
    SSLTransmission _ssl;
};

}  // namespace KestBtrfsReplica
