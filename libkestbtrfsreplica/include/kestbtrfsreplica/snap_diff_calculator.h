// The send-size estimate: how many bytes a send of snapshots against a
// parent and clone sources would move. It runs as a task: a row of the table
// "size_calculate" that a forked child keeps up to date while the caller
// polls it (Get) until it is no longer in process. A task nobody polled for
// 60 seconds is removed, and its child stopped, by the next CreateTask of any
// process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestBtrfsReplica {

class SnapDiffCalculator {
public:
    SnapDiffCalculator();
    explicit SnapDiffCalculator(const std::string &taskId);

    void SetTaskID(const std::string &taskId);
    const std::string &GetTaskID() const { return _taskId; }

    // A new task row whose id goes to calculator; sweeps stale tasks first.
    static bool CreateTask(SnapDiffCalculator &calculator);
    // Subvolume paths. Marks the task in process and forks its child; 0,
    // 1045 no such task, 1043 not subvolumes, 1099 row not marked, 1019 no
    // child.
    int Start(std::vector<std::string> snapshots, std::string parent,
              std::vector<std::string> clones);
    // The task's row; a poll keeps the task alive. 0, 1045 no such task, 1046
    // row not read.
    int Get(uint64_t &size, bool &inProcess, int &errcode);
    // The child's work; its result is also the task's errcode.
    int ProcessCalculate(std::vector<std::string> snapshots, std::string parent,
                         std::vector<std::string> clones);
    // Removes the tasks not polled for 60 seconds, stopping their children.
    static bool RemoveNotUesd();

    bool SetSize(unsigned long long size);
    bool SetProcess(bool inProcess);
    bool SetPid(int pid);
    bool SetErr(int errcode);

private:
    std::string _taskId;
};

}  // namespace KestBtrfsReplica
