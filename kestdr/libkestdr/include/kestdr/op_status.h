// The operation running on a plan. One operation per plan at a time: a
// caller claims the plan's status in one conditional update (it succeeds only
// while the status is ready), and the worker that does the work clears it.
// The worker's pid and start time are kept with the status, so a status whose
// worker is gone reads as ready.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>

#include "kestdr/types.h"
#include "kestdrcore/err_recorder.h"

namespace KestDR {

class PlanOPStatus {
public:
    PlanOPStatus() = default;
    explicit PlanOPStatus(int value) : value_(value) {}

    int GetValue() const { return value_; }
    bool IsReady() const { return value_ == DR_OP_READY; }
    bool IsCreate() const { return value_ == DR_OP_CREATE; }
    bool IsDelete() const { return value_ == DR_OP_DELETE; }
    bool IsEdit() const { return value_ == DR_OP_EDIT; }
    bool IsSync() const { return value_ == DR_OP_SYNC; }
    bool IsSwitchover() const { return value_ == DR_OP_SWITCHOVER; }
    bool IsFailover() const { return value_ == DR_OP_FAILOVER; }
    bool IsTestFailover() const { return value_ == DR_OP_TESTFAILOVER; }
    bool IsCleanupTestFailover() const { return value_ == DR_OP_CLEANUP_TESTFAILOVER; }
    bool IsReprotect() const { return value_ == DR_OP_REPROTECT; }
    bool IsExport() const { return value_ == DR_OP_EXPORT; }
    bool IsImport() const { return value_ == DR_OP_IMPORT; }
    bool IsStop() const { return value_ == DR_OP_STOP; }
    // "ready", "sync", ... (the words of get_op_profile); "unknown" otherwise.
    std::string ToStr() const;
    // The value of a get_op_profile word; 0 for an empty or unknown word.
    static int FromStr(const std::string &word);

private:
    int value_ = DR_OP_READY;
};

// Only a sync, an export or an import can be stopped.
bool IsStoppable(const PlanOPStatus &status);

class PlanStatus {
public:
    PlanStatus() = default;
    explicit PlanStatus(int value) : value_(value) {}
    int GetValue() const { return value_; }
    // "normal", "failovered", "testing", "broken", "deleting"; "unknown" otherwise.
    std::string ToStr() const;

private:
    int value_ = DR_PLAN_STATUS_UNKNOWN;
};

// The state of a plan's running operation, as stored.
class ReplicaOPInfo {
public:
    ReplicaOPInfo() = default;

    // The plan's operation, ready when its worker is gone.
    PlanOPStatus GetOPStatus() const;
    // The operation as stored, whether its worker lives or not.
    PlanOPStatus GetRawOPStatus() const { return PlanOPStatus(opStatus_); }
    PlanOPStatus GetRawSiteOPStatus() const { return PlanOPStatus(siteOpStatus_); }
    // The step changing this site's half now: steps run while the plan's
    // operation holds it, so none runs once that one is over.
    PlanOPStatus GetSiteOPStatus() const {
        return GetOPStatus().IsReady() ? PlanOPStatus() : GetRawSiteOPStatus();
    }
    PlanStatus GetPlanStatus() const { return PlanStatus(planStatus_); }
    const std::string &GetTaskId() const { return taskId_; }
    pid_t GetPid() const { return pid_; }
    // Progress and other state of the running operation ("jsExtra").
    const Json::Value &GetExtra() const { return extra_; }
    // {"op_status", "op_status_str", "plan_status", "task_id", "extra"}
    Json::Value ToJson() const;

private:
    friend class ReplicaOPInfoAccessor;
    int opStatus_ = DR_OP_READY;
    int siteOpStatus_ = DR_OP_READY;
    int planStatus_ = DR_PLAN_STATUS_UNKNOWN;
    std::string taskId_;
    pid_t pid_ = 0;
    unsigned long long startTime_ = 0;
    bool workerGone_ = false;
    Json::Value extra_;
};

class ReplicaOPInfoAccessor : public KestDRCore::ErrRecorder {
public:
    explicit ReplicaOPInfoAccessor(const std::string &planId) : planId_(planId) {}
    virtual ~ReplicaOPInfoAccessor() = default;

    // False (PLAN_NOT_FOUND) for an unknown plan.
    bool GetReplicaOPInfo(ReplicaOPInfo &info);
    ReplicaOPInfo GetReplicaOPInfo();
    PlanOPStatus GetOPStatus();
    PlanOPStatus GetRawPlanOPInfo();
    PlanOPStatus GetRawSiteOPInfo();

    // Claims the plan for an operation in one conditional update: true only
    // when no live operation held it. The claim names the worker (pid) and the
    // task; false with PLAN_BUSY when another operation runs.
    bool Claim(const PlanOPStatus &status, pid_t pid, const std::string &taskId);
    // Hands a claim to the worker that does the work.
    bool SetWorker(pid_t pid);
    bool SetExtra(const Json::Value &extra);
    // Back to ready, only when the status is still the one given.
    bool Release(const PlanOPStatus &status);
    // Back to ready whatever runs (a stop, after the worker was signalled).
    bool ForceRelease();
    // Kills the plan's worker when it still runs (pid and start time both
    // match) and waits until it is gone; true when no worker runs afterwards.
    bool KillWorker();

private:
    std::string planId_;
};

}  // namespace KestDR
