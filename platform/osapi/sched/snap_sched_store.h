// Snapshot schedules of the operating system's shares and LUNs, each kept
// with a task of the scheduler: one JSON file per kind, {key: {"sched": {...},
// "task_id": N}}, root only, changed under an exclusive lock and replaced
// whole. A schedule's task id is shown only while the scheduler still has
// that task, so a removed task leaves a schedule without one.
//
// A schedule with "repeat_min" (1 to 1440) takes a snapshot of its target
// every that many minutes from the moment it was set, on the week days of
// "week_days" (bit 0 Sunday ... bit 6 Saturday; all when absent): its task
// runs the command that takes it. One without "repeat_min" is only kept.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace KestOSSnapSched {

enum Result { OK = 0, FAILED = 1, BAD_TASK = 2, BAD_TIMES = 3 };

// The command that takes a snapshot of the target of key.
using SnapCommand = std::vector<std::string> (*)(const std::string &key);

class Store {
public:
    // path: the store's file; owner: what the scheduler's tasks are made for
    // ("share", "lun"), followed by ":" and the key.
    Store(const std::string &path, const std::string &owner, SnapCommand command)
        : path_(path), owner_(owner), command_(command) {}

    // The stored schedule of key (an empty object when none) and its live
    // task id (-1 when it has none). False when the store cannot be read.
    bool Get(const std::string &key, Json::Value &sched, int &taskId) const;

    // Keeps sched as key's schedule. taskId -1 makes a new scheduler task
    // (and removes key's earlier one); key's own live task id keeps that task.
    // Any other id answers BAD_TASK, so that no caller can take over another
    // target's task or revive a removed one; times out of range answer
    // BAD_TIMES. The task runs at the schedule's times from now on. taskOut
    // (may be null) gets the task the schedule is kept with.
    Result Set(const std::string &key, const Json::Value &sched, int taskId,
               int *taskOut = nullptr) const;

private:
    std::string path_;
    std::string owner_;
    SnapCommand command_;
};

}  // namespace KestOSSnapSched
