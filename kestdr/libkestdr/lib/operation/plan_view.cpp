/*
 * Turns a plan into the JSON its callers see and carries out two edits of it: its sync schedule
 * and its replica connection. PlanToResponse starts from the plan's own fields and adds the extra
 * ones asked for by name, each taken from the site cache when that has it and otherwise from this
 * unit's own records. Both edits load the plan and check their input before they store anything,
 * and answer with the value they set.
 */
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/operation.h"
#include "kestdr/reporter.h"
#include "kestdr/schedule.h"
#include "kestdr/topology.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "site_copy.h"
#include "site_fetch.h"

namespace KestDR {
namespace Operation {

namespace {

Json::Value additionalField(const DRPlan &plan, const std::string &field) {
    const std::string &id = plan.GetPlanId();
    Json::Value cached;
    // The cache goes first: the branches below serve only a field it could not answer.
    if (Cache::CacheAdditionalField(plan, field, cached)) return cached;
    if (field == "op_status" || field == "op_info")
        return ReplicaOPInfoAccessor(id).GetReplicaOPInfo().ToJson();
    if (field == "sync_policy") {
        AsyncSchedHandler sched(id);
        // Null tells a plan without a schedule from one whose schedule is set.
        return sched.IsSet() ? sched.GetPolicy().ToResponse() : Json::Value();
    }
    if (field == "sync_report") {
        SyncReport report;
        return PlanSyncReporter(id).ReadReport(report) ? report.ToResponse() : Json::Value();
    }
    // This unit's credential to the other site.
    if (field == "cred_id") return PlanDB::GetPlanRemoteCredId(id);
    if (field == "testfailover_info") {
        Json::Value list(Json::arrayValue);
        for (const TestInfo &t : PlanAPI::ListTestTasks(id)) {
            Json::Value entry(Json::objectValue);
            entry["target_id"] = t.GetTargetId();
            entry["target_name"] = t.GetTargetName();
            entry["snapshot"] = t.GetSnapshot().ToJson();
            list.append(entry);
        }
        return list;
    }
    // As last refreshed; null when it never was.
    if (field == "topology") {
        Topology::TopologyInfo info;
        return Topology::Operation::Query(id, info) ? info.ToJson() : Json::Value();
    }
    // This site's own target's snapshots, oldest first; null when it cannot
    // be listed (a LUN, a target that is gone).
    if (field == "target_snapshots") {
        std::vector<Snapshot> snapshots;
        if (!ListLocalSnapshots(plan.GetTargetType(), plan.GetTargetId(), snapshots))
            return Json::Value();
        Json::Value list(Json::arrayValue);
        for (const Snapshot &s : snapshots) list.append(s.ToJson());
        return list;
    }
    if (field == "pending_snapshots") {
        std::vector<Snapshot> snapshots;
        Json::Value list(Json::arrayValue);
        // A list that cannot be read gives an empty array here, unlike target_snapshots, which
        // gives null.
        if (PendingSnapReporter(id).List(snapshots))
            for (const Snapshot &s : snapshots) list.append(s.ToJson());
        return list;
    }
    // An unknown name is no error: its key appears in the response with null.
    return Json::Value();
}

}  // namespace

// "additional" is an object even when no field is asked for, and a field named twice appears once,
// since the name is the key.
Json::Value PlanToResponse(const DRPlan &plan, const std::vector<std::string> &additional) {
    Json::Value json = plan.ToJson();
    json["role"] = plan.GetRole();
    Json::Value extra(Json::objectValue);
    for (const std::string &field : additional) extra[field] = additionalField(plan, field);
    json["additional"] = extra;
    return json;
}

bool PlanEdit::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::EDIT, planId_, plan, *this)) return false;
    AsyncSchedulePolicy policy;
    // A missing policy is refused like a malformed one, so an edit cannot clear the schedule by
    // leaving it out.
    if (policy_.isNull() || !policy.FromResponse(policy_))
        return Fail(ERR::BAD_PARAMETER, "invalid schedule policy");
    AsyncSchedHandler sched(planId_);
    if (!sched.Set(policy)) {
        SetErr(sched.GetErrCode(), sched.GetErrMsg());
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    // The policy as parsed, not the caller's JSON, so the answer shows what was handed to the
    // scheduler.
    response_["sync_policy"] = policy.ToResponse();
    response_["sched_task_id"] = sched.GetTaskId();
    return true;
}

bool SiteEdit::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    if (!conn_.IsValid()) return Fail(ERR::BAD_PARAMETER, "replica connection");
    // Changes only the copy loaded above; the stored plan keeps its old connection until Update
    // succeeds.
    plan.SetReplicaConn(conn_);
    PlanDB db;
    if (!db.Update(plan)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return false;
    }
    // Logged only after the row is written, so an entry means the connection did change.
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 14,
                      {"plan", planId_, "replica connection set to",
                       conn_.GetAddr() + ":" + std::to_string(conn_.GetPort()), "asked by",
                       caller_.empty() ? std::string("this unit") : caller_});
    response_ = Json::Value(Json::objectValue);
    response_["replica_conn"] = conn_.ToJson();
    return true;
}

}  // namespace Operation
}  // namespace KestDR
