// Snapshot schedules of the operating system's shares and LUNs, each kept
// with a task of the scheduler: one JSON file per kind, {key: {"sched": {...},
// "task_id": N}}, root only, changed under an exclusive lock and replaced
// whole. A schedule's task id is shown only while the scheduler still has
// that task, so a removed task leaves a schedule without one.
#pragma once

#include <json/json.h>

#include <string>

namespace KestOSSnapSched {

enum Result { OK = 0, FAILED = 1, BAD_TASK = 2 };

class Store {
public:
    // path: the store's file; owner: what the scheduler's tasks are made for
    // ("share", "lun"), followed by ":" and the key.
    Store(const std::string &path, const std::string &owner) : path_(path), owner_(owner) {}

    // The stored schedule of key (an empty object when none) and its live
    // task id (-1 when it has none). False when the store cannot be read.
    bool Get(const std::string &key, Json::Value &sched, int &taskId) const;

    // Keeps sched as key's schedule. taskId -1 makes a new scheduler task
    // (and removes key's earlier one); key's own live task id keeps that task.
    // Any other id answers BAD_TASK, so that no caller can take over another
    // target's task or revive a removed one. taskOut (may be null) gets the
    // task the schedule is kept with.
    Result Set(const std::string &key, const Json::Value &sched, int taskId,
               int *taskOut = nullptr) const;

private:
    std::string path_;
    std::string owner_;
};

}  // namespace KestOSSnapSched
