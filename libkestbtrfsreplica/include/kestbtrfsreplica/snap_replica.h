// One replica as the engine sees it: its record together with every
// operation on it. Records on both units and the peer's copy, the snapshots
// of the replica, and its transfers (send, export, import) with their stop,
// pause and progress. The replica types derive from it and replace the
// virtual operations; every peer call goes through a NodeSender for the
// record's "dstnodeid".
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class SnapSender;

class SnapReplica {
public:
    // An empty record.
    SnapReplica();
    // Loads the record of replicaId; a failed load leaves it invalid.
    explicit SnapReplica(const std::string &replicaId);
    // Releases a sender still held (a send begun and never started), which
    // closes its connection so the receiver sees the end of the session.
    virtual ~SnapReplica();
    SnapReplica(const SnapReplica &) = delete;
    SnapReplica &operator=(const SnapReplica &) = delete;

    // Hooks of the replica types.
    virtual int PrepareSrcPath(const std::string path);
    virtual int PrepareDstPath(const std::string path);
    virtual int LockSyncSnap(std::vector<std::string> allNames, std::vector<std::string> baseNames);
    virtual int UnlockSyncSnap(std::vector<std::string> allNames,
                               std::vector<std::string> baseNames);
    // Appends this side's snapshot names (remote false) or the snapshots
    // both sides hold, in the peer's order (remote true).
    virtual int ListSnaps(std::vector<std::string> &snapshots, bool remote) const;
    virtual bool isValidSnap(const std::string snapshot) const;

    // Records and peer configuration.
    static int Create(const std::string &srcPath, const std::string &dstPath,
                      const std::string &dstNodeId, const Json::Value &localAdditional,
                      const Json::Value &remoteAdditional, std::string &replicaId,
                      const bool isLocal);
    static int List(std::vector<ReplicaConf> &confs);
    int GetLocal(ReplicaConf &conf, ReplicaConf remoteConf);
    int GetRemote(ReplicaConf &localConf, ReplicaConf &remoteConf, int &remoteErr);
    int ValidateConf(ReplicaConf remoteConf);
    int SendPreCheck();
    int Delete();
    int SetRoleSender(bool onRemote);
    int SetRoleReceiver(bool onRemote);
    // A receive token of the peer, and the fingerprint of the certificate
    // that the peer named for its receive daemon ("" from an older build).
    int AskToken(std::string &token, std::string &receiverCert);
    void SetToken(const std::string &token);
    int SwitchSrcDstPath();
    static int RenameHook(const std::string &oldPath, const std::string &newPath);
    static int ValidateConnect(const std::string &credId, const std::string &host,
                               const uint32_t port);
    const uint32_t &getRemoteOsmarVersion() const;
    // 0 for a peer below build 7146, else non-zero.
    int isRemoteShareReplica() const;

    // Snapshots.
    bool isRemoteHasSnap(const std::string &snapshot);
    int FindParentAndCloneSrcSnap(std::string &parent, std::vector<std::string> &clones) const;
    int getAndValidateSnapPath(std::vector<std::string> &snapshots, std::string &parent,
                               std::vector<std::string> &clones, std::vector<std::string> &allNames,
                               std::vector<std::string> &baseNames);
    int DeleteSnap(const std::string &snapshot, bool remote);

    // Transfers.
    int SnapSendBegin(std::string host, const uint32_t port, bool tls);
    int SnapSendStart(std::vector<std::string> snapshots, const std::string &parent,
                      std::vector<std::string> clones);
    int SnapExportBegin();
    int SnapExportStart(const std::string &outputPath, const std::string &metaPath,
                        std::vector<std::string> snapshots, const std::string &parent,
                        std::vector<std::string> clones);
    int SnapImportBegin(const std::string &inputPath, std::vector<std::string> &snapshots);
    int SnapImportStart(const std::string &inputPath, const std::string &metaPath,
                        const std::string &snapshotDir, const std::string &recvDir,
                        std::vector<std::string> &importedNames);
    // The file of this object's next export or import and its metadata
    // file (may be null), resolved when the operation was asked for (a DR
    // plan's file beneath its share): the transfer and its workers, which
    // inherit the descriptors, reach them through these only, and a path
    // given to the transfer must be the one they were resolved for. Without
    // them the transfer resolves its paths at its start, as root's tools
    // name them. Either is let go when the transfer's start ends.
    void setTransferFiles(TransferFileRef file, TransferFileRef metaFile = nullptr);
    const TransferFileRef &transferFile() const { return _transferFile; }
    int Stop();
    int Pause();
    int GetProgress(int &state, uint64_t &synced, uint64_t &total, int &error);
    static int ErrCodeMap(const int code);
    void SetSnapSendMeta(const Json::Value &meta);

    // The record this object works on.
    const ReplicaConf &getConf() const { return _conf; }

    // Releases the sender of a send begun in this process without closing
    // what a forked child still uses: a process that forks after
    // SnapSendBegin calls it on its own side right after the fork.
    void releaseSender();

protected:
    ReplicaConf _conf;
    SnapSender *_pClient;
    Json::Value _snapSendMeta;
    mutable uint32_t _remoteOsmarVersion;
    TransferFileRef _transferFile;
    TransferFileRef _metaFile;

private:
    // The transfer's file (accessed so) and its metadata file (the other
    // way; none for an empty path) for these paths: those set, or resolved
    // now and kept; false (logged) when a path is refused or the file set
    // was resolved for another path.
    bool transferFileFor(const std::string &path, TransferAccess access);
    bool metaFileFor(const std::string &metaPath, TransferAccess fileAccess);
    bool heldFileFor(TransferFileRef &held, const std::string &path, TransferAccess access);
};

}  // namespace KestBtrfsReplica
