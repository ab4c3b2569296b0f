// The scheduler service's work, one pass at a time: read the task store, run
// each task whose time has come in a child process of its own, and log each
// run with its result. A task is never run twice at once (a run due while
// the last one still runs is skipped); a task removed from the store, or
// whose run was cleared, is not started again; runs due before the service
// started, and all but the last of runs missed in one pass, are not made up.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

#include "store/task_run.h"

namespace KestSched {

class SchedService {
public:
    // minuteSeconds: the length of a minute (60; tests shorten it).
    SchedService(const std::string &storePath, int minuteSeconds, time_t started);

    // Reads the store and starts what is due at now. A store that cannot
    // be read runs nothing (logged once until it reads again).
    void RunDue(time_t now);
    // Collects the children that ended and logs their results.
    void Reap();
    // Seconds until the next run due, at most maxWait.
    time_t SecondsToNextRun(time_t now, time_t maxWait) const;

private:
    struct Known {
        TaskRun run;
        long lastRun = 0;  // the number of the last run started or skipped
    };
    struct Child {
        int task;
        std::string label;
    };

    // Starts run number `due` of the task unless its day is not one of the
    // run's or the task still runs.
    void StartDue(int id, const std::string &label, const TaskRun &run, long due);
    void Start(int id, const std::string &label, const TaskRun &run, time_t due);
    bool IsRunning(int id) const;

    std::string storePath_;
    int minuteSeconds_;
    time_t started_;
    bool storeBad_ = false;
    std::map<int, Known> known_;
    std::set<int> unusable_;  // tasks whose run cannot be read, logged once
    std::map<pid_t, Child> children_;
};

}  // namespace KestSched
