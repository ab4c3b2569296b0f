// One replica of a whole volume: the volume's snapshots are replicated to a
// volume of the peer. Its record's additional value is {"srcvolume": the
// volume on this node, "dstvolume": the volume on the peer}.
//
// A volume replica never changes the volume itself: after every load the
// volume reads as demoted (2), promote and demote move only the record's
// direction, and deleting "with data" deletes no volume.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_base.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"

namespace KestVolumeReplica {

// What GetSyncProgress reports; there is no paused state.
enum VolumeReplicaSyncState {
    VOLUME_REPLICA_SYNC_STANDBY = 0,
    VOLUME_REPLICA_SYNC_IN_PROCESS = 1,
    VOLUME_REPLICA_SYNC_FAILED = 2,
    VOLUME_REPLICA_SYNC_STOPPED = 3,
    VOLUME_REPLICA_SYNC_FINISHED = 4,
};

class VolumeReplica : public KestSnapReplica::ReplicaBase {
public:
    // -1 none, 1 promoted, 2 demoted.
    enum { VOLUME_STATUS_NONE = -1, VOLUME_STATUS_PROMOTED = 1, VOLUME_STATUS_DEMOTED = 2 };

    VolumeReplica();
    explicit VolumeReplica(const std::string &replicaId);
    ~VolumeReplica() override;

    const int &getVolumeStatus() const { return _volumeStatus; }
    const std::string &getSrcVolume() const { return _srcVolume; }
    const std::string &getDstVolume() const { return _dstVolume; }
    // The receiving side's volume first, the sending side's second.
    const std::string &getProtectedVolume() const;
    const std::string &getReplicatedVolume() const;
    // Stores the name in the record and reloads the object from it.
    int setSrcVolume(const std::string &volume);
    int setDstVolume(const std::string &volume);
    // Another receiving replica of the same volume on this node ("" for none).
    int findDirectIn(std::string &replicaId);

    // Creates the replica on both sides: volume srcVolume here replicated to
    // dstVolume of the node dstNodeId.
    static int Create(const std::string &srcVolume, const std::string &dstVolume,
                      const std::string &dstNodeId, std::string &replicaId);
    // Starts sending one snapshot; the transfer runs on in a worker.
    int Send(const std::string &host, const unsigned &port, const std::string &snapshot,
             const Json::Value &meta, const std::vector<std::string> &options);
    int StopSync();
    int GetSyncProgress(VolumeReplicaSyncState &state, uint64_t &synced, uint64_t &total,
                        int &error);
    using KestSnapReplica::ReplicaBase::GetSyncProgress;

    // Adds the snapshot's section (its attributes, overlaid by meta) to the
    // metadata file at path.
    bool storeExportSnapMeta(const std::string &path, const std::string &snapshot,
                             const Json::Value &meta);

    // The hooks of the abstract replica, in its order.
    int LockSyncSnap(std::vector<std::string> local, std::vector<std::string> peer) override;
    int UnlockSyncSnap(std::vector<std::string> local, std::vector<std::string> peer) override;
    int ListSnaps(std::vector<std::string> &names, bool remote) const override;
    bool isValidSnap(const std::string snapshot) const override;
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
    int askRecvPostAction(const std::string &snapshot, const Json::Value &info) override;
    int getRemoteSnapMeta(const std::string &snapshot, const Json::Value &info,
                          Json::Value &meta) override;
    int getExportSnapMetaFilePath(const std::string &snapshot, const Json::Value &info,
                                  std::string &path) override;
    int getImportSnapMetaFilePath(std::string &path) override;
    void cleanMetaFile(std::string path) override;
    int importPreAction() override;
    int importPostAction(const std::string &importDir, const std::vector<std::string> &names,
                         const std::vector<Json::Value> &metas) override;

private:
    // Reads the two volumes and the status from the record's additional value.
    void loadVolumes();
    int setVolume(const char *key, const std::string &volume);
    // Locks (or unlocks) the snapshots here, then the peer's.
    int changeSyncLocks(const std::vector<std::string> &local, const std::vector<std::string> &peer,
                        bool lock);
    // The answer of the peer (the record's "dstnodeid") to request.
    KestDRCore::Response askPeer(const KestDRCore::Request &request) const;

    int _volumeStatus;
    std::string _srcVolume;
    std::string _dstVolume;
};

}  // namespace KestVolumeReplica
