/*
 * Lists, backs up, restores and clears the snapshot schedules of plans, shares and LUNs. The
 * current schedules are gathered as pairs of target id and policy and written as a JSON array to
 * one backup file per kind, under the lock of that kind. A restore loads the file into a map,
 * walks the targets that exist now and sets the saved policy on those it finds, and it removes the
 * file only if no set failed. Share and LUN schedules are read and set by web API requests on this
 * unit, plan schedules through the DR library.
 */
#include "kestdrsnapschedtool_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "json_ext.h"
#include "kestcore/error.h"
#include "kestdr/plan.h"
#include "kestdr/schedule.h"
#include "kestdr/utils.h"
#include "kestdrcore/file.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "kestdrnode/sender.h"
#include "kestscheduler/kest_scheduler.h"
#include "sched_log.h"

#define UTILS_ERR(tag, fmt, ...) \
    SCHED_LOG(LOG_ERR, "kestdrsnapschedtool_utils", tag, "ERR", fmt, ##__VA_ARGS__)
#define UTILS_WARN(tag, fmt, ...) \
    SCHED_LOG(LOG_WARNING, "kestdrsnapschedtool_utils", tag, "WARN", fmt, ##__VA_ARGS__)

namespace KestDRSnapSchedUtils {

namespace {

const char kBackupDir[] = "/var/packages/Tidewell/etc";
// These two keys are the format of the backup file, written by ToJson and read by FromJson. With a
// key renamed, entries of an existing backup no longer parse and a restore skips them.
const char kTargetIdKey[] = "snap_sched_target_id";
const char kPolicyKey[] = "snap_sched_policy";
// The kind words become part of the backup and lock file names, so a changed word would no longer
// find a backup made before.
const char kShareKind[] = "share";
const char kLunKind[] = "lun";
const char kPlanKind[] = "plan";

const char kShareAPI[] = "KEST.Core.Share.Snapshot";
const char kLunAPI[] = "KEST.Core.Storage.iSCSILUN";

std::string compact(const Json::Value &value) { return JsonExt::toString(value); }

// An integer member of an object that fits an int, else -1.
int intMember(const Json::Value &object, const char *key) {
    // isObject comes first because JsonCpp allows isMember only on objects and null. A string "12"
    // or the number 3000000000 fails isInt and gives -1, which callers read as "no task".
    if (!object.isObject() || !object.isMember(key) || !object[key].isInt()) return -1;
    return object[key].asInt();
}

// Writes key into object, which must be an object or null.
bool setIntMember(Json::Value &object, const char *key, int value) {
    // JsonCpp does not allow a string key on an array or a plain value, so those are refused. A
    // null value turns into an object on the first write.
    if (!object.isObject() && !object.isNull()) return false;
    object[key] = value;
    return true;
}

// One method of the operating system's web API, run on this unit as "admin".
KestDRCore::Response runOnThisUnit(const char *api, const char *method, const Json::Value &sched,
                                   const char *key, const Json::Value &target) {
    // Read methods pass a null sched, and then only the target's key is sent. A request that
    // cannot be built comes back as an error response, so callers need to test nothing but
    // isSuccess().
    KestDRCore::Request request;
    request.setAPI(api);
    request.setMethod(method);
    request.setVersion(1);
    // The target's key goes in last: a saved member of that name must never
    // point the schedule at another share or LUN.
    if ((!sched.isNull() && !request.addParam(sched)) || !request.addParam(key, target))
        return KestDRCore::Response::Error(KestDRCore::Response::ERR_NO_ANSWER);
    return KestDRNode::BaseSender::run(request);
}

bool isMainSitePlan(const KestDR::DRPlan &plan) {
    return plan.IsValid() && plan.GetRole() == KestDR::DR_ROLE_MAIN_SITE;
}

// The array of the backup objects of tasks with an id and a schedule.
template <typename Task>
Json::Value toArray(const std::vector<Task> &tasks) {
    // Starts as an array so that no tasks give [] and not null, which LoadSnapSchedTaskMap would
    // refuse as a wrong format.
    Json::Value array(Json::arrayValue);
    for (const Task &task : tasks)
        if (!task.id.empty() && !task.sched.isNull()) array.append(task.ToJson());
    return array;
}

// Removes the scheduler task of every task that has one; false when any
// removal failed.
template <typename Task>
bool deleteTasks(const std::vector<Task> &tasks, const char *tag, const char *kind) {
    bool ok = true;
    for (const Task &task : tasks) {
        // DeleteSchedTask answers true for ids below 1, so without this test a target with no task
        // would be logged as deleted.
        if (task.id.empty() || task.sched.isNull() || task.GetTaskId() < 1) continue;
        if (DeleteSchedTask(task.GetTaskId())) {
            UTILS_WARN(tag, "Delete sched task of %s [%s]", kind, task.id.c_str());
        } else {
            UTILS_WARN(tag, "Failed to delete sched task of %s [%s]", kind, task.id.c_str());
            // The loop goes on after a failure, so one stuck task does not keep the others from
            // being removed.
            ok = false;
        }
    }
    return ok;
}

// The saved schedule, re-attached to the target's current task (or -1 for a
// new one).
template <typename Task>
bool retarget(Task &saved, const Task &current) {
    // The saved id dates from the backup and may no longer exist. With 12 saved and a current task
    // 30, the schedule is sent with 30; with no current task it is sent with -1.
    const int currentTask = current.GetTaskId();
    return saved.SetTaskId(currentTask >= 1 ? currentTask : -1);
}

}  // namespace

Json::Value BaseSchedTask::ToJson() const {
    Json::Value json(Json::objectValue);
    json[kTargetIdKey] = id;
    json[kPolicyKey] = sched;
    return json;
}

bool BaseSchedTask::FromJson(const Json::Value &json) {
    // The policy only has to be present here. A null policy or an empty id passes, and it is left
    // to LoadSnapSchedTaskMap to drop such entries. On failure, id and sched keep their old
    // values.
    if (!json.isObject() || !json.isMember(kTargetIdKey) || !json[kTargetIdKey].isString() ||
        !json.isMember(kPolicyKey)) {
        UTILS_ERR("FromJson", "Failed to parse [%s]", compact(json).c_str());
        return false;
    }
    id = json[kTargetIdKey].asString();
    sched = json[kPolicyKey];
    return true;
}

// A share schedule holds its task id at the top level, while a LUN schedule holds it as "tid"
// inside "general".
int ShareSnapSchedTask::GetTaskId() const { return intMember(sched, "task_id"); }

bool ShareSnapSchedTask::SetTaskId(int taskId) { return setIntMember(sched, "task_id", taskId); }

int LunSnapSchedTask::GetTaskId() const {
    if (!KestDR::Utils::JsonHasField(sched, "general")) return -1;
    const Json::Value &general = sched["general"];
    return KestDR::Utils::JsonFieldIsIntegral(general, "tid") ? intMember(general, "tid") : -1;
}

bool LunSnapSchedTask::SetTaskId(int taskId) {
    // Tested before sched["general"] is touched, since that access is itself a write that needs an
    // object or null. From a null sched, SetTaskId(-1) builds {"general":{"tid":-1}}.
    if (!sched.isObject() && !sched.isNull()) return false;
    return setIntMember(sched["general"], "tid", taskId);
}

// The kind "share" locks share_sched_task.lock. The result of lock() is not kept, so each user of
// the guard has to ask IsLocked() before it touches the backup file.
LockGuard::LockGuard(const std::string &kind, int mode) : FileLock(kind + "_sched_task.lock") {
    lock(mode, kWaitSeconds);
}

LockGuard::~LockGuard() {
    if (isLocked()) unlock();
}

// For "lun" this gives /var/packages/Tidewell/etc/lun_sched_task.bak. An empty kind gives an empty
// path, which the callers check for before using it.
std::string GetSchedTaskBackupPath(const std::string &kind) {
    if (kind.empty()) return std::string();
    return std::string(kBackupDir) + "/" + kind + "_sched_task.bak";
}

bool BackupSchedTask(const std::string &kind, const Json::Value &tasks) {
    const std::string path = GetSchedTaskBackupPath(kind);
    if (path.empty()) return false;
    // The exclusive lock keeps a reader, which takes the same lock as shared, from seeing a
    // half-written file.
    LockGuard guard(kind, KestDRCore::FileLock::EXCLUSIVE);
    if (!guard.IsLocked()) return false;
    // A failed write must answer false: the caller may clear the schedules next.
    if (!KestDRCore::File::CreateDir(kBackupDir, 0755) || !KestDRCore::File::Write(path, tasks)) {
        UTILS_WARN("BackupSchedTask", "Failed to backup %s sched tasks to [%s]", kind.c_str(),
                   path.c_str());
        return false;
    }
    UTILS_WARN("BackupSchedTask", "Backup %s sched tasks to [%s]", kind.c_str(), path.c_str());
    return true;
}

// Adds to the map without clearing it. True with nothing added can mean that there is no backup;
// false means that a backup is there but could not be used, or that the kind was empty.
bool LoadSnapSchedTaskMap(const std::string &kind, SnapSchedTaskMap &map) {
    const char *tag = "LoadSnapSchedTaskMap";
    const std::string path = GetSchedTaskBackupPath(kind);
    if (path.empty()) {
        UTILS_ERR(tag, "Invalid conf to read [%s] sched backup conf", kind.c_str());
        return false;
    }
    struct stat st;
    // Any lstat failure counts as "no backup", which is a normal state and not an error.
    if (lstat(path.c_str(), &st) != 0) return true;
    Json::Value saved;
    {
        // The inner block ends the shared lock as soon as the file is read. Parsing needs no lock,
        // and a restore later takes the exclusive lock of the same kind to remove the file.
        LockGuard guard(kind, KestDRCore::FileLock::SHARED);
        if (!guard.IsLocked()) {
            UTILS_ERR(tag, "Failed to lock for read [%s] sched backup conf", kind.c_str());
            return false;
        }
        if (!KestDRCore::File::Read(path, saved)) {
            UTILS_ERR(tag, "Failed to read [%s]", path.c_str());
            return false;
        }
    }
    if (!saved.isArray()) {
        UTILS_ERR(tag, "Invalid sched format [%s]", compact(saved).c_str());
        return false;
    }
    for (const Json::Value &entry : saved) {
        BaseSchedTask task;
        // A bad entry is skipped by itself, so the rest of the backup can still be restored.
        if (!task.FromJson(entry) || task.id.empty() || task.sched.isNull()) continue;
        // If an id occurs twice, the later entry replaces the earlier one.
        map[task.id] = task.sched;
    }
    return true;
}

void RemoveSchedTaskBackup(const std::string &kind) {
    const std::string path = GetSchedTaskBackupPath(kind);
    struct stat st;
    // Looked at before locking, so nothing waits for a lock when there is no file to remove.
    if (path.empty() || lstat(path.c_str(), &st) != 0) return;
    LockGuard guard(kind, KestDRCore::FileLock::EXCLUSIVE);
    // Without the lock the file stays and nothing is reported, so the next restore would apply the
    // same backup again.
    if (guard.IsLocked()) unlink(path.c_str());
}

bool DeleteSchedTask(int taskId) {
    const char *tag = "DeleteSchedTask";
    if (taskId < 1) {
        UTILS_WARN(tag, "Invalid sched id [%d] to delete", taskId);
        // Having nothing to delete counts as success: the -1 that GetTaskId gives for a missing id
        // must not look like a failed removal.
        return true;
    }
    if (KESTSchedTaskRemove(taskId) >= 0) return true;
    const char *file = WLIBCErrorGetFile();
    // The file pointer may be null, and passing null to %s is undefined, hence the empty string in
    // its place.
    UTILS_ERR(tag, "Failed to remove schedule of schedId[%d] from kestscheduler. [0x%04X %s:%d]",
              taskId, WLIBCErrGet(), file != nullptr ? file : "", WLIBCErrorGetLine());
    return false;
}

// Takes the number of the LUN from the start of its retention id. -1 means that there is none: the
// LUN does not exist, the id is empty or the number does not fit an int.
int GetLunLid(const KestDR::Operation::Lun &lun) {
    if (!lun.IsExisted()) return -1;
    const std::string retention = lun.GetRetentionId();
    if (retention.empty()) return -1;
    // Leading digits only, as atoi reads them, without its overflow.
    long long value = 0;
    // "12abc" gives 12, and "abc" gives 0, because the loop stops before the first digit is added.
    for (char c : retention) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is at most 2147483647 before the next multiplication
        // and the long long cannot overflow. "2147483648" ends here with -1.
        if (value > 0x7fffffff) return -1;
    }
    return static_cast<int>(value);
}

bool GetShareSnapSchedTask(const std::string &name, ShareSnapSchedTask &task) {
    if (name.empty()) return false;
    // Set before the request, so the task carries its id even when the answer is false.
    task.id = name;
    const KestDRCore::Response resp =
        runOnThisUnit(kShareAPI, "get_schedule", Json::Value(), "name", name);
    if (!resp.isSuccess()) return false;
    task.sched = resp.getData();
    // A schedule without a positive task id counts as none, although sched has been filled by
    // then.
    return !task.sched.isNull() && task.GetTaskId() > 0;
}

bool GetLunSnapSchedTask(const KestDR::Operation::Lun &lun, LunSnapSchedTask &task) {
    if (!lun.IsExisted()) return false;
    task.id = lun.GetId();
    const int lid = GetLunLid(lun);
    // A LUN without a number has no schedule to ask the LUN API for.
    if (lid < 0) return false;
    const KestDRCore::Response resp =
        runOnThisUnit(kLunAPI, "load_sched_snapshot", Json::Value(), "lid", lid);
    if (!resp.isSuccess()) return false;
    // The data may be one object or an array of them. Of an array only the first element is used,
    // and an empty array means no schedule.
    const Json::Value data = resp.getData();
    if (data.isObject())
        task.sched = data;
    else if (data.isArray() && !data.empty())
        task.sched = data[0];
    else
        return false;
    return task.GetTaskId() > 0;
}

// False means that the shares could not be listed. A share that gives no usable schedule is just
// left out.
bool CollectShareSnapSchedTasks(std::vector<ShareSnapSchedTask> &tasks) {
    std::vector<std::string> names;
    if (!KestDR::Operation::Share::ListNames(names)) return false;
    for (const std::string &name : names) {
        ShareSnapSchedTask task;
        if (GetShareSnapSchedTask(name, task) && !task.id.empty() && !task.sched.isNull())
            tasks.push_back(task);
    }
    return true;
}

bool CollectLunSnapSchedTasks(std::vector<LunSnapSchedTask> &tasks) {
    for (const KestDR::Operation::Lun &lun : KestDR::Operation::Lun::List()) {
        LunSnapSchedTask task;
        if (GetLunSnapSchedTask(lun, task)) tasks.push_back(task);
    }
    return true;
}

Json::Value ListPlanSchedTask() {
    Json::Value array(Json::arrayValue);
    for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
        // Only valid main-site plans are listed, the same role that RestorePlanSchedTask sets
        // schedules on.
        if (!isMainSitePlan(plan)) continue;
        const KestDR::AsyncSchedulePolicy policy =
            KestDR::AsyncSchedHandler(plan.GetPlanId()).GetPolicy();
        if (!policy.IsValid() || !policy.IsScheduleValid()) continue;
        // The policy is stored in its ToResponse form, which FromResponse reads back on restore.
        // The two have to stay a pair.
        const BaseSchedTask task(plan.GetPlanId(), policy.ToResponse());
        if (!task.id.empty() && !task.sched.isNull()) array.append(task.ToJson());
    }
    return array;
}

Json::Value ListShareSnapSchedTask() {
    std::vector<ShareSnapSchedTask> tasks;
    if (!CollectShareSnapSchedTasks(tasks)) return Json::Value(Json::arrayValue);
    return toArray(tasks);
}

Json::Value ListLunSnapSchedTask() {
    std::vector<LunSnapSchedTask> tasks;
    if (!CollectLunSnapSchedTasks(tasks)) return Json::Value(Json::arrayValue);
    return toArray(tasks);
}

// The list is an argument and so is complete before BackupSchedTask takes the lock. The lock is
// held only while the file is written, not during the queries.
bool BackupPlanSchedTask() { return BackupSchedTask(kPlanKind, ListPlanSchedTask()); }
bool BackupShareSnapSchedTask() { return BackupSchedTask(kShareKind, ListShareSnapSchedTask()); }
bool BackupLunSnapSchedTask() { return BackupSchedTask(kLunKind, ListLunSnapSchedTask()); }

bool RestorePlanSchedTask() {
    const char *tag = "RestorePlanSchedTask";
    SnapSchedTaskMap saved;
    if (!LoadSnapSchedTaskMap(kPlanKind, saved)) return false;
    if (saved.empty()) return true;
    bool ok = true;
    for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
        if (plan.GetRole() != KestDR::DR_ROLE_MAIN_SITE) continue;
        // The loop runs over the plans of today, so a saved entry whose plan is gone is never
        // visited and does not count as a failure. It goes away with the file.
        const auto found = saved.find(plan.GetPlanId());
        if (found == saved.end()) continue;
        KestDR::AsyncSchedulePolicy policy;
        if (!policy.FromResponse(found->second)) {
            UTILS_WARN(tag, "Failed to parse [%s]", compact(found->second).c_str());
            continue;
        }
        if (!policy.IsValid()) continue;
        // Used for the log lines only; the handler gets the policy object itself.
        const std::string text = compact(policy.ToJson());
        if (KestDR::AsyncSchedHandler(plan.GetPlanId()).Set(policy)) {
            UTILS_WARN(tag, "Restore sched task of plan [%s] as [%s]", plan.GetPlanId().c_str(),
                       text.c_str());
        } else {
            UTILS_WARN(tag, "Failed to restore sched task of plan [%s] as [%s]",
                       plan.GetPlanId().c_str(), text.c_str());
            ok = false;
        }
    }
    // The backup is the only copy of a schedule that could not be set back.
    if (ok) RemoveSchedTaskBackup(kPlanKind);
    return ok;
}

bool RestoreShareSnapSchedTask() {
    const char *tag = "RestoreShareSnapSchedTask";
    SnapSchedTaskMap saved;
    if (!LoadSnapSchedTaskMap(kShareKind, saved)) return false;
    if (saved.empty()) return true;
    std::vector<std::string> names;
    if (!KestDR::Operation::Share::ListNames(names)) return false;
    bool ok = true;
    for (const std::string &name : names) {
        const auto found = saved.find(name);
        if (found == saved.end()) continue;
        ShareSnapSchedTask task(name, found->second);
        ShareSnapSchedTask current;
        // The answer is not needed. If there is no current schedule, current has no task id and
        // retarget chooses -1, which asks for a new task.
        GetShareSnapSchedTask(name, current);
        // The && matters: the request is sent only after retarget has put the right task id into
        // task.sched.
        const bool set =
            retarget(task, current) &&
            runOnThisUnit(kShareAPI, "set_schedule", task.sched, "name", name).isSuccess();
        // Taken after retarget, so the log shows the schedule with the id that was sent and not
        // the saved one.
        const std::string text = compact(task.sched);
        if (set) {
            UTILS_WARN(tag, "Restore sched task of share[%s] as [%s]", name.c_str(), text.c_str());
        } else {
            UTILS_WARN(tag, "Failed to restore sched task of share[%s] as [%s]", name.c_str(),
                       text.c_str());
            ok = false;
        }
    }
    // A share that failed keeps the whole file in place, so a later run sets all saved shares
    // again, including those that worked this time.
    if (ok) RemoveSchedTaskBackup(kShareKind);
    return ok;
}

bool RestoreLunSnapSchedTask() {
    const char *tag = "RestoreLunSnapSchedTask";
    SnapSchedTaskMap saved;
    if (!LoadSnapSchedTaskMap(kLunKind, saved)) return false;
    if (saved.empty()) return true;
    bool ok = true;
    for (const KestDR::Operation::Lun &lun : KestDR::Operation::Lun::List()) {
        // The backup knows a LUN by its id, while the LUN API is addressed by the number from
        // GetLunLid, so both are needed here.
        const auto found = saved.find(lun.GetId());
        if (found == saved.end()) continue;
        LunSnapSchedTask task(lun.GetId(), found->second);
        LunSnapSchedTask current;
        GetLunSnapSchedTask(lun, current);
        const int lid = GetLunLid(lun);
        // Without a number there is no LUN to send it to; the entry is kept.
        const bool set =
            lid >= 0 && retarget(task, current) &&
            runOnThisUnit(kLunAPI, "set_sched_snapshot", task.sched, "lid", lid).isSuccess();
        const std::string text = compact(task.sched);
        if (set) {
            UTILS_WARN(tag, "Restore sched task of lun[%s]/[%s] as [%s]", lun.GetName().c_str(),
                       lun.GetId().c_str(), text.c_str());
        } else {
            UTILS_WARN(tag, "Failed to restore sched task of lun[%s]/[%s] as [%s]",
                       lun.GetName().c_str(), lun.GetId().c_str(), text.c_str());
            ok = false;
        }
    }
    if (ok) RemoveSchedTaskBackup(kLunKind);
    return ok;
}

// Works through the plans without testing their role, unlike the listing. Failed removals are only
// logged, and the answer is true regardless.
bool DeletePlanSchedTask() {
    const char *tag = "DeletePlanSchedTask";
    for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
        KestDR::AsyncSchedHandler handler(plan.GetPlanId());
        // Plans without a schedule are passed over, so the log names only those where a removal
        // was tried.
        if (!handler.IsSet()) continue;
        if (handler.Remove())
            UTILS_WARN(tag, "Remove sched task of plan Id[%s]", plan.GetPlanId().c_str());
        else
            UTILS_WARN(tag, "Failed to remove sched task of plan Id[%s]", plan.GetPlanId().c_str());
    }
    return true;
}

bool DeleteShareSnapSchedTask() {
    std::vector<ShareSnapSchedTask> tasks;
    if (!CollectShareSnapSchedTasks(tasks)) return false;
    // The ids were read through the web API, but the tasks are removed directly from the
    // scheduler. With no tasks the answer is true.
    return deleteTasks(tasks, "DeleteShareSnapSchedTask", kShareKind);
}

bool DeleteLunSnapSchedTask() {
    std::vector<LunSnapSchedTask> tasks;
    if (!CollectLunSnapSchedTasks(tasks)) return false;
    // One failed removal makes the answer false, yet the remaining LUNs have been handled by then.
    return deleteTasks(tasks, "DeleteLunSnapSchedTask", kLunKind);
}

}  // namespace KestDRSnapSchedUtils
