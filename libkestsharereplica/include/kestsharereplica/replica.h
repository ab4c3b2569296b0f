// One replica of a shared folder: the abstract replica with the hooks that
// depend on shares. The record's additional value is {"srcshare": the share
// on this unit, "dstshare": the share on the other side}. Share status: -1
// none (no such record), 1 promoted (writable), 2 demoted (read-only, that is
// registered read-only by the demote owner).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_base.h"

namespace KestShareReplica {

// The state of the current or last transfer, as GetSyncProgress reports it.
typedef enum {
    SHARE_REPLICA_SYNC_STANDBY = 0,
    SHARE_REPLICA_SYNC_PROCESS = 1,
    SHARE_REPLICA_SYNC_FAIL = 2,
    SHARE_REPLICA_SYNC_STOP = 3,
    SHARE_REPLICA_SYNC_PAUSE = 4,
    SHARE_REPLICA_SYNC_FINISH = 5,
} ShareReplicaSyncState;

class ShareReplica : public KestSnapReplica::ReplicaBase {
public:
    ShareReplica();
    explicit ShareReplica(const std::string &replicaId);
    // A record loaded already, as ListRecords gives it.
    explicit ShareReplica(const KestBtrfsReplica::ReplicaConf &record);
    ~ShareReplica() override;

    const int &getShareStatus() const { return _shareStatus; }
    const std::string &getSrcShare() const { return _srcShare; }
    const std::string &getDstShare() const { return _dstShare; }
    // The receiving side's view: with direction 1 the protected share is this
    // unit's, otherwise the peer's.
    const std::string &getProtectedShare() const;
    const std::string &getReplicatedShare() const;

    // About any share, not this object's status; they overload the hooks of
    // the same name on purpose.
    bool isDemote(const std::string &share) const;
    bool isPromote(const std::string &share) const;

    // Store the name under "srcshare" or "dstshare" and reload the shares;
    // the base's code (0, 2000, 2002, 2003).
    int setSrcShare(const std::string &name);
    int setDstShare(const std::string &name);
    // The first other share replica receiving into this one's share ("" for
    // none); 0 or 3036.
    int findDirectIn(std::string &replicaId);

    // Operations for callers (replica_operations.cpp): 0 or a code of
    // error_code.h, engine codes passed through.
    static int Create(const std::string &srcShare, const std::string &dstShare,
                      const std::string &dstVolPath, const std::string &dstNodeId,
                      std::string &replicaId, const bool &local);
    static int CreateLocalReplica(const std::string &srcShare, const std::string &dstShare,
                                  const std::string &dstVolPath, std::string &replicaId);
    static int createOldReplica(std::string &replicaId, const std::string &dstNodeId,
                                const std::string &srcShare, const std::string &dstShare,
                                const std::string &dstVolPath);
    int PromoteLocal(const std::string &share, std::string &message);
    int DemoteLocal(const std::string &share, std::string &message);
    int DeleteLocal();
    int UpdateShare(const std::string &share, const std::string &oldValue,
                    const std::string &newValue, const bool &isSource);
    using ReplicaBase::GetSyncProgress;
    int GetSyncProgress(ShareReplicaSyncState &state, uint64_t &syncedSize, uint64_t &totalSize,
                        int &error);
    int PauseSync();
    int StopSync();
    int Send(const std::string &host, const unsigned &port, const std::string &snapshot,
             const Json::Value &meta, const std::vector<std::string> &options);
    int SendLocal(const std::string &snapshot, const Json::Value &meta,
                  const std::vector<std::string> &options);

    bool storeExportSnapMeta(const std::string &path, const std::string &snap,
                             const Json::Value &meta);

    // Hooks of the abstract replica, in its order.
    int LockSyncSnap(std::vector<std::string> localNames,
                     std::vector<std::string> peerNames) override;
    int UnlockSyncSnap(std::vector<std::string> localNames,
                       std::vector<std::string> peerNames) override;
    int ListSnaps(std::vector<std::string> &names, bool remote) const override;
    bool isValidSnap(const std::string snap) const override;
    bool isValid() const override;
    bool isDemote() const override;
    bool isPromote() const override;
    bool isMyReplica(const Json::Value &additional) const override;
    int doDemote(std::string &message) override;
    int doPromote(std::string &message) override;
    int updatePromote() override;
    int deleteData() override;
    int validateReplica(const KestBtrfsReplica::ReplicaConf &local,
                        const KestBtrfsReplica::ReplicaConf &peer) override;
    int askRecvPreAction() override;
    int askRecvPostAction(const std::string &snap, const Json::Value &meta) override;
    int getRemoteSnapMeta(const std::string &snap, const Json::Value &meta,
                          Json::Value &out) override;
    int getExportSnapMetaFilePath(const std::string &snap, const Json::Value &meta,
                                  std::string &path) override;
    int getImportSnapMetaFilePath(std::string &path) override;
    void cleanMetaFile(std::string path) override;
    int importPreAction() override;
    int importPostAction(const std::string &importDir, const std::vector<std::string> &names,
                         const std::vector<Json::Value> &metas) override;

private:
    void loadShares();
    int swapLocalRoles(const std::string &promoted, std::string &message);
    int setShare(const char *key, const std::string &name, std::string &member);
    // The record's destination path moved to dir (a renamed local share).
    int followDstPath(const std::string &dir);

    int _shareStatus = -1;
    std::string _srcShare;
    std::string _dstShare;
};

}  // namespace KestShareReplica
