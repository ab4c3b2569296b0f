// The sending end of the snapshot transfer protocol. The engine connects a
// sender and prepares the token's status file in its own process, forks, and
// the child runs the whole transfer with sendSnapshot. The forking process
// must destroy its copy of the sender right after the fork: a paused child
// then leaves no open connection behind, the receiver sees the end of the
// session and the token stays resumable.
#pragma once

#include <json/json.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/tcp_socket.h"

namespace KestBtrfsReplica {

class SnapSender {
public:
    SnapSender();
    ~SnapSender();
    SnapSender(const SnapSender &) = delete;
    SnapSender &operator=(const SnapSender &) = delete;

    // Connects to the receive daemon and prepares the token's status file.
    // Transfer codes: 0, 14, 4, 1 or 24.
    int prepareToSend(const std::string &token, const std::string &host, int port, bool tls);
    // For each snapshot base name, an object of metadata keys and values.
    void setSnapMeta(const Json::Value &meta);
    // The fingerprint of the receive certificate that the receiving unit
    // named (receive_certificate.h): a send in TLS goes on only with a
    // receiver that presents that certificate. "" (a receiver of an older
    // build) leaves the certificate unchecked, with a warning.
    void pinReceiver(const std::string &fingerprint) { _receiverCert = fingerprint; }
    // Sends the chain of snapshots (paths, in order) incrementally to parent
    // with the clone sources. 0, a transfer code, 249 (paused) or 250 (stopped).
    int sendSnapshot(const std::string &token, const std::vector<std::string> &snapshots,
                     std::string parent, std::vector<std::string> clones);

    // Whether the receive daemon at host and port is the unit nodeId.
    static bool isValidConnection(const std::string &nodeId, const std::string &host, int port);
    // Signal the send process of the token: SIGUSR1 stops, SIGTERM pauses.
    static int stopSend(const std::string &token);
    static int pauseSend(const std::string &token);
    // Records a send that ended before its stream began: state 2 with err.
    static int stopSendWithErr(const std::string &token, int err);
    static int killSendProc(const std::string &token, int sig);

    bool isValidSubvol(const std::string &path);

    // Set only from the send process's signal handler.
    static volatile sig_atomic_t gblStopped;
    static volatile sig_atomic_t gblPaused;

private:
    int sendCmd(uint32_t cmd, uint32_t seq, uint32_t len, const void *payload);
    // Sends a command whose payload sits in frame after room for its header.
    int sendFrame(uint32_t cmd, uint32_t seq, uint32_t len, char *frame);
    // A stream block of len bytes that the pipe pipeFd holds.
    int sendSplicedFrame(uint32_t seq, int pipeFd, uint32_t len);
    int sendCmdAndWaitAck(uint32_t cmd, uint32_t seq, uint32_t len, const void *payload);
    int sendTextAndWaitAck(uint32_t cmd, const std::string &text);
    int recvAck(ReplicaAck &ack);
    int recvAckAndValidate(uint32_t cmd, uint32_t seq, bool ignoreSeq);
    void noteReceiverFailure(uint32_t answer);
    // Sends cmd and reads its answer, whose other words carry values (the
    // version, the resume count) rather than a plain result.
    int exchangeForAnswer(uint32_t cmd, uint32_t len, const void *payload, ReplicaAck &ack);
    int askVersion();
    int sendCMDSSL(bool tls);
    // Whether the TLS session runs with the receiver that its unit named.
    bool isPinnedReceiver() const;
    int sendCMDLOCK(const std::string &parent, const std::vector<std::string> &clones);
    int sendCMDCOUNT();
    int sendCMDUPDATE(const std::string &name);
    int sendDiff(const std::string &snapshot, const std::string &parent,
                 const std::vector<std::string> &clones);
    bool initSendSizeAndStatus(const std::vector<std::string> &snapshots, const std::string &parent,
                               const std::vector<std::string> &clones);
    int sendChain(const std::vector<std::string> &snapshots, std::string parent,
                  std::vector<std::string> clones);
    int sendOneSnapshot(const std::string &path, const std::string &parent,
                        const std::vector<std::string> &clones);
    void finishStatus(int &result);

    TCPSocket _socket;
    std::string _token;
    int _remoteVersion = SNAP_REPLICA_VERSION_BASE;
    // Seconds the receiver may stay silent while it takes nothing of what
    // was sent ("snapshot_sender_timeout").
    unsigned _recvTimeout = 60;
    bool _tls = false;
    std::string _receiverCert;
    Json::Value _snapMeta;
    uint64_t _resumeCount = 0;
    SyncStatus _status;
    // The receiver answered with a failure: the session's end is its verdict,
    // not a broken connection.
    bool _receiverFailed = false;
    // What the receiver answered when it failed, as it gave it (0: none).
    uint32_t _receiverAnswer = 0;
};

}  // namespace KestBtrfsReplica
