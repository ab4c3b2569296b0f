/*
 * Converts a plan between its members, a JSON object and a row of the plan table, and works out
 * which side of the plan a node is on. Both readers fill a fresh DRPlan and assign it to this one
 * only at the end, so a failed read changes nothing. Both insist on the same five values (plan id,
 * target type, target id and the two sites) and let the rest default. Roles are not stored: they
 * come from comparing the local node id with the two site ids on each call.
 */
#include "json_ext.h"
#include "kestdr/plan.h"
#include "kestdr/utils.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"

namespace KestDR {

namespace {

// Columns of the plan row that the plan model owns; the operation state and
// the policies in the same row belong to their own accessors.
const char *const kPlanId = "plan_id";
// These names serve both as table columns and as JSON keys, so changing one changes the stored
// rows and the exchanged JSON together.
const char *const kSolutionType = "solution_type";
const char *const kTargetType = "target_type";
const char *const kTargetId = "target_id";
const char *const kScheduleMode = "schedule_mode";
const char *const kMainSite = "main_site";
const char *const kDRSite = "dr_site";
const char *const kReplicaId = "replica_id";
const char *const kDRVolume = "dr_volume";
const char *const kSrcCredId = "src_cred_id";
const char *const kDstCredId = "dst_cred_id";
const char *const kReplicaConn = "replica_conn";
const char *const kStatus = "status";
const char *const kCreateTime = "create_time";

// Optional columns: a missing or null value keeps the default.
void optional(const KestDRCore::SqliteValueList &row, const char *column, std::string &out) {
    std::string v;
    if (row.GetValue(column, v)) out = v;
}
void optional(const KestDRCore::SqliteValueList &row, const char *column, int &out) {
    int v = 0;
    if (row.GetValue(column, v)) out = v;
}

}  // namespace

// The main site is compared first, so a plan whose two sites are the same node gives
// DR_ROLE_MAIN_SITE for it, never the DR role. An empty id is refused up front because it would
// otherwise match a site that is not set.
int DRPlan::GetRoleOf(const std::string &nodeId) const {
    if (nodeId.empty()) return DR_ROLE_UNKNOWN;
    if (nodeId == mainSite_) return DR_ROLE_MAIN_SITE;
    if (nodeId == drSite_) return DR_ROLE_DR_SITE;
    return DR_ROLE_UNKNOWN;
}

int DRPlan::GetRole() const { return GetRoleOf(KestDRNode::DRNode::getLocalNodeId()); }

// Both sites must be this very unit. A plan with both sites on some other node is not local here,
// and neither is one with its sites unset.
bool DRPlan::IsToLocal() const {
    return !mainSite_.empty() && mainSite_ == drSite_ &&
           KestDRNode::DRNode::isLocalNodeId(mainSite_);
}

// The type check is a range, so it relies on DR_TARGET_LUN and DR_TARGET_VOLUME being the lowest
// and highest target types. Replica id, DR volume, credentials and connection may be absent from a
// valid plan.
bool DRPlan::IsValid() const {
    return KestDRCore::IsUUID(planId_) && targetType_ >= DR_TARGET_LUN &&
           targetType_ <= DR_TARGET_VOLUME && Utils::IsNameComponent(targetId_) &&
           !mainSite_.empty() && !drSite_.empty();
}

// Gives the other site only when this unit is exactly one of the two. With sites A and B, unit A
// gets B and unit B gets A; unit C gets "", and so does A when both sites are A.
std::string DRPlan::GetRemoteSiteId() const {
    const std::string local = KestDRNode::DRNode::getLocalNodeId();
    if (local == mainSite_ && local != drSite_) return drSite_;
    if (local == drSite_ && local != mainSite_) return mainSite_;
    return std::string();
}

// The credential ids go in flat, as two keys of the plan, while the connection is a nested object.
// FromJson expects the same shape.
Json::Value DRPlan::ToJson() const {
    Json::Value json(Json::objectValue);
    json[kPlanId] = planId_;
    json[kSolutionType] = solutionType_;
    json[kTargetType] = targetType_;
    json[kTargetId] = targetId_;
    json[kScheduleMode] = scheduleMode_;
    json[kMainSite] = mainSite_;
    json[kDRSite] = drSite_;
    json[kReplicaId] = replicaId_;
    json[kDRVolume] = drVolume_;
    json[kSrcCredId] = cred_.GetSrcCredId();
    json[kDstCredId] = cred_.GetDstCredId();
    json[kReplicaConn] = conn_.ToJson();
    json[kStatus] = status_;
    json[kCreateTime] = static_cast<Json::Int64>(createTime_);
    return json;
}

// The results of the optional reads are ignored on purpose: a missing key leaves the fresh plan's
// default, not the value this object held before.
bool DRPlan::FromJson(const Json::Value &json) {
    DRPlan plan;
    if (!JsonExt::getString(json, kPlanId, plan.planId_) ||
        !JsonExt::getInt(json, kTargetType, plan.targetType_) ||
        !JsonExt::getString(json, kTargetId, plan.targetId_) ||
        !JsonExt::getString(json, kMainSite, plan.mainSite_) ||
        !JsonExt::getString(json, kDRSite, plan.drSite_))
        return false;
    JsonExt::getInt(json, kSolutionType, plan.solutionType_);
    JsonExt::getInt(json, kScheduleMode, plan.scheduleMode_);
    JsonExt::getString(json, kReplicaId, plan.replicaId_);
    JsonExt::getString(json, kDRVolume, plan.drVolume_);
    std::string src, dst;
    JsonExt::getString(json, kSrcCredId, src);
    JsonExt::getString(json, kDstCredId, dst);
    // The pair is built even when one id was not given, so a missing one is held as "".
    plan.cred_ = PlanCredInfo(src, dst);
    Json::Value conn;
    // A connection lacking its address or port does not fail the plan: ReplicaConn::FromJson then
    // leaves the default connection in place.
    if (JsonExt::getObject(json, kReplicaConn, conn)) plan.conn_.FromJson(conn);
    JsonExt::getInt(json, kStatus, plan.status_);
    int64_t time = 0;
    if (JsonExt::getInt64(json, kCreateTime, time)) plan.createTime_ = time;
    *this = plan;
    return true;
}

// Has to stay in step with the branches of ToSqliteValues: a column listed here without a branch
// there would be left out of the row silently.
std::vector<std::string> DRPlan::ListSqliteField() const {
    return {kPlanId,    kSolutionType, kTargetType, kTargetId,  kScheduleMode,
            kMainSite,  kDRSite,       kReplicaId,  kDRVolume,  kSrcCredId,
            kDstCredId, kReplicaConn,  kStatus,     kCreateTime};
}

// Writes just the columns asked for, so a caller can update part of a row. A name that is not one
// of the plan's is skipped without an error. The connection has no columns of its own and is
// stored as JSON text in one.
KestDRCore::SqliteValueList DRPlan::ToSqliteValues(const std::vector<std::string> &fields) const {
    KestDRCore::SqliteValueList row;
    for (const std::string &f : fields) {
        if (f == kPlanId)
            row.AddValue(f, planId_);
        else if (f == kSolutionType)
            row.AddValue(f, solutionType_);
        else if (f == kTargetType)
            row.AddValue(f, targetType_);
        else if (f == kTargetId)
            row.AddValue(f, targetId_);
        else if (f == kScheduleMode)
            row.AddValue(f, scheduleMode_);
        else if (f == kMainSite)
            row.AddValue(f, mainSite_);
        else if (f == kDRSite)
            row.AddValue(f, drSite_);
        else if (f == kReplicaId)
            row.AddValue(f, replicaId_);
        else if (f == kDRVolume)
            row.AddValue(f, drVolume_);
        else if (f == kSrcCredId)
            row.AddValue(f, cred_.GetSrcCredId());
        else if (f == kDstCredId)
            row.AddValue(f, cred_.GetDstCredId());
        else if (f == kReplicaConn)
            row.AddValue(f, JsonExt::toString(conn_.ToJson()));
        else if (f == kStatus)
            row.AddValue(f, status_);
        else if (f == kCreateTime)
            row.AddValue(f, createTime_);
    }
    return row;
}

// The five required columns must be readable or the row is refused. The others go through
// optional(), so a row without them still loads with defaults.
bool DRPlan::FromSqliteValues(const KestDRCore::SqliteValueList &row) {
    DRPlan plan;
    if (!row.GetValue(kPlanId, plan.planId_) || !row.GetValue(kTargetType, plan.targetType_) ||
        !row.GetValue(kTargetId, plan.targetId_) || !row.GetValue(kMainSite, plan.mainSite_) ||
        !row.GetValue(kDRSite, plan.drSite_))
        return false;
    optional(row, kSolutionType, plan.solutionType_);
    optional(row, kScheduleMode, plan.scheduleMode_);
    optional(row, kReplicaId, plan.replicaId_);
    optional(row, kDRVolume, plan.drVolume_);
    std::string src, dst, conn;
    optional(row, kSrcCredId, src);
    optional(row, kDstCredId, dst);
    plan.cred_ = PlanCredInfo(src, dst);
    optional(row, kReplicaConn, conn);
    Json::Value connJson;
    // Empty text or text that is not JSON leaves the default connection, and the plan still loads.
    if (!conn.empty() && JsonExt::fromString(conn, connJson)) plan.conn_.FromJson(connJson);
    optional(row, kStatus, plan.status_);
    long long time = 0;
    if (row.GetValue(kCreateTime, time)) plan.createTime_ = time;
    *this = plan;
    return true;
}

}  // namespace KestDR
