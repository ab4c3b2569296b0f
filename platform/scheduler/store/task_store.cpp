/*
 * Loads and replaces the scheduler's JSON store under a lock that lasts as long as the TaskStore
 * object. The constructor takes the lock, Read and Write refuse to work without it, and the
 * destructor gives it up by closing the descriptor. A change needs one object opened with forWrite
 * across both Read and Write: with two objects in turn, another writer could slip in between and
 * have its change overwritten.
 */
#include "task_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "json_ext.h"

namespace KestSched {

namespace {

// The store's text; a missing file reads as empty.
bool readText(const std::string &path, std::string &text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buf[4096];
    ssize_t n;
    // A read interrupted by a signal is tried again, so n leaves the loop as 0 at the end of the
    // file or negative on a real error.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

}  // namespace

std::string &StorePath() {
    static std::string path = "/usr/kest/etc/scheduler/tasks.json";
    return path;
}

TaskStore::TaskStore(const std::string &path, bool forWrite) : path_(path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0755);
    // The lock needs a file of its own because Write replaces the store by rename: a lock on the
    // store would stay with the old file while a newcomer locked the new one.
    lock_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ >= 0 && flock(lock_, forWrite ? LOCK_EX : LOCK_SH) != 0) {
        close(lock_);
        lock_ = -1;
    }
}

TaskStore::~TaskStore() {
    if (lock_ >= 0) close(lock_);
}

bool TaskStore::Read(Json::Value &store) {
    std::string text;
    if (lock_ < 0 || !readText(path_, text)) return false;
    if (text.empty()) {
        store = Json::Value(Json::objectValue);
        store["next_id"] = 1;
        store["tasks"] = Json::Value(Json::objectValue);
        return true;
    }
    int next = 0;
    Json::Value tasks;
    return JsonExt::fromString(text, store) && JsonExt::getInt(store, "next_id", next) &&
           next >= 1 && JsonExt::getObject(store, "tasks", tasks);
}

bool TaskStore::Write(const Json::Value &store) {
    if (lock_ < 0) return false;
    std::string temp = path_ + ".XXXXXX";
    // Made beside the store, so that the rename stays within one filesystem.
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, JsonExt::toString(store));
    // close comes first in the chain, so the descriptor is released even when the writing failed.
    if (close(fd) == 0 && written && rename(temp.c_str(), path_.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

const Json::Value *FindTask(const Json::Value &store, int id) {
    if (id < 1 || !store.isObject()) return nullptr;
    const Json::Value &tasks = store["tasks"];
    const std::string key = std::to_string(id);
    if (!tasks.isObject() || !tasks.isMember(key) || !tasks[key].isObject()) return nullptr;
    // Points into store, so it holds only while the caller keeps store unchanged.
    return &tasks[key];
}

}  // namespace KestSched
