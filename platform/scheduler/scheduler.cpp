#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "json_ext.h"
#include "kestcore/error.h"
#include "kestscheduler/kest_scheduler.h"

namespace {

std::string &storePath() {
    static std::string path = "/usr/kest/etc/scheduler/tasks.json";
    return path;
}

// The store open and locked for one change; closed (and unlocked) on scope exit.
class Store {
public:
    Store() {
        const std::string &path = storePath();
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0755);
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Store() {
        if (fd_ >= 0) close(fd_);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // An empty file reads as an empty store.
    bool Read(Json::Value &out) {
        std::string text;
        char buf[4096];
        if (lseek(fd_, 0, SEEK_SET) < 0) return false;
        ssize_t n;
        while ((n = read(fd_, buf, sizeof(buf))) > 0) text.append(buf, n);
        if (n < 0) return false;
        if (text.empty()) {
            out = Json::Value(Json::objectValue);
            out["next_id"] = 1;
            out["tasks"] = Json::Value(Json::objectValue);
            return true;
        }
        int next = 0;
        Json::Value tasks;
        return JsonExt::fromString(text, out) && JsonExt::getInt(out, "next_id", next) &&
               next >= 1 && JsonExt::getObject(out, "tasks", tasks);
    }

    bool Write(const Json::Value &store) {
        const std::string text = JsonExt::toString(store);
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) < 0) return false;
        return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
               fsync(fd_) == 0;
    }

private:
    int fd_ = -1;
};

// The store's tasks, or the failure recorded.
bool load(Store &store, Json::Value &tasks) {
    if (store.IsOpen() && store.Read(tasks)) return true;
    WLIBCErrSetEx(WLIBC_ERR_OPEN, "kest_scheduler", __LINE__);
    return false;
}

bool save(Store &store, const Json::Value &tasks) {
    if (store.Write(tasks)) return true;
    WLIBCErrSetEx(WLIBC_ERR_WRITE, "kest_scheduler", __LINE__);
    return false;
}

}  // namespace

extern "C" int KESTSchedTaskCreate(const char *owner, const char *name) {
    if (owner == nullptr || name == nullptr) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, "kest_scheduler", __LINE__);
        return -1;
    }
    Store store;
    Json::Value tasks;
    if (!load(store, tasks)) return -1;
    const int id = tasks["next_id"].asInt();
    Json::Value task(Json::objectValue);
    task["owner"] = owner;
    task["name"] = name;
    tasks["tasks"][std::to_string(id)] = task;
    tasks["next_id"] = id + 1;
    return save(store, tasks) ? id : -1;
}

extern "C" int KESTSchedTaskRemove(int id) {
    if (id < 1) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, "kest_scheduler", __LINE__);
        return -1;
    }
    Store store;
    Json::Value tasks;
    if (!load(store, tasks)) return -1;
    const std::string key = std::to_string(id);
    if (!tasks["tasks"].isMember(key)) {
        WLIBCErrSetEx(WLIBC_ERR_NOT_EXIST, "kest_scheduler", __LINE__);
        return -1;
    }
    tasks["tasks"].removeMember(key);
    return save(store, tasks) ? 0 : -1;
}

extern "C" int KESTSchedTaskExists(int id) {
    Store store;
    Json::Value tasks;
    if (!store.IsOpen() || !store.Read(tasks)) return -1;
    return id >= 1 && tasks["tasks"].isMember(std::to_string(id)) ? 1 : 0;
}

extern "C" void KESTSchedSetStorePath(const char *path) {
    if (path != nullptr) storePath() = path;
}
