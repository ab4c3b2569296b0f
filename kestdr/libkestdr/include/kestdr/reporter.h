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
    long long bytes = 0;

    // {"task_id", "start_time", "end_time", "success", "err_code", "snapshots", "bytes"}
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
