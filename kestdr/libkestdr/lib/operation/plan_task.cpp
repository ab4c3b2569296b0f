/*
 * Keeps one database row per task, so that a task started in one place can be followed from
 * another by its id. Create writes the row as running, SetProgress replaces its progress while the
 * work goes on, and Finish closes it with a state and a result. Get reads the row back and first
 * closes it as failed when its plan shows that the worker is gone. Progress and result are stored
 * as JSON text and parsed again on reading.
 */
#include <ctime>

#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/plan.h"
#include "kestdr/task.h"
#include "plan_tables.h"

namespace KestDR {

namespace {

KestDRCore::SqliteEqual byTask(const std::string &taskId) {
    return KestDRCore::SqliteEqual("task_id", taskId);
}

}  // namespace

bool PlanTask::Create(const std::string &planId, int opStatus) {
    KestDRCore::InsertCommand insert;
    insert.SetTable(PlanTaskSqliteTable());
    insert.AddFieldValue("task_id", taskId_);
    insert.AddFieldValue("plan_id", planId);
    insert.AddFieldValue("op", opStatus);
    insert.AddFieldValue("state", RUNNING);
    // Both texts are valid JSON, so a reader that comes before the first SetProgress or Finish
    // gets an empty object and a null result.
    insert.AddFieldValue("progress", "{}");
    insert.AddFieldValue("result", "null");
    insert.AddFieldValue("start_time", static_cast<long long>(time(nullptr)));
    // Zero stands for "not ended" until Finish writes the real time.
    insert.AddFieldValue("end_time", 0);
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.InsertRecord(insert)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

// The stored progress is replaced whole, not merged: a key left out of this call is gone from the
// row.
bool PlanTask::SetProgress(const Json::Value &progress) {
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanTaskSqliteTable());
    update.AddFieldValue("progress", JsonExt::toString(progress));
    update.SetCondition(byTask(taskId_));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.UpdateRecord(update)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

bool PlanTask::Finish(const char *state, const Json::Value &result) {
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanTaskSqliteTable());
    update.AddFieldValue("state", state);
    update.AddFieldValue("result", JsonExt::toString(result));
    update.AddFieldValue("end_time", static_cast<long long>(time(nullptr)));
    // Only a row still running matches, so the first end recorded stands: a later Finish leaves
    // its state, result and end time as they are.
    update.SetCondition(
        KestDRCore::SqliteAnd(byTask(taskId_), KestDRCore::SqliteEqual("state", RUNNING)));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.UpdateRecord(update)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

bool PlanTask::Get(Json::Value &task) {
    if (!read(task)) return false;
    if (task["state"] != RUNNING || !abandoned(task["plan_id"].asString())) return true;
    // Its worker died without an end (killed, or the unit went down): the
    // task would otherwise read running for ever.
    Json::Value result(Json::objectValue);
    result["err_code"] = static_cast<int>(ERR::UNKNOWN);
    result["err_msg"] =
        "the worker ended before the task did (killed, or the unit went down); a sync's "
        "transfer may go on: the next sync follows it and sends first what it did not";
    Finish(FAILED, result);
    // Read again rather than patched in memory: if the worker recorded its own end after the first
    // read, Finish matched nothing and the caller gets the worker's result, not the failure built
    // here.
    return read(task);
}

bool PlanTask::abandoned(const std::string &planId) {
    // Read after the task row: a worker that ends records the task's end
    // before it releases the plan, so a released or reclaimed plan here
    // means this task was never ended by its worker.
    ReplicaOPInfo info;
    // Without the plan's operation info nothing proves the worker gone, so the task keeps reading
    // as running.
    if (!ReplicaOPInfoAccessor(planId).GetReplicaOPInfo(info)) return false;
    // For task A: a plan now naming task B has moved on, and a plan still naming A but ready again
    // was released. Both mean A has no worker.
    return info.GetTaskId() != taskId_ || info.GetOPStatus().IsReady();
}

bool PlanTask::read(Json::Value &task) {
    if (taskId_.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty task id");
        return false;
    }
    KestDRCore::SqliteValueList row;
    Json::Value why;
    const int code =
        SelectOneRow(PlanTaskSqliteTable(), byTask(taskId_), ERR::TASK_NOT_FOUND, row, why);
    if (code != ERR::SUCCESS) {
        SetErr(code, code == ERR::DB_ERROR ? why : Json::Value(taskId_));
        return false;
    }
    // Replaced only once the row is found; a failed read leaves the caller's value alone.
    task = Json::Value(Json::objectValue);
    for (const char *key : {"task_id", "plan_id", "state"}) {
        std::string v;
        row.GetValue(key, v);
        task[key] = v;
    }
    for (const char *key : {"op", "start_time", "end_time"}) {
        long long v = 0;
        row.GetValue(key, v);
        task[key] = static_cast<Json::Int64>(v);
    }
    for (const char *key : {"progress", "result"}) {
        std::string text;
        Json::Value v;
        if (row.GetValue(key, text)) JsonExt::fromString(text, v);
        task[key] = v;
    }
    return true;
}

}  // namespace KestDR
