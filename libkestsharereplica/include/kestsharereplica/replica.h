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

class ShareReplica : public KestSnapReplica::ReplicaBase {
public:
    ShareReplica();
    explicit ShareReplica(const std::string &replicaId);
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
    int setShare(const char *key, const std::string &name, std::string &member);

    int _shareStatus = -1;
    std::string _srcShare;
    std::string _dstShare;
};

}  // namespace KestShareReplica
