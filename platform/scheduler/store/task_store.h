// The scheduler's task store: one JSON file, root only,
//   {"next_id": N, "tasks": {"<id>": {"owner", "name", "run"?}}}
// read under a shared lock and changed under an exclusive one (a lock file
// beside it), written whole through a temporary file and a rename, so that a
// reader never sees half a change.
#pragma once

#include <json/json.h>

#include <string>

namespace KestSched {

// Where the store lies: "/usr/kest/etc/scheduler/tasks.json" unless a test
// chose another file.
std::string &StorePath();

class TaskStore {
public:
    // forWrite: the exclusive lock, else the shared one; the store's
    // directory is made when missing.
    TaskStore(const std::string &path, bool forWrite);
    ~TaskStore();
    TaskStore(const TaskStore &) = delete;
    TaskStore &operator=(const TaskStore &) = delete;

    // Reads the store; a missing or empty file is an empty store. False when
    // the lock was not taken or the file is not a store.
    bool Read(Json::Value &store);
    bool Write(const Json::Value &store);

private:
    std::string path_;
    int lock_ = -1;
};

// The task of that id in a store read, or null.
const Json::Value *FindTask(const Json::Value &store, int id);

}  // namespace KestSched
