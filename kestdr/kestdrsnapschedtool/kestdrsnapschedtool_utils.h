// The snapshot schedule tasks of this unit (plan sync schedules, share and
// LUN snapshot schedules): listed, saved into one backup file per kind,
// restored onto each target's current scheduler task, and removed from the
// scheduler.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "kestdr/operation.h"
#include "kestdrcore/file_lock.h"

namespace KestDRSnapSchedUtils {

// One saved schedule: {"snap_sched_target_id": id, "snap_sched_policy": sched}.
class BaseSchedTask {
public:
    BaseSchedTask() = default;
    BaseSchedTask(const std::string &taskId, const Json::Value &taskSched)
        : id(taskId), sched(taskSched) {}
    virtual ~BaseSchedTask() = default;

    Json::Value ToJson() const;
    // False (logged, the task unchanged) when json is no backup object.
    bool FromJson(const Json::Value &json);

    std::string id;
    Json::Value sched;
};

// A schedule that carries the id of its scheduler task.
class SnapSchedTask : public BaseSchedTask {
public:
    using BaseSchedTask::BaseSchedTask;
    // The scheduler task id, -1 when missing or not an integer.
    virtual int GetTaskId() const = 0;
    virtual bool SetTaskId(int taskId) = 0;
};

// A share's schedule: its task id is sched["task_id"].
class ShareSnapSchedTask : public SnapSchedTask {
public:
    using SnapSchedTask::SnapSchedTask;
    int GetTaskId() const override;
    bool SetTaskId(int taskId) override;
};

// A LUN's schedule: its task id is sched["general"]["tid"].
class LunSnapSchedTask : public SnapSchedTask {
public:
    using SnapSchedTask::SnapSchedTask;
    int GetTaskId() const override;
    bool SetTaskId(int taskId) override;
};

// Holds the backup lock of a kind ("<kind>_sched_task.lock") for its scope.
class LockGuard : public KestDRCore::FileLock {
public:
    static constexpr int kWaitSeconds = 5;
    // mode: KestDRCore::FileLock::EXCLUSIVE to write or remove the backup
    // file, SHARED to read it.
    LockGuard(const std::string &kind, int mode);
    ~LockGuard() override;
    bool IsLocked() const { return isLocked(); }
};

using SnapSchedTaskMap = std::map<std::string, Json::Value>;

// Backup files: "/var/packages/Tidewell/etc/<kind>_sched_task.bak".
std::string GetSchedTaskBackupPath(const std::string &kind);
// Writes the array whole; false when the lock or the write failed.
bool BackupSchedTask(const std::string &kind, const Json::Value &tasks);
// Adds the saved schedules to map (a missing file adds nothing); false when
// the file cannot be locked, read or is no array.
bool LoadSnapSchedTaskMap(const std::string &kind, SnapSchedTaskMap &map);
void RemoveSchedTaskBackup(const std::string &kind);
// Removes a scheduler task; an id below 1 counts as removed.
bool DeleteSchedTask(int taskId);

// The number a LUN goes by in the LUN web API, -1 when it has none.
int GetLunLid(const KestDR::Operation::Lun &lun);

bool GetShareSnapSchedTask(const std::string &name, ShareSnapSchedTask &task);
bool GetLunSnapSchedTask(const KestDR::Operation::Lun &lun, LunSnapSchedTask &task);
bool CollectShareSnapSchedTasks(std::vector<ShareSnapSchedTask> &tasks);
bool CollectLunSnapSchedTasks(std::vector<LunSnapSchedTask> &tasks);

Json::Value ListPlanSchedTask();
Json::Value ListShareSnapSchedTask();
Json::Value ListLunSnapSchedTask();

bool BackupPlanSchedTask();
bool BackupShareSnapSchedTask();
bool BackupLunSnapSchedTask();

// A restore answers false, and keeps its backup file, when any saved
// schedule could not be set back.
bool RestorePlanSchedTask();
bool RestoreShareSnapSchedTask();
bool RestoreLunSnapSchedTask();

bool DeletePlanSchedTask();
bool DeleteShareSnapSchedTask();
bool DeleteLunSnapSchedTask();

}  // namespace KestDRSnapSchedUtils
