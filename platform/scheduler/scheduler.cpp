/*
 * Implements the C interface for creating, changing, removing and looking up tasks in the JSON
 * store. Each change takes the same path: check the arguments, load the whole document, alter it
 * in memory and save it back. A change that fails on the way records an error code and returns -1,
 * and nothing counts as done until save succeeds.
 */
#include <ctime>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestscheduler/kest_scheduler.h"
#include "store/task_run.h"
#include "store/task_store.h"

using KestSched::TaskRun;
using KestSched::TaskStore;

namespace {

// Takes the line from the caller, so the recorded error points at the check that failed and not at
// this helper.
int failWith(int code, int line) {
    WLIBCErrSetEx(code, "kest_scheduler", line);
    return -1;
}

// The store read for a change, or the failure recorded.
bool load(TaskStore &store, Json::Value &tasks) {
    if (store.Read(tasks)) return true;
    WLIBCErrSetEx(WLIBC_ERR_OPEN, "kest_scheduler", __LINE__);
    return false;
}

bool save(TaskStore &store, const Json::Value &tasks) {
    if (store.Write(tasks)) return true;
    WLIBCErrSetEx(WLIBC_ERR_WRITE, "kest_scheduler", __LINE__);
    return false;
}

// The run of when and argv counted from now into run; false when either is
// not a usable one. Both null: no run (hasRun false).
bool runOf(const KESTSCHEDTIME *when, const char *const *argv, bool &hasRun, TaskRun &run) {
    // One null is enough to mean no run, so a caller that must have a run has to check both
    // pointers first.
    hasRun = when != nullptr && argv != nullptr;
    if (!hasRun) return true;
    std::vector<std::string> command;
    // Copies words up to the null pointer that ends argv; without that end mark the loop would
    // read past the array.
    for (const char *const *word = argv; *word != nullptr; ++word) command.emplace_back(*word);
    if (!TaskRun::IsValidTime(when->repeatMin, when->weekDays) || !TaskRun::IsValidCommand(command))
        return false;
    // Counting starts now, so the first run comes one period later: with repeatMin 30 it is due in
    // 30 minutes, not at once.
    run = TaskRun(time(nullptr), when->repeatMin, when->weekDays, command);
    return true;
}

int createTask(const char *owner, const char *name, const KESTSCHEDTIME *when,
               const char *const *argv) {
    bool hasRun = false;
    TaskRun run;
    if (owner == nullptr || name == nullptr || !runOf(when, argv, hasRun, run))
        return failWith(WLIBC_ERR_BAD_PARAMETERS, __LINE__);
    TaskStore store(KestSched::StorePath(), true);
    Json::Value tasks;
    if (!load(store, tasks)) return -1;
    // With next_id 7 the task is stored under the key "7" and next_id becomes 8. Removing a task
    // does not lower next_id, so its number is not handed out again.
    const int id = tasks["next_id"].asInt();
    Json::Value task(Json::objectValue);
    task["owner"] = owner;
    task["name"] = name;
    if (hasRun) task["run"] = run.ToJson();
    tasks["tasks"][std::to_string(id)] = task;
    tasks["next_id"] = id + 1;
    return save(store, tasks) ? id : -1;
}

}  // namespace

extern "C" int KESTSchedTaskCreate(const char *owner, const char *name) {
    return createTask(owner, name, nullptr, nullptr);
}

extern "C" int KESTSchedTaskCreateRun(const char *owner, const char *name,
                                      const KESTSCHEDTIME *when, const char *const *argv) {
    // Without this check runOf would take a null as "no run", and the call would succeed with a
    // task that is never started.
    if (when == nullptr || argv == nullptr) return failWith(WLIBC_ERR_BAD_PARAMETERS, __LINE__);
    return createTask(owner, name, when, argv);
}

extern "C" int KESTSchedTaskSetRun(int id, const KESTSCHEDTIME *when, const char *const *argv) {
    bool hasRun = false;
    TaskRun run;
    if (id < 1 || !runOf(when, argv, hasRun, run))
        return failWith(WLIBC_ERR_BAD_PARAMETERS, __LINE__);
    TaskStore store(KestSched::StorePath(), true);
    Json::Value tasks;
    if (!load(store, tasks)) return -1;
    // Must come before the lookup below, because operator[] on a changeable Json::Value adds a
    // missing member and would create an empty task.
    if (KestSched::FindTask(tasks, id) == nullptr) return failWith(WLIBC_ERR_NOT_EXIST, __LINE__);
    Json::Value &task = tasks["tasks"][std::to_string(id)];
    // A new run carries a new start time, so its period begins again even if the times and command
    // are the same.
    if (hasRun)
        task["run"] = run.ToJson();
    else
        task.removeMember("run");
    return save(store, tasks) ? 0 : -1;
}

extern "C" int KESTSchedTaskRemove(int id) {
    if (id < 1) return failWith(WLIBC_ERR_BAD_PARAMETERS, __LINE__);
    TaskStore store(KestSched::StorePath(), true);
    Json::Value tasks;
    if (!load(store, tasks)) return -1;
    // Removing a task twice is an error the second time, not a silent success.
    if (KestSched::FindTask(tasks, id) == nullptr) return failWith(WLIBC_ERR_NOT_EXIST, __LINE__);
    tasks["tasks"].removeMember(std::to_string(id));
    return save(store, tasks) ? 0 : -1;
}

extern "C" int KESTSchedTaskExists(int id) {
    TaskStore store(KestSched::StorePath(), false);
    Json::Value tasks;
    // An unreadable store gives -1, which is also non-zero; callers must compare with 1 to know
    // that the task exists.
    if (!store.Read(tasks)) return -1;
    return KestSched::FindTask(tasks, id) != nullptr ? 1 : 0;
}

extern "C" void KESTSchedSetStorePath(const char *path) {
    // StorePath hands out a reference, so this changes the path for later calls; a null leaves it
    // as it was.
    if (path != nullptr) KestSched::StorePath() = path;
}
