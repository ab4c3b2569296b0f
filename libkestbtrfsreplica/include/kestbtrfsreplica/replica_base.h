// The abstract replica the replica types (shared folder, volume) derive
// from. It runs creation, promotion, demotion, deletion, listing, the check
// against the peer's record and the transfers (send, export, import) once for
// every type, on top of the engine's SnapReplica, and asks the type through
// the hooks below for what depends on its kind of data.
//
// Hooks with a default give what the base would do without them; the base
// calls them all, and a type overrides only what it needs. Hooks returning
// int give 0 for success or the type's own code, which the operations log and
// mostly replace by one of ERR::ErrCode (replica_base_error_code.h).
//
// A transfer checks and prepares in the calling process, records its start
// in the replica's plan-info file ("is_sync_started", "sync_err"), runs in a
// worker the caller never waits for, and records its end there; callers
// follow it with GetSyncProgress.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_base_error_code.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_plan_info.h"
#include "kestbtrfsreplica/snap_replica.h"

namespace KestSnapReplica {

class CreateInfo;

// The state of the current or last transfer, as GetSyncProgress reports it
// (the status file's "state").
typedef enum {
    SYNC_STATE_STANDBY = 0,
    SYNC_STATE_PROCESS = 1,
    SYNC_STATE_FAIL = 2,
    SYNC_STATE_STOP = 3,
    SYNC_STATE_PAUSE = 4,
    SYNC_STATE_FINISH = 5,
} SnapReplicaSyncState;

class ReplicaBase : public KestBtrfsReplica::SnapReplica {
public:
    // An empty record and the plan info of the empty id.
    ReplicaBase();
    // The record and plan info of replicaId; an id without a record leaves
    // the record invalid.
    explicit ReplicaBase(const std::string &replicaId);
    // A record loaded already, as ListRecords gives it: no second read.
    explicit ReplicaBase(const KestBtrfsReplica::ReplicaConf &record);
    ~ReplicaBase() override;

    // Progress of the current or last transfer: 5 (finished) only once its
    // worker has recorded a successful end, 1 while it has not recorded its
    // end yet, 2 when it recorded a failure.
    virtual int GetSyncProgress(SnapReplicaSyncState &state, uint64_t &syncedSize,
                                uint64_t &totalSize, int &error);

    // Whether the replica's data on this side is usable.
    virtual bool isValid() const = 0;
    // Whether this side is in the demoted (receiving, read-only) state.
    virtual bool isDemote() const = 0;
    // Whether this side is in the promoted (writable) state.
    virtual bool isPromote() const = 0;
    // Whether a record (by its "additional") belongs to this type; true.
    virtual bool isMyReplica(const Json::Value &additional) const;
    virtual int doDemote(std::string &errorText) = 0;
    virtual int doPromote(std::string &errorText) = 0;
    // The follow-up of a successful doPromote.
    virtual int updatePromote() = 0;
    // Removes this side's data after its record was deleted; 0.
    virtual int deleteData();
    // Accepts the pair of records after a fetch of the peer's; 0.
    virtual int validateReplica(const KestBtrfsReplica::ReplicaConf &localConf,
                                const KestBtrfsReplica::ReplicaConf &remoteConf);
    // Before a send begins; its code refuses the send unchanged. 0.
    virtual int askRecvPreAction();
    // After a snapshot arrived on the peer; 1054 when the peer could not be
    // reached. 0.
    virtual int askRecvPostAction(const std::string &snapshot, const Json::Value &info);
    // The metadata the sender transmits with the snapshot; empty, 0.
    virtual int getRemoteSnapMeta(const std::string &snapshot, const Json::Value &info,
                                  Json::Value &meta);
    // Adds the snapshot's metadata section to the export's metadata file and
    // names that file in path (every call of one export gets the same path).
    // 0.
    virtual int getExportSnapMetaFilePath(const std::string &snapshot, const Json::Value &info,
                                          std::string &path);
    // Names the file the import writes the metadata sections into. 0.
    virtual int getImportSnapMetaFilePath(std::string &path);
    // Removes a metadata file; nothing.
    virtual void cleanMetaFile(std::string path);
    // Before an import begins; its code refuses the import unchanged. 0.
    virtual int importPreAction();
    // After an import: the receive directory, the imported names and each
    // one's metadata section as an object of strings, in the same order. 0.
    virtual int importPostAction(const std::string &recvDir,
                                 const std::vector<std::string> &snapshots,
                                 const std::vector<Json::Value> &metas);

    // Runs the creation record's steps around SnapReplica::Create;
    // replicaId: a given id or empty in, the record's id out.
    static int Create(CreateInfo &info, std::string &replicaId, const bool &isLocal);
    int Promote(std::string &errorText);
    int Demote(std::string &errorText);
    // This side only: stops a running send, makes a demoted side writable
    // again unless another replica receives into its path, deletes the record
    // and, when asked and the side was demoted, its data.
    int Delete(bool removeData);
    // Appends, in record order, the ids of the records this type owns.
    int List(std::vector<std::string> &replicaIds) const;
    // Appends, in record order, the records this type owns, all read at once.
    int ListRecords(std::vector<KestBtrfsReplica::ReplicaConf> &records) const;
    // Sets one key of the record's "additional", keeping keys stored since.
    int setSnapReplicaAdditional(const std::string &key, const Json::Value &value);
    // Fetches the peer's record and lets the type validate the pair; conf
    // receives this side's record as it stands afterwards, remoteErr the
    // peer's error.
    int GetRemoteAndValidate(Json::Value &conf, int &remoteErr);

    // Transfers: each returns 0 once its worker runs. An export or import
    // reaches its file through the one set by setTransferFiles (a DR plan's,
    // resolved beneath its share), or else through the path resolved at its
    // start as root's own tools name it (2000 when refused).
    int Send(const std::string &host, const uint32_t &port, std::string snapshot,
             const Json::Value &info, const std::vector<std::string> &options);
    // A send to this unit's own receive daemon; a local replica only.
    int SendLocal(std::string snapshot, const Json::Value &info,
                  const std::vector<std::string> &options);
    int Export(const std::string &outputPath, const std::vector<std::string> &snapshots,
               const Json::Value &info, const std::vector<std::string> &unused);
    int Import(const std::string &inputPath, std::vector<std::string> &snapshots,
               const std::vector<std::string> &unused);

protected:
    // The checks before a send or an export of snapshot.
    int preSendExport(const std::string &snapshot);
    // The send worker's work; its result.
    int doSendSnapshot(const std::string &snapshot, const std::string &parent,
                       std::vector<std::string> clones, const Json::Value &info);
    // The import worker's work; its result.
    int doImportSnapshot(const std::string &inputPath, const std::string &metaPath);
    int setSyncStart();
    int setSyncEnd(const int &result);
    // Whether the last transfer's worker recorded its end (read at most once
    // a second per process); error receives its result when read.
    bool isSyncFinished(int &error);

private:
    // The file of an export or import: the one set, or path resolved now.
    bool resolveTransferFile(const std::string &path, KestBtrfsReplica::TransferAccess access);

    bool _blSyncFinished;
    KestBtrfsReplica::ReplicaPlanInfo _planInfo;
};

}  // namespace KestSnapReplica
