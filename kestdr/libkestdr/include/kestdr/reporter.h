// Reports kept per plan: the pending snapshots a main site will send next,
// the last sync's report, and retention locks.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/snapshot.h"
#include "kestdrcore/err_recorder.h"

namespace KestDR {

class PlanReporter : public KestDRCore::ErrRecorder {
public:
    explicit PlanReporter(const std::string &planId) : planId_(planId) {}
    virtual ~PlanReporter() = default;
    const std::string &GetPlanId() const { return planId_; }

protected:
    std::string planId_;
};

// Snapshots waiting to be sent, oldest first; a snapshot sent leaves the list.
class PendingSnapReporter : public PlanReporter {
public:
    using PlanReporter::PlanReporter;
    // Adds a valid snapshot once (a second add of a version is a success); a
    // snapshot with a creation time and no name adds the plan's snapshots of
    // that second, and is refused with SNAPSHOT_NOT_FOUND when there is none.
    bool Add(const Operation::Snapshot &snapshot);
    bool List(std::vector<Operation::Snapshot> &snapshots);
    bool Remove(const std::string &version);
    // Empties the list (a site that is no longer the plan's main site sends
    // nothing).
    bool Clear();
};

// What the last sync of a plan did.
class SyncReport {
public:
    std::string taskId;
    long long startTime = 0;
    long long endTime = 0;
    bool success = false;
    int errCode = 0;
    std::vector<std::string> snapshots;  // versions sent, in order
    long long bytes = 0;                 // the size of the streams of those snapshots
    Json::Value errMsg;                  // the cause of a failure, for people (null: none)

    // {"task_id", "start_time", "end_time", "success", "err_code", "snapshots",
    // "bytes"} and "err_msg" when there is one.
    Json::Value ToResponse() const;
    bool FromResponse(const Json::Value &json);
};

class PlanSyncReporter : public PlanReporter {
public:
    using PlanReporter::PlanReporter;
    // False when the plan has no report yet.
    bool ReadReport(SyncReport &report);
    bool WriteReport(const SyncReport &report);
};

class RetentionLockReport {
public:
    Json::Value ToJson() const { return data_; }
    Json::Value data_;
};

class RetentionLockReporter : public PlanReporter {
public:
    using PlanReporter::PlanReporter;
    bool ReadReport(RetentionLockReport &report);
};

// Applies the plan's retention locks to its target's snapshots; 0 on success.
int UpdateRetentionLockToTarget(const std::string &planId);

}  // namespace KestDR
