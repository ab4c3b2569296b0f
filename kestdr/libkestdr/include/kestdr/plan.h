// DR plans: one row per plan in the library's own database
// "/usr/kest/etc/kestdr/plan.db" (root only, 0600). A plan protects one target
// (a LUN, share or volume) of its main site by replicating it to its DR site;
// both sites keep a row with the same plan id, and each row names that site's
// own target (on the DR site, its copy). The other site's name for its target
// is that site's to tell (its site answer).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/snapshot.h"
#include "kestdr/types.h"
#include "kestdrcore/err_recorder.h"
#include "kestdrcore/sqlite_command.h"
#include "kestdrcore/sqlite_db.h"
#include "kestdrcore/sqlite_value.h"

namespace KestDR {

// Where the replica stream goes: the DR site's address and receive port.
class ReplicaConn {
public:
    static constexpr int DEFAULT_PORT = 5566;

    ReplicaConn() = default;
    ReplicaConn(const std::string &addr, int port) : addr_(addr), port_(port) {}

    const std::string &GetAddr() const { return addr_; }
    int GetPort() const { return port_; }
    bool IsValid() const { return !addr_.empty() && port_ > 0 && port_ < 65536; }
    // {"addr", "port"}
    Json::Value ToJson() const;
    // False when the object or a member has the wrong type.
    bool FromJson(const Json::Value &json);

private:
    std::string addr_;
    int port_ = DEFAULT_PORT;
};

// The credentials each site uses to reach the other: source (main site to DR
// site) and destination (DR site to main site).
class PlanCredInfo {
public:
    PlanCredInfo() = default;
    PlanCredInfo(const std::string &srcCredId, const std::string &dstCredId)
        : src_(srcCredId), dst_(dstCredId) {}

    const std::string &GetSrcCredId() const { return src_; }
    const std::string &GetDstCredId() const { return dst_; }
    // {"src_cred_id", "dst_cred_id"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    std::string src_;
    std::string dst_;
};

// A protected target: its id (a share or volume name, a LUN uuid) and type.
class Target {
public:
    Target() = default;
    Target(const std::string &id, DRProtectedTargetType type) : id_(id), type_(type) {}

    const std::string &GetId() const { return id_; }
    DRProtectedTargetType GetType() const { return type_; }
    Json::Value ToJson() const;

private:
    std::string id_;
    DRProtectedTargetType type_ = DR_TARGET_UNKNOWN;
};

class DRPlan : public KestDRCore::SqliteRecord {
public:
    DRPlan() = default;

    void SetPlanId(const std::string &id) { planId_ = id; }
    void SetSolutionType(int type) { solutionType_ = type; }
    void SetTargetType(int type) { targetType_ = type; }
    void SetScheduleMode(int mode) { scheduleMode_ = mode; }
    // This site's own target: the protected one on the main site, the copy on
    // the DR site. A swap of the sites' roles leaves it as it is.
    void SetTargetId(const std::string &id) { targetId_ = id; }
    void SetMainSite(const std::string &nodeId) { mainSite_ = nodeId; }
    void SetDRSite(const std::string &nodeId) { drSite_ = nodeId; }
    void SetReplicaId(const std::string &id) { replicaId_ = id; }
    void SetDRVolume(const std::string &volume) { drVolume_ = volume; }
    void SetCredInfo(const PlanCredInfo &cred) { cred_ = cred; }
    void SetReplicaConn(const ReplicaConn &conn) { conn_ = conn; }
    void SetStatus(int status) { status_ = status; }
    void SetCreateTime(long long time) { createTime_ = time; }

    const std::string &GetPlanId() const { return planId_; }
    int GetSolutionType() const { return solutionType_; }
    int GetTargetType() const { return targetType_; }
    int GetScheduleMode() const { return scheduleMode_; }
    const std::string &GetTargetId() const { return targetId_; }
    const std::string &GetMainSiteId() const { return mainSite_; }
    const std::string &GetDRSiteId() const { return drSite_; }
    const std::string &GetReplicaId() const { return replicaId_; }
    const std::string &GetDRVolume() const { return drVolume_; }
    const PlanCredInfo &GetCredInfo() const { return cred_; }
    const ReplicaConn &GetReplicaConn() const { return conn_; }
    int GetStatus() const { return status_; }
    long long GetCreateTime() const { return createTime_; }

    // 1 when this unit is the main site, 2 when it is the DR site (the main
    // site wins when both are this unit), 0 otherwise.
    int GetRole() const;
    // The role of the node with this id in the plan.
    int GetRoleOf(const std::string &nodeId) const;
    bool IsMainSite() const { return GetRole() == DR_ROLE_MAIN_SITE; }
    // Both sites are this unit.
    bool IsToLocal() const;
    // A plan id of UUID text, a known target type, a target id that is one
    // path component and both sites set.
    bool IsValid() const;
    // The node id of the other site ("" for a local plan).
    std::string GetRemoteSiteId() const;

    // The plan's public fields (never a session or password).
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

    KestDRCore::SqliteValueList ToSqliteValues(
        const std::vector<std::string> &fields) const override;
    bool FromSqliteValues(const KestDRCore::SqliteValueList &row) override;
    std::vector<std::string> ListSqliteField() const override;

private:
    std::string planId_;
    int solutionType_ = DR_SOLUTION_KESTDR;
    int targetType_ = DR_TARGET_UNKNOWN;
    int scheduleMode_ = 0;
    std::string targetId_;
    std::string mainSite_;
    std::string drSite_;
    std::string replicaId_;
    std::string drVolume_;
    PlanCredInfo cred_;
    ReplicaConn conn_;
    int status_ = DR_PLAN_STATUS_NORMAL;
    long long createTime_ = 0;
};

// Table descriptors of the plan database.
class PlanSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanSqliteTable();
};
class PlanTestInfoSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanTestInfoSqliteTable();
};
class PlanTaskSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanTaskSqliteTable();
};
class PlanSyncReportSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanSyncReportSqliteTable();
};
class PlanPendingSnapSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanPendingSnapSqliteTable();
};

class DBHandler {
public:
    static const char *const DEFAULT_PATH;  // "/usr/kest/etc/kestdr/plan.db"

    // A connection to the plan database; its tables are made on first open.
    static KestDRCore::SqliteDB GetDBHandler();
    static const std::string &GetPath();
    // Tests point the library at a database of their own.
    static void SetPath(const std::string &path);
};

// Reads and writes plan rows.
class PlanDB : public KestDRCore::ErrRecorder {
public:
    virtual ~PlanDB() = default;

    bool Insert(const DRPlan &plan);
    bool Update(const DRPlan &plan);
    bool Delete(const std::string &planId);
    // False with PLAN_NOT_FOUND when no row has the id.
    bool Get(const std::string &planId, DRPlan &plan);
    bool List(std::vector<DRPlan> &plans);
    // The credential this unit uses to reach the plan's other site.
    static std::string GetPlanRemoteCredId(const std::string &planId);
};

class PlanAPI {
public:
    // An invalid plan when the id is empty or unknown.
    static DRPlan GetPlan(const std::string &planId);
    static std::vector<DRPlan> ListPlans();
    static std::vector<std::string> ListPlanIds();
    static std::vector<TestInfo> ListTestTasks(const std::string &planId);
};

}  // namespace KestDR
