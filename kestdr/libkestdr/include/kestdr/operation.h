// Operation objects: made on the heap by a tool, run once with Run(false),
// then read for their answer or error and deleted through the base.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/err.h"
#include "kestdr/plan.h"
#include "kestdr/snapshot.h"
#include "kestdrcore/err_recorder.h"

namespace KestDR {

class DROperation : public KestDRCore::ErrRecorder {
public:
    virtual ~DROperation() = default;

    // True when the operation succeeded. isAsync: hand the long part to a
    // worker and return once it started.
    virtual bool Run(bool isAsync) = 0;
    // The operation's answer (null when it has none).
    virtual Json::Value GetResponse() const { return response_; }
    std::string GetErrCodeStr(int code) const override { return ERR::ToMessage(code); }

protected:
    // Records an error with its code's message; always false.
    bool Fail(int code, const std::string &msg = std::string());

    Json::Value response_;
};

// How a sync sends: flag 1 send data, flag 2 started by the scheduler, flag 3
// started by a person, flag 4 send encrypted. A sync sends the plan's pending
// snapshots in order, then, when the metadata has a description, a new
// snapshot taken with that metadata.
class DataSyncParam {
public:
    DataSyncParam() = default;
    DataSyncParam(bool syncData, bool bySchedule, bool manual, bool sendEncrypted,
                  const Operation::SnapshotMeta &meta)
        : syncData_(syncData),
          bySchedule_(bySchedule),
          manual_(manual),
          sendEncrypted_(sendEncrypted),
          meta_(meta) {}

    bool IsSyncData() const { return syncData_; }
    bool IsBySchedule() const { return bySchedule_; }
    bool IsManual() const { return manual_; }
    bool IsSendEncrypted() const { return sendEncrypted_; }
    // A new snapshot is taken when the metadata has a description.
    bool IsTakeSnapshot() const { return !meta_.GetDesc().empty(); }
    const Operation::SnapshotMeta &GetSnapshotMeta() const { return meta_; }
    void SetSnapshotMeta(const Operation::SnapshotMeta &meta) { meta_ = meta; }

    // {"sync_data", "by_schedule", "manual", "send_encrypted", "snapshot_meta"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    bool syncData_ = true;
    bool bySchedule_ = false;
    bool manual_ = false;
    bool sendEncrypted_ = false;
    Operation::SnapshotMeta meta_;
};

// A main site's sync: the plan's configuration and/or its data.
class SyncParam {
public:
    SyncParam() = default;
    SyncParam(bool syncConf, bool syncData, const DataSyncParam &data)
        : syncConf_(syncConf), syncData_(syncData), data_(data) {}

    bool IsSyncConf() const { return syncConf_; }
    bool IsSyncData() const { return syncData_; }
    const DataSyncParam &GetDataSyncParam() const { return data_; }
    // {"sync_conf", "sync_data", "data"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    bool syncConf_ = false;
    bool syncData_ = true;
    DataSyncParam data_;
};

namespace Operation {

// Deletes a plan: this unit's row, the other site's half when remoteDeleted
// and reachable, the replica, and the target's copy when dataDeleted.
class PlanDelete : public DROperation {
public:
    PlanDelete(const std::string &planId, bool dataDeleted, bool remoteDeleted, bool checkReady);
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    bool dataDeleted_;
    bool remoteDeleted_;
    bool checkReady_;
};

// As PlanDelete, whatever runs on the plan and whatever of it fails: every
// part that can be removed is.
class PlanForceDelete : public DROperation {
public:
    PlanForceDelete(const std::string &planId, bool dataDeleted, bool remoteDeleted);
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    bool dataDeleted_;
    bool remoteDeleted_;
};

// Stops a running sync, export or import: signals its worker and leaves the
// plan ready. A stop for the DR site's failover (forFailover; asked by the
// plan's DR site) ends a sync's task failed, with WRONG_STATE and a cause
// that names the failover, rather than stopped.
class PlanStop : public DROperation {
public:
    explicit PlanStop(const std::string &planId, bool forFailover = false);
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    bool forFailover_;
};

// Starts a sync of a main site's plan in a worker and answers its task id.
class PlanSync : public DROperation {
public:
    PlanSync(const std::string &planId, const DataSyncParam &param);
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    DataSyncParam param_;
};

// Creates a plan on its main site (this unit): the creation checks of both
// sites (MainSiteCreateChecker here, DRSiteCreateChecker on the DR site over
// the plan's credential) before anything is made, then the replica to the DR
// site, this unit's row, then the DR site's half. A refusal answers the
// refusing site's code with its {"site", "test", "msg"}; a failure later
// undoes only what this create made.
class MainSiteCreate : public DROperation {
public:
    MainSiteCreate(const DRPlan &plan, const std::string &dstVolume,
                   const std::string &dstTargetName, const Json::Value &policy);
    bool Run(bool isAsync) override;

private:
    bool checkBothSites();
    bool undo(const std::string &replicaId, bool rowInserted);
    std::string replicaCreateCause(int code) const;
    DRPlan plan_;
    std::string dstVolume_;
    std::string dstTargetName_;
    Json::Value policy_;
};

// The DR site's half of a new plan: its row, naming the replica the main
// site made and this site's own target, the copy, which the plan's target id
// names (dstTargetName, when given, must be the same). Refused unless that
// replica is this unit's receiving record from the plan's main site for the
// copy, and no other plan has it.
class DRSiteCreate : public DROperation {
public:
    DRSiteCreate(const DRPlan &plan, const std::string &replicaId,
                 const std::string &dstTargetName);
    bool Run(bool isAsync) override;

private:
    DRPlan plan_;
    std::string replicaId_;
    std::string dstTargetName_;
};

// This unit's half of a plan, found through its row: its retention locks,
// its replica record (and the copy when dataDeleted), its schedule and its
// row. An unknown plan id is refused with PLAN_NOT_FOUND, and a row of
// another role than the one given (0: any) with WRONG_ROLE; nothing is
// deleted then.
class SiteHalfDelete : public DROperation {
public:
    SiteHalfDelete(const std::string &planId, bool dataDeleted, int role = 0)
        : planId_(planId), dataDeleted_(dataDeleted), role_(role) {}
    bool Run(bool isAsync) override;

private:
    bool deleteHalf();
    std::string planId_;
    bool dataDeleted_;
    int role_;
};

// The DR site's half after a sync that found its volume full: the partly
// received snapshot and the resume copy that the plan's receive keeps here
// are deleted, so that the volume has that space back (the next sync sends
// the snapshot again whole). Only the receive of the plan's own replica, and
// not while one runs. Answers {"freed": bool}.
class DRSiteFreeReceive : public DROperation {
public:
    explicit DRSiteFreeReceive(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// Where the next sync of the plan resumes on its DR site: the snapshot of
// which the plan's receive keeps a checkpoint. Answers {"known": the
// receive's token is known here, "running": a receive of it still runs,
// "snapshot": the checkpoint's snapshot ("" for none), "every": the stream
// bytes between two checkpoints here}.
class DRSiteResumePoint : public DROperation {
public:
    explicit DRSiteResumePoint(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// Sets a main site's sync schedule (a null policy is refused).
class PlanEdit : public DROperation {
public:
    PlanEdit(const std::string &planId, const Json::Value &policy)
        : planId_(planId), policy_(policy) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    Json::Value policy_;
};

// A plan as list, get and info answer it: its fields, "role", and the
// additional fields asked for that this unit knows ("op_status",
// "sync_policy", "sync_report", "cred_id", "op_info", "testfailover_info",
// "pending_snapshots"); any other asked field answers null.
Json::Value PlanToResponse(const DRPlan &plan, const std::vector<std::string> &additional);

// A plan's export or import file lies inside a shared folder of this unit,
// whoever names it (kestdr, a peer over the web API): "/volumeN/<share>/...",
// reached from the share's own directory through no link at all. It is
// resolved once, when the operation is asked for, into descriptors that the
// worker inherits and works through; a path that does not resolve is refused
// (FILE_ERROR naming it and why).

// Exports a new snapshot of a main site's target to a new file (path:
// absolute, no ".."), in a worker; answers the task id.
class PlanExport : public DROperation {
public:
    PlanExport(const std::string &planId, const std::string &path) : planId_(planId), path_(path) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string path_;
};

// Imports the snapshots of an export file into a DR site's copy, in a
// worker; answers the task id.
class PlanImport : public DROperation {
public:
    PlanImport(const std::string &planId, const std::string &path) : planId_(planId), path_(path) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string path_;
};

// How much the next sync of a main site's share plan would send:
// {"unsync_size": bytes}.
class PlanUnsyncSize : public DROperation {
public:
    explicit PlanUnsyncSize(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// Sets where a plan's replica stream goes (this unit's row); the change is
// logged with caller, the asking client's address.
class SiteEdit : public DROperation {
public:
    SiteEdit(const std::string &planId, const ReplicaConn &conn,
             const std::string &caller = std::string())
        : planId_(planId), conn_(conn), caller_(caller) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    ReplicaConn conn_;
    std::string caller_;
};

// Site operations: this unit's side of every plan in one step.
class SitePromote : public DROperation {
public:
    explicit SitePromote(const DRPlan &plan) : plan_(plan) {}
    bool Run(bool isAsync) override;

private:
    DRPlan plan_;
};

class SiteDemote : public DROperation {
public:
    explicit SiteDemote(const DRPlan &plan) : plan_(plan) {}
    bool Run(bool isAsync) override;

private:
    DRPlan plan_;
};

// The clean-up runs on the unit that holds the copies, whatever role a
// switchover gave it since; role, when not 0, is the one this unit's row must
// hold (the DR site's web API acts on its rows as DR site only).
class DRSiteCleanupTestFailover : public DROperation {
public:
    DRSiteCleanupTestFailover(const std::string &planId, const std::vector<std::string> &targets,
                              bool dataDeleted, int role = 0)
        : planId_(planId), targets_(targets), dataDeleted_(dataDeleted), role_(role) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::vector<std::string> targets_;
    bool dataDeleted_;
    int role_;
};

// Switches a plan's sites over from its main site (this unit), in a
// worker: a last sync, this unit's copy made read-only, the DR site's made
// writable, both halves naming the DR site as main site, the schedule moved.
// A failed step undoes the earlier ones; answers the task id.
class PlanSwitchover : public DROperation {
public:
    PlanSwitchover(const std::string &planId, const Json::Value &extra)
        : planId_(planId), extra_(extra) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    Json::Value extra_;
};

// The DR site's half of a switchover, asked by the main site once its own
// copy is read-only: this unit's copy made writable, its row naming this
// unit as main site, the main site's schedule taken over.
class DRSiteSwitchover : public DROperation {
public:
    DRSiteSwitchover(const std::string &planId, const Json::Value &policy)
        : planId_(planId), policy_(policy) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    Json::Value policy_;
};

// Failover on the DR site (this unit), also while the main site is
// unreachable: this unit's copy returned to a snapshot (the newest when none
// is named) and made writable, the plan marked failed over. Nothing changes
// unless the copy is the plan's replica's and, for a share, read-only. While
// the main site answers as the plan's writable main site the failover is
// refused with WRONG_ROLE unless forced; a main site that answers has its
// running sync stopped first and is told of the failover afterwards.
// Answers {"snapshot": version, "main_site_told": bool}.
class PlanFailover : public DROperation {
public:
    PlanFailover(const std::string &planId, const std::string &snapshot, bool forced = false)
        : planId_(planId), snapshot_(snapshot), forced_(forced) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string snapshot_;
    bool forced_;
};

// The snapshot a failover returns this unit's share copy to when none is
// named: the newest one the plan received ("" when there is none, or this
// unit is not the plan's DR site).
std::string PlanFailoverSnapshot(const DRPlan &plan);

// The main site's half of a failover, told by the DR site: this unit's row
// marks the plan failed over (failedOver) or normal again after an undo,
// once the plan's DR site, asked over the plan's credential, confirms it;
// its copy stays as it is. caller (the asking client's address) is named in
// the DR log. Answers {"status"}.
class MainSiteFailoverStatus : public DROperation {
public:
    MainSiteFailoverStatus(const std::string &planId, bool failedOver, const std::string &caller)
        : planId_(planId), failedOver_(failedOver), caller_(caller) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    bool failedOver_;
    std::string caller_;
};

// Keeps a failover: it can no longer be undone.
class PlanCommitFailover : public DROperation {
public:
    explicit PlanCommitFailover(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// Undoes a failover that was not committed: this unit's copy made read-only
// and returned to the snapshot the failover started from, what was written
// to it meanwhile kept as a snapshot of its own (named in the answer,
// "kept_snapshot", and in the DR log); the main site is told when it answers.
class PlanUndoFailover : public DROperation {
public:
    explicit PlanUndoFailover(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// After a failover, from the site that took over (this unit), in a worker:
// a reprotect (the original main site receives this unit's data), then a
// switchover back to it. Answers the task id.
class PlanFailback : public DROperation {
public:
    explicit PlanFailback(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// After a failover, on the site that took over (this unit): the old main
// site's copy made read-only and its half naming this unit as main site, then
// this unit's half the same, with the old main site's sync policy;
// replication then runs from this unit. Needs the old main site to answer.
// Before the old main site's share is returned to this unit's data, what it
// holds beyond the newest snapshot both sites share is kept there as a
// snapshot of its own, named in the answer ("kept_snapshot") and in the DR
// log.
class PlanReprotect : public DROperation {
public:
    // newMainSite, when given, must name this unit: the DR site that failed
    // over runs the reprotect and becomes the main site.
    explicit PlanReprotect(const std::string &planId, const std::string &newMainSite = "")
        : planId_(planId), newMainSite_(newMainSite) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string newMainSite_;
};

// The old main site's half of a reprotect: its copy read-only, its state
// kept as a snapshot unless it holds just what base holds (the snapshot both
// sites share, to which the copy returns with the first sync from the other
// site; "" when not known), its row naming the other site as main site.
// Answers {"main_site", "sync_policy" (handed over), "kept_snapshot" (when
// one was taken)}.
class DRSiteReprotect : public DROperation {
public:
    explicit DRSiteReprotect(const std::string &planId, const std::string &base = std::string())
        : planId_(planId), base_(base) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string base_;
};

// The other site's test copies of the plan, as that site lists them now
// (its last answer when it cannot be reached); none once it no longer has the
// plan, whose copies went with its half.
std::vector<TestInfo> OtherSiteTestCopies(const DRPlan &plan);

// Test failover on the DR site (this unit): a writable copy of the named
// snapshot of this unit's copy as a new share targetName (one path component,
// no existing share), recorded as the plan's test. Answers {"target_name",
// "snapshot"}.
class DRSiteTestFailover : public DROperation {
public:
    DRSiteTestFailover(const std::string &planId, const std::string &version,
                       const std::string &targetName)
        : planId_(planId), version_(version), targetName_(targetName) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    std::string version_;
    std::string targetName_;
};

// A share name that no share of this unit has: the name asked for, else it
// with the first free suffix "_1", "_2"... Answers {"target_name"}.
class CreateTargetName : public DROperation {
public:
    CreateTargetName(const std::string &name, int targetType)
        : name_(name), targetType_(targetType) {}
    bool Run(bool isAsync) override;

private:
    std::string name_;
    int targetType_;
};

// Whether this unit reaches a receive daemon over the credential at conn.
class CheckReplicaConn : public DROperation {
public:
    CheckReplicaConn(const std::string &credId, const ReplicaConn &conn)
        : credId_(credId), conn_(conn) {}
    bool Run(bool isAsync) override;

private:
    std::string credId_;
    ReplicaConn conn_;
};

// Reads again, whatever their age, this unit's caches of both sites of a
// plan and its topology. Answers {"topology"}; fails with PEER_UNREACHABLE
// (the topology refreshed all the same) when the other site cannot be asked.
class PlanRefresh : public DROperation {
public:
    explicit PlanRefresh(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// Repairs the site state of one plan, or of all plans.
bool SiteRepair(const std::string &planId);
bool SiteRepair();

// A protected target and its snapshots.
class ProtectedTarget : public KestDRCore::ErrRecorder {
public:
    virtual ~ProtectedTarget() = default;

    // Null when the target does not exist or its type is not served here
    // (shares and volumes are). The DR site's copy is found under its own name.
    static ProtectedTarget *CreateTarget(int targetType, const std::string &targetId);
    static void DeleteTarget(ProtectedTarget *target);

    virtual int GetType() const = 0;
    const std::string &GetId() const { return id_; }
    virtual std::string GetName() const { return id_; }
    virtual bool ListSnapshots(std::vector<Snapshot> &snapshots) = 0;
    // The newest snapshot (by creation time); false when there is none.
    bool GetLastestSnapshot(Snapshot &snapshot);
    bool GetSnapshot(const std::string &version, Snapshot &snapshot);
    // Takes a snapshot with the plan's metadata.
    virtual bool TakeSnapshot(const SnapshotMeta &meta, Snapshot &snapshot) = 0;

protected:
    explicit ProtectedTarget(const std::string &id) : id_(id) {}

private:
    std::string id_;
};

class Replication : public KestDRCore::ErrRecorder {
public:
    virtual ~Replication() = default;
    // The replica a plan's data goes through; null when the plan has none.
    static Replication *CreateTask(const DRPlan &plan);
    static void DeleteTask(Replication *task);

    const std::string &GetReplicationId() const { return replicationId_; }

    // Clears the snapshots DR plans took of targets of one kind.
    class ProtectedTargetManager : public KestDRCore::ErrRecorder {
    public:
        virtual ~ProtectedTargetManager() = default;
        // Null for a type not served here.
        static ProtectedTargetManager *Create(int targetType);
        // The target id of a target name; false with TARGET_NOT_FOUND.
        bool GetTargetIdByName(const std::string &name, std::string &targetId);
        // Removes every snapshot DR plans took, never a locked one nor one an
        // administrator took.
        bool ClearAllSnapshots();

    private:
        explicit ProtectedTargetManager(int type) : type_(type) {}
        int type_;
    };

protected:
    explicit Replication(const std::string &id) : replicationId_(id) {}

private:
    std::string replicationId_;
};

// A LUN of this unit's iSCSI layer, named by its uuid (a LUN plan's target id).
class Lun {
public:
    // Reads the LUN of that uuid; IsExisted tells whether there is one.
    explicit Lun(const std::string &uuid);
    // Every LUN of this unit, in lid order.
    static std::vector<Lun> List();
    // The uuid a LUN plan names its LUN by, for the LUN id the tools take (the
    // decimal number of a LUN of this unit); any other text as it is (a uuid).
    static std::string UuidOf(const std::string &lunId);

    bool IsExisted() const { return existed_; }
    const std::string &GetId() const { return uuid_; }
    std::string GetName() const { return name_; }
    // The volume that holds it, such as "/volume1".
    std::string GetLocation() const { return location_; }
    // The id its snapshot schedule goes by, in decimal ("" when it does not exist).
    std::string GetRetentionId() const { return retentionId_; }
    // Unloads its loaded snapshots; false when it does not exist or the
    // change was not stored.
    bool UnloadSnapshots();
    // {"uuid", "is_existed"} and, for an existing LUN, "lid", "name",
    // "location", "retention_id".
    Json::Value ToJson() const;

private:
    std::string uuid_;
    bool existed_ = false;
    int lid_ = -1;
    std::string name_;
    std::string location_;
    std::string retentionId_;
};

class Share {
public:
    // The shared folders of this unit.
    static bool ListNames(std::vector<std::string> &names);
};

}  // namespace Operation

// LUN settings kept by the iSCSI layer: 0, or TARGET_NOT_FOUND for a LUN
// that does not exist, UNKNOWN when the store cannot be read or written.
int LUNGetAppAware(const Operation::Lun &lun, bool &appAware);
int LUNSetAppAware(const Operation::Lun &lun, bool appAware);
// The LUN's local snapshot schedule task, -1 when it has none.
int LUNGetLocalSchedTaskId(const Operation::Lun &lun, int &taskId);
// The same, for the LUN of a uuid.
int LUNGetAppAware(const std::string &lunId, bool &appAware);
int LUNSetAppAware(const std::string &lunId, bool appAware);
int LUNGetLocalSchedTaskId(const std::string &lunId, int &taskId);

}  // namespace KestDR
