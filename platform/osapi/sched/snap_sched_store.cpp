/*
 * Keeps each key's schedule and its scheduler task id together in one JSON file. Reading and
 * setting both take the lock, load the whole store and ask the scheduler whether the stored task
 * still exists. Setting checks the times before it locks, then makes or changes the task, writes
 * the file, and removes a replaced task only after the write has succeeded.
 */
#include "snap_sched_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "json_ext.h"
#include "kestdrcore/file.h"
#include "kestscheduler/kest_scheduler.h"

namespace KestOSSnapSched {

namespace {

// The store's lock file, held for one read or change; released on scope exit.
class StoreLock {
public:
    StoreLock(const std::string &path, int mode) {
        // For "/a/b.json" this creates "/a"; a path without a slash, or directly under the root,
        // has no directory to create.
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            KestDRCore::File::CreateDir(path.substr(0, slash), 0755);
        // The lock has its own file because the store is replaced whole: a lock on the replaced
        // file would not shut out those who open the new one. Close-on-exec keeps a program
        // started meanwhile from holding the lock on.
        fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, mode) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) close(fd_);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The whole store; a missing file is an empty store, a damaged one fails.
bool load(const std::string &path, Json::Value &all) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        all = Json::Value(Json::objectValue);
        return true;
    }
    return KestDRCore::File::Read(path, all) && all.isObject();
}

int storedTask(const Json::Value &entry) {
    return entry.isObject() && entry["task_id"].isInt() ? entry["task_id"].asInt() : -1;
}

bool live(int taskId) { return taskId >= 1 && KESTSchedTaskExists(taskId) == 1; }

// The schedule's times into when; timed false when it has none. False for
// times of the wrong type or out of range.
bool timesOf(const Json::Value &sched, bool &timed, KESTSCHEDTIME &when) {
    timed = sched.isMember("repeat_min");
    // 127 sets all seven day bits, so a schedule without "week_days" passes the range check below;
    // 62 would be Monday to Friday.
    when = KESTSCHEDTIME{0, 127};
    if (!timed) return true;
    return JsonExt::getInt(sched, "repeat_min", when.repeatMin) && when.repeatMin >= 1 &&
           when.repeatMin <= 1440 &&
           (!sched.isMember("week_days") || JsonExt::getInt(sched, "week_days", when.weekDays)) &&
           when.weekDays >= 1 && when.weekDays <= 127;
}

// What the scheduler is given for a task: the times and the command, or
// nothing for a schedule without times.
class TaskRequest {
public:
    TaskRequest(bool timed, const KESTSCHEDTIME &when, const std::vector<std::string> &command)
        : timed_(timed), when_(when), words_(command) {
        // argv_ points into the strings of words_, so words_ must not change afterwards and the
        // object is not copyable. The null ends the list.
        for (const std::string &word : words_) argv_.push_back(word.c_str());
        argv_.push_back(nullptr);
    }
    TaskRequest(const TaskRequest &) = delete;
    TaskRequest &operator=(const TaskRequest &) = delete;

    int Create(const std::string &owner) const {
        return timed_ ? KESTSchedTaskCreateRun(owner.c_str(), "snapshot", &when_, argv_.data())
                      : KESTSchedTaskCreate(owner.c_str(), "snapshot");
    }
    int Set(int task) const {
        return KESTSchedTaskSetRun(task, timed_ ? &when_ : nullptr,
                                   timed_ ? argv_.data() : nullptr);
    }

private:
    bool timed_;
    KESTSCHEDTIME when_;
    std::vector<std::string> words_;
    std::vector<const char *> argv_;
};

}  // namespace

bool Store::Get(const std::string &key, Json::Value &sched, int &taskId) const {
    sched = Json::Value(Json::objectValue);
    taskId = -1;
    StoreLock lock(path_, LOCK_SH);
    Json::Value all;
    if (!lock.held() || !load(path_, all)) return false;
    // A key not yet stored gives a null entry, which leaves the empty schedule and -1 set above;
    // the member this adds stays in memory.
    const Json::Value &entry = all[key];
    if (entry.isObject() && entry["sched"].isObject()) sched = entry["sched"];
    const int task = storedTask(entry);
    if (live(task)) taskId = task;
    return true;
}

Result Store::Set(const std::string &key, const Json::Value &sched, int taskId,
                  int *taskOut) const {
    if (!sched.isObject()) return FAILED;
    bool timed = false;
    KESTSCHEDTIME when;
    if (!timesOf(sched, timed, when)) return BAD_TIMES;
    const TaskRequest run(timed, when, command_(key));
    StoreLock lock(path_, LOCK_EX);
    Json::Value all;
    if (!lock.held() || !load(path_, all)) return FAILED;
    const int current = storedTask(all[key]);
    const bool currentLive = live(current);
    int task = taskId;
    // With task 7 stored and live, -1 makes a new task, 7 is changed in place and 5 is refused; 7
    // is refused too once the scheduler has lost it.
    if (taskId == -1) {
        task = run.Create(owner_ + ":" + key);
        if (task < 1) return FAILED;
    } else if (taskId != current || !currentLive) {
        return BAD_TASK;
    } else if (run.Set(task) != 0) {
        return FAILED;
    }
    Json::Value entry(Json::objectValue);
    entry["sched"] = sched;
    entry["task_id"] = task;
    all[key] = entry;
    if (!KestDRCore::File::Write(path_, all)) {
        // The two ids differ only when this call made the task, so the stored entry's own task is
        // never removed here.
        if (task != current) KESTSchedTaskRemove(task);
        return FAILED;
    }
    // The replaced task would never run for this schedule again.
    if (task != current && currentLive) KESTSchedTaskRemove(current);
    if (taskOut != nullptr) *taskOut = task;
    return OK;
}

}  // namespace KestOSSnapSched
