#include "snap_sched_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestdrcore/file.h"
#include "kestscheduler/kest_scheduler.h"

namespace KestOSSnapSched {

namespace {

// The store's lock file, held for one read or change; released on scope exit.
class StoreLock {
public:
    StoreLock(const std::string &path, int mode) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            KestDRCore::File::CreateDir(path.substr(0, slash), 0755);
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

}  // namespace

bool Store::Get(const std::string &key, Json::Value &sched, int &taskId) const {
    sched = Json::Value(Json::objectValue);
    taskId = -1;
    StoreLock lock(path_, LOCK_SH);
    Json::Value all;
    if (!lock.held() || !load(path_, all)) return false;
    const Json::Value &entry = all[key];
    if (entry.isObject() && entry["sched"].isObject()) sched = entry["sched"];
    const int task = storedTask(entry);
    if (live(task)) taskId = task;
    return true;
}

Result Store::Set(const std::string &key, const Json::Value &sched, int taskId,
                  int *taskOut) const {
    if (!sched.isObject()) return FAILED;
    StoreLock lock(path_, LOCK_EX);
    Json::Value all;
    if (!lock.held() || !load(path_, all)) return FAILED;
    const int current = storedTask(all[key]);
    const bool currentLive = live(current);
    int task = taskId;
    if (taskId == -1) {
        task = KESTSchedTaskCreate((owner_ + ":" + key).c_str(), "snapshot");
        if (task < 1) return FAILED;
    } else if (taskId != current || !currentLive) {
        return BAD_TASK;
    }
    Json::Value entry(Json::objectValue);
    entry["sched"] = sched;
    entry["task_id"] = task;
    all[key] = entry;
    if (!KestDRCore::File::Write(path_, all)) {
        if (task != current) KESTSchedTaskRemove(task);
        return FAILED;
    }
    // The replaced task would never run for this schedule again.
    if (task != current && currentLive) KESTSchedTaskRemove(current);
    if (taskOut != nullptr) *taskOut = task;
    return OK;
}

}  // namespace KestOSSnapSched
