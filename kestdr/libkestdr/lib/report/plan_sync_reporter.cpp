/*
 * Stores the report of a plan's sync as one JSON text in the database and reads it back.
 * WriteReport serializes with SyncReport::ToResponse, and ReadReport parses with FromResponse, so
 * the two must agree on keys and types. The writer replaces the plan's earlier report, so there is
 * no history.
 */
#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdr/plan.h"
#include "kestdr/reporter.h"

namespace KestDR {

Json::Value SyncReport::ToResponse() const {
    Json::Value json(Json::objectValue);
    json["task_id"] = taskId;
    json["start_time"] = static_cast<Json::Int64>(startTime);
    json["end_time"] = static_cast<Json::Int64>(endTime);
    json["success"] = success;
    json["err_code"] = errCode;
    // Set to an array before the loop, so that a report without snapshots carries [] and not a
    // missing key, which FromResponse would refuse.
    json["snapshots"] = Json::Value(Json::arrayValue);
    for (const std::string &s : snapshots) json["snapshots"].append(s);
    json["bytes"] = static_cast<Json::Int64>(bytes);
    // Left out when null. FromResponse reads a missing err_msg as null again, so the value
    // survives the round trip.
    if (!errMsg.isNull()) json["err_msg"] = errMsg;
    return json;
}

bool SyncReport::FromResponse(const Json::Value &json) {
    SyncReport r;
    int64_t start = 0, end = 0, size = 0;
    Json::Value snaps;
    if (!JsonExt::getString(json, "task_id", r.taskId) ||
        !JsonExt::getInt64(json, "start_time", start) ||
        !JsonExt::getInt64(json, "end_time", end) ||
        !JsonExt::getBool(json, "success", r.success) ||
        !JsonExt::getInt(json, "err_code", r.errCode) ||
        !JsonExt::getArray(json, "snapshots", snaps) || !JsonExt::getInt64(json, "bytes", size))
        return false;
    // One entry that is not a string rejects the whole report. The entries collected so far are in
    // the local r, so this object is untouched.
    for (const Json::Value &s : snaps) {
        if (!s.isString()) return false;
        r.snapshots.push_back(s.asString());
    }
    r.startTime = start;
    r.endTime = end;
    r.bytes = size;
    r.errMsg = json.get("err_msg", Json::Value());
    *this = r;
    return true;
}

bool PlanSyncReporter::ReadReport(SyncReport &report) {
    if (planId_.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SelectCommand select;
    select.SetTable(PlanSyncReportSqliteTable());
    select.AddField("report");
    select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId_));
    KestDRCore::SqliteValueList row;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    // Fails only when the query itself does. A plan that has no report passes with an empty row
    // and is caught below.
    if (!db.SelectRecord(select, row)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    std::string text;
    Json::Value json;
    // A missing row, text that is not JSON and JSON lacking a required key all end in the same "no
    // report" error, and the caller's report is left unchanged.
    if (!row.GetValue("report", text) || !JsonExt::fromString(text, json) ||
        !report.FromResponse(json)) {
        SetErr(ERR::FILE_ERROR, "no report");
        return false;
    }
    return true;
}

bool PlanSyncReporter::WriteReport(const SyncReport &report) {
    if (planId_.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    // The old row goes before the new one is inserted, which keeps the plan to a single report for
    // ReadReport to find.
    db.DeleteRecord(KestDRCore::SqliteEqual("plan_id", planId_), PlanSyncReportSqliteTable());
    KestDRCore::InsertCommand insert;
    insert.SetTable(PlanSyncReportSqliteTable());
    insert.AddFieldValue("plan_id", planId_);
    insert.AddFieldValue("report", JsonExt::toString(report.ToResponse()));
    if (!db.InsertRecord(insert)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

}  // namespace KestDR
