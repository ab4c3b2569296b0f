// Tasks of long operations: the handler records one and answers its id; the
// worker writes its progress and its end. get_poll_task reads them.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/err_recorder.h"

namespace KestDR {

class PlanTask : public KestDRCore::ErrRecorder {
public:
    static constexpr const char *RUNNING = "running";
    static constexpr const char *DONE = "done";
    static constexpr const char *FAILED = "failed";
    static constexpr const char *STOPPED = "stopped";

    explicit PlanTask(const std::string &taskId) : taskId_(taskId) {}
    virtual ~PlanTask() = default;

    bool Create(const std::string &planId, int opStatus);
    bool SetProgress(const Json::Value &progress);
    // Ends a running task; a task already ended keeps its end.
    bool Finish(const char *state, const Json::Value &result);
    // {"task_id", "plan_id", "op", "state", "progress", "result", "start_time", "end_time"};
    // false with TASK_NOT_FOUND. A running task whose worker is gone without
    // ending it is ended as failed first.
    bool Get(Json::Value &task);

private:
    bool read(Json::Value &task);
    bool abandoned(const std::string &planId);

    std::string taskId_;
};

}  // namespace KestDR
