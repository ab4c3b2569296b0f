// One helper builds every request; each builder only names its method and
// lays out its parameters.
#include "kestdr/webapi.h"

namespace KestDR {

// These names go into the requests as they stand, so changing one changes which API is called.
// Several methods, such as "edit" and "failover", exist under more than one of them, and the API
// name alone tells those requests apart.
const char *const API_PLAN = "KEST.DR.Plan";
const char *const API_MAIN_SITE = "KEST.DR.Plan.MainSite";
const char *const API_DR_SITE = "KEST.DR.Plan.DRSite";
const char *const API_SITE = "KEST.DR.Site";

namespace {

using KestDRCore::Request;

// The default for params is a null value, which stands for a method without parameters.
Request Make(const char *api, const char *method, const Json::Value &params = Json::Value()) {
    // A null is replaced by an empty object, so that a request carries an object even without
    // parameters. Only params as a whole is treated this way; a null inside it is sent as null.
    Request request(api, API_VERSION, method,
                    params.isNull() ? Json::Value(Json::objectValue) : params);
    return request;
}

Json::Value Strings(const std::vector<std::string> &list) {
    // Created as an array from the start, so an empty list is sent as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const std::string &s : list) array.append(s);
    return array;
}

// The base of the requests that concern one existing plan. The id is not checked here: an empty
// one is sent as an empty string.
Json::Value Plan(const std::string &planId) {
    Json::Value params(Json::objectValue);
    params["plan_id"] = planId;
    return params;
}

// Covers the common case of one parameter beside the plan's id. Strings, flags, numbers and whole
// objects convert to Json::Value on the way in; builders with more parameters add them to the
// returned object.
Json::Value Plan(const std::string &planId, const char *key, const Json::Value &value) {
    Json::Value params = Plan(planId);
    params[key] = value;
    return params;
}

}  // namespace

namespace Operation {

Request WebAPI::PlanListAPI(const Fields &additional) {
    // Starts from an empty object and not from Plan, because the request concerns no single plan.
    Json::Value params(Json::objectValue);
    params["additional"] = Strings(additional);
    return Make(API_PLAN, "list", params);
}

Request WebAPI::PlanGetAPI(const std::string &planId, const Fields &additional) {
    return Make(API_PLAN, "get", Plan(planId, "additional", Strings(additional)));
}

Request WebAPI::PlanInfoAPI(const std::string &planId, const Fields &fields) {
    // The fields travel under "additional", just as in PlanGetAPI; only the method differs.
    return Make(API_PLAN, "info", Plan(planId, "additional", Strings(fields)));
}

Request WebAPI::PlanCreateAPI(const DRPlan &plan, const std::string &dstVolume,
                              const Json::Value &policy, const std::string &srcCredId,
                              const std::string &dstCredId, const std::string &dstTargetName) {
    Json::Value params(Json::objectValue);
    // The whole plan is sent as one object, so there is no separate plan_id as in the requests for
    // an existing plan.
    params["plan"] = plan.ToJson();
    params["dst_volume"] = dstVolume;
    params["sync_policy"] = policy;
    params["src_cred_id"] = srcCredId;
    params["dst_cred_id"] = dstCredId;
    params["dst_target_name"] = dstTargetName;
    return Make(API_PLAN, "create", params);
}

Request WebAPI::PlanDeleteAPI(const std::string &planId, bool dataDeleted, bool remoteDeleted) {
    // Both flags are sent even when false, so the receiver need not assume a default.
    Json::Value params = Plan(planId, "data_deleted", dataDeleted);
    params["remote_deleted"] = remoteDeleted;
    return Make(API_PLAN, "delete", params);
}

Request WebAPI::PlanForceDeleteAPI(const std::string &planId, bool dataDeleted,
                                   bool remoteDeleted) {
    // The same parameters as in PlanDeleteAPI; the method name alone makes the deletion a forced
    // one.
    Json::Value params = Plan(planId, "data_deleted", dataDeleted);
    params["remote_deleted"] = remoteDeleted;
    return Make(API_PLAN, "force_delete", params);
}

Request WebAPI::PlanSyncAPI(const std::string &planId, const DataSyncParam &param) {
    // DataSyncParam lays out its own JSON. MainSiteSyncAPI uses the same key for a SyncParam, so
    // the two objects must not be mixed up.
    return Make(API_PLAN, "sync", Plan(planId, "param", param.ToJson()));
}

Request WebAPI::PlanExportAPI(const std::string &planId, const std::string &path) {
    return Make(API_PLAN, "export", Plan(planId, "path", path));
}

Request WebAPI::PlanImportAPI(const std::string &planId, const std::string &path) {
    return Make(API_PLAN, "import", Plan(planId, "path", path));
}

Request WebAPI::PlanStopAPI(const std::string &planId) {
    // Sends no for_failover at all, which differs from sending false through the overload below.
    return Make(API_PLAN, "stop", Plan(planId));
}

Request WebAPI::PlanStopAPI(const std::string &planId, bool forFailover) {
    return Make(API_PLAN, "stop", Plan(planId, "for_failover", forFailover));
}

Request WebAPI::PlanEditAPI(const std::string &planId, const Json::Value &policy) {
    // The policy is passed on unchanged, and a null one stays in the request as a null member.
    return Make(API_PLAN, "edit", Plan(planId, "sync_policy", policy));
}

Request WebAPI::PlanSwitchoverAPI(const std::string &planId, const Json::Value &extra) {
    return Make(API_PLAN, "switchover", Plan(planId, "extra", extra));
}

Request WebAPI::PlanFailoverAPI(const std::string &planId, const std::string &snapshot,
                                const Json::Value &extra, bool forced) {
    // An empty snapshot name is still sent, as an empty string; the choice of what it means lies
    // with the receiver.
    Json::Value params = Plan(planId, "snapshot", snapshot);
    params["extra"] = extra;
    params["forced"] = forced;
    return Make(API_PLAN, "failover", params);
}

Request WebAPI::PlanCommitFailoverAPI(const std::string &planId) {
    return Make(API_PLAN, "commit_failover", Plan(planId));
}

Request WebAPI::PlanUndoFailoverAPI(const std::string &planId) {
    return Make(API_PLAN, "undo_failover", Plan(planId));
}

Request WebAPI::PlanFailbackAPI(const std::string &planId, const std::string &mode) {
    // The mode is not compared with a list of known words here, so an unknown one only shows in
    // the answer.
    return Make(API_PLAN, "failback", Plan(planId, "mode", mode));
}

Request WebAPI::PlanReprotectAPI(const std::string &planId, const std::string &newMainSite) {
    return Make(API_PLAN, "reprotect", Plan(planId, "new_main_site", newMainSite));
}

Request WebAPI::PlanRefreshAPI(const std::string &planId) {
    return Make(API_PLAN, "refresh", Plan(planId));
}

Request WebAPI::PlanTestFailoverAPI(const std::string &planId, const std::string &version,
                                    const std::string &targetName, const Json::Value &extra) {
    // The keys match those of DRSiteTestFailoverAPI, which sends the same three values to the DR
    // site's API.
    Json::Value params = Plan(planId, "version", version);
    params["target_name"] = targetName;
    params["extra"] = extra;
    return Make(API_PLAN, "test_failover", params);
}

Request WebAPI::PlanCleanupTestFailoverAPI(const std::string &planId,
                                           const std::vector<std::string> &targets,
                                           bool dataDeleted) {
    // The names go out as an array; with no targets it is [], and the key is still there.
    Json::Value params = Plan(planId, "targets", Strings(targets));
    params["data_deleted"] = dataDeleted;
    return Make(API_PLAN, "cleanup_test_failover", params);
}

Request WebAPI::PlanUnsyncSizeAPI(const std::string &planId) {
    return Make(API_PLAN, "unsync_size", Plan(planId));
}

Request WebAPI::PlanGetPollTaskAPI(const std::string &taskId) {
    // A task is found by its own id, so no plan_id is sent.
    Json::Value params(Json::objectValue);
    params["task_id"] = taskId;
    return Make(API_PLAN, "get_poll_task", params);
}

Request WebAPI::PlanGetOPProfileAPI(int opStatus) {
    // Asks about an operation status in general, hence no plan either.
    Json::Value params(Json::objectValue);
    params["op_status"] = opStatus;
    return Make(API_PLAN, "get_op_profile", params);
}

Request WebAPI::MainSiteCreateAPI(const DRPlan &plan, const std::string &dstVolume,
                                  const std::string &dstTargetName, const PlanCredInfo &cred) {
    // The keys are those of PlanCreateAPI without sync_policy. The two credential ids come from
    // one PlanCredInfo here, not from separate arguments, which leaves less room to swap them.
    Json::Value params(Json::objectValue);
    params["plan"] = plan.ToJson();
    params["dst_volume"] = dstVolume;
    params["dst_target_name"] = dstTargetName;
    params["src_cred_id"] = cred.GetSrcCredId();
    params["dst_cred_id"] = cred.GetDstCredId();
    return Make(API_MAIN_SITE, "create", params);
}

Request WebAPI::MainSiteEditAPI(const std::string &planId, const Json::Value &policy) {
    // The main site gets the sync policy, while DRSiteEditAPI sends the retention policy under a
    // key of its own.
    return Make(API_MAIN_SITE, "edit", Plan(planId, "sync_policy", policy));
}

Request WebAPI::MainSiteSyncAPI(const std::string &planId, const SyncParam &param) {
    return Make(API_MAIN_SITE, "sync", Plan(planId, "param", param.ToJson()));
}

Request WebAPI::MainSiteSwitchoverAPI(const std::string &planId, const Json::Value &extra) {
    return Make(API_MAIN_SITE, "switchover", Plan(planId, "extra", extra));
}

Request WebAPI::MainSiteReprotectAPI(const std::string &planId, unsigned int opStatus) {
    // The status is unsigned and is stored as an unsigned JSON number, so large values do not turn
    // negative.
    return Make(API_MAIN_SITE, "reprotect", Plan(planId, "op_status", opStatus));
}

Request WebAPI::MainSiteUnsyncSizeAPI(const std::string &planId) {
    return Make(API_MAIN_SITE, "unsync_size", Plan(planId));
}

Request WebAPI::MainSiteFailoverStatusAPI(const std::string &planId, bool failedOver) {
    // One method reports both directions: true when the plan has failed over, false when it no
    // longer has.
    return Make(API_MAIN_SITE, "failover_status", Plan(planId, "failed_over", failedOver));
}

Request WebAPI::DRSiteCreateAPI(const DRPlan &plan, const std::string &replicationId,
                                const std::string &dstTargetName) {
    // The DR site receives the replication's id in place of the volume and the credentials that
    // MainSiteCreateAPI sends.
    Json::Value params(Json::objectValue);
    params["plan"] = plan.ToJson();
    params["replication_id"] = replicationId;
    params["dst_target_name"] = dstTargetName;
    return Make(API_DR_SITE, "create", params);
}

Request WebAPI::DRSiteCreateTargetNameAPI(const std::string &targetName, int targetType) {
    // Works from a name and a type alone, so it can be built before there is a plan.
    Json::Value params(Json::objectValue);
    params["target_name"] = targetName;
    params["target_type"] = targetType;
    return Make(API_DR_SITE, "create_target_name", params);
}

Request WebAPI::DRSiteDeleteAPI(const std::string &planId, bool dataDeleted) {
    // Unlike PlanDeleteAPI and SiteDeleteAPI, this carries no remote_deleted flag.
    return Make(API_DR_SITE, "delete", Plan(planId, "data_deleted", dataDeleted));
}

Request WebAPI::DRSiteEditAPI(const std::string &planId, const Json::Value &retention) {
    return Make(API_DR_SITE, "edit", Plan(planId, "retention_policy", retention));
}

Request WebAPI::DRSiteFailoverAPI(const std::string &planId, const std::string &snapshot,
                                  const Json::Value &extra) {
    // Like PlanFailoverAPI, but without the forced flag.
    Json::Value params = Plan(planId, "snapshot", snapshot);
    params["extra"] = extra;
    return Make(API_DR_SITE, "failover", params);
}

Request WebAPI::DRSiteSwitchoverAPI(const std::string &planId, unsigned int opStatus,
                                    const Json::Value &extra, const AsyncSchedulePolicy &policy) {
    Json::Value params = Plan(planId, "op_status", opStatus);
    params["extra"] = extra;
    // The policy arrives as a typed object and is sent in its ToResponse form, whereas PlanEditAPI
    // takes JSON that is already laid out.
    params["sync_policy"] = policy.ToResponse();
    return Make(API_DR_SITE, "switchover", params);
}

Request WebAPI::DRSiteTestFailoverAPI(const std::string &planId, const std::string &version,
                                      const std::string &targetName, const Json::Value &extra) {
    Json::Value params = Plan(planId, "version", version);
    params["target_name"] = targetName;
    params["extra"] = extra;
    return Make(API_DR_SITE, "test_failover", params);
}

Request WebAPI::DRSiteCleanupTestFailoverAPI(const std::string &planId,
                                             const std::vector<std::string> &targets,
                                             bool dataDeleted) {
    Json::Value params = Plan(planId, "targets", Strings(targets));
    params["data_deleted"] = dataDeleted;
    return Make(API_DR_SITE, "cleanup_test_failover", params);
}

Request WebAPI::DRSiteReprotectAPI(const std::string &planId, unsigned int opStatus,
                                   const std::string &base) {
    Json::Value params = Plan(planId, "op_status", opStatus);
    // The key is left out when there is no base, so the receiver can tell "none given" from a
    // name. With an empty base, just plan_id and op_status are sent.
    if (!base.empty()) params["base_snapshot"] = base;
    return Make(API_DR_SITE, "reprotect", params);
}

Request WebAPI::DRSiteFreeReceiveAPI(const std::string &planId) {
    return Make(API_DR_SITE, "free_receive", Plan(planId));
}

Request WebAPI::DRSiteResumePointAPI(const std::string &planId) {
    return Make(API_DR_SITE, "resume_point", Plan(planId));
}

Request WebAPI::DRSiteUpdateRetentionLockAPI(const std::string &planId) {
    return Make(API_DR_SITE, "update_retention_lock", Plan(planId));
}

Request WebAPI::SiteListAPI(const std::vector<std::string> &planIds, const Fields &fields) {
    // Asks about several plans in one request, so the ids go out as an array under plan_ids and
    // not as one plan_id. An empty list is sent as [].
    Json::Value params(Json::objectValue);
    params["plan_ids"] = Strings(planIds);
    params["additional"] = Strings(fields);
    return Make(API_SITE, "list", params);
}

// Passes no parameters, so Make supplies the empty object.
Request WebAPI::SiteInfoAPI() { return Make(API_SITE, "info"); }

Request WebAPI::SiteDeleteAPI(const std::string &planId, bool dataDeleted, bool remoteDeleted) {
    // Lays out the same keys as PlanDeleteAPI, but for the site's API.
    Json::Value params = Plan(planId, "data_deleted", dataDeleted);
    params["remote_deleted"] = remoteDeleted;
    return Make(API_SITE, "delete", params);
}

Request WebAPI::SiteEditAPI(const std::string &planId, const ReplicaConn &conn) {
    // The connection is sent even when it is not valid; nothing is checked here.
    return Make(API_SITE, "edit", Plan(planId, "replica_conn", conn.ToJson()));
}

}  // namespace Operation

namespace Checker {

// Defines one builder for a check that needs just the plan's id. Inside this namespace WebAPI
// means Checker::WebAPI, a different class from the one in Operation. Each use needs a matching
// declaration in that class, or it does not compile.
#define KESTDR_CHECKER(name, api, method)                         \
    KestDRCore::Request WebAPI::name(const std::string &planId) { \
        return Make(api, method, Plan(planId));                   \
    }

// The same check can exist for several APIs: "can_sync" is asked of the plan, the main site and
// the DR site, each through its own builder. Checks that need more than the plan's id are written
// out after the macro ends.
KESTDR_CHECKER(PlanSyncCheckerAPI, API_PLAN, "can_sync")
KESTDR_CHECKER(PlanSwitchoverCheckerAPI, API_PLAN, "can_switchover")
KESTDR_CHECKER(PlanFailoverCheckerAPI, API_PLAN, "can_failover")
KESTDR_CHECKER(PlanCommitFailoverCheckerAPI, API_PLAN, "can_commit_failover")
KESTDR_CHECKER(PlanUndoFailoverCheckerAPI, API_PLAN, "can_undo_failover")
KESTDR_CHECKER(PlanEditCheckerAPI, API_PLAN, "can_edit")
KESTDR_CHECKER(PlanExportCheckerAPI, API_PLAN, "can_export")
KESTDR_CHECKER(PlanImportCheckerAPI, API_PLAN, "can_import")
KESTDR_CHECKER(PlanDeleteCheckerAPI, API_PLAN, "can_delete")
KESTDR_CHECKER(PlanTestFailoverCheckerAPI, API_PLAN, "can_test_failover")
KESTDR_CHECKER(PlanCleanupTestFailoverCheckerAPI, API_PLAN, "can_cleanup_test_failover")
KESTDR_CHECKER(MainSiteEditCheckerAPI, API_MAIN_SITE, "can_edit")
KESTDR_CHECKER(MainSiteFailoverCheckerAPI, API_MAIN_SITE, "can_failover")
KESTDR_CHECKER(MainSiteReprotectCheckerAPI, API_MAIN_SITE, "can_reprotect")
KESTDR_CHECKER(MainSiteSyncCheckerAPI, API_MAIN_SITE, "can_sync")
KESTDR_CHECKER(DRSiteEditCheckerAPI, API_DR_SITE, "can_edit")
KESTDR_CHECKER(DRSiteExportCheckerAPI, API_DR_SITE, "can_export")
KESTDR_CHECKER(DRSiteFailoverCheckerAPI, API_DR_SITE, "can_failover")
KESTDR_CHECKER(DRSiteImportCheckerAPI, API_DR_SITE, "can_import")
KESTDR_CHECKER(DRSiteReprotectCheckerAPI, API_DR_SITE, "can_reprotect")
KESTDR_CHECKER(DRSiteSwitchoverCheckerAPI, API_DR_SITE, "can_switchover")
KESTDR_CHECKER(DRSiteSyncCheckerAPI, API_DR_SITE, "can_sync")

#undef KESTDR_CHECKER

KestDRCore::Request WebAPI::PlanReprotectCheckerAPI(const std::string &planId,
                                                    const std::string &nodeId) {
    // Sends a node's id as well, which the macro has no room for.
    return Make(API_PLAN, "can_reprotect", Plan(planId, "node_id", nodeId));
}

KestDRCore::Request WebAPI::DRSiteCreateCheckerAPI(const std::string &mainSite,
                                                   const std::string &drSite,
                                                   const std::string &volume,
                                                   const std::string &targetName, int targetType) {
    // The check comes before a plan exists, so it sends the two sites, the volume and the target
    // in place of a plan_id.
    Json::Value params(Json::objectValue);
    params["main_site"] = mainSite;
    params["dr_site"] = drSite;
    params["volume"] = volume;
    params["target_name"] = targetName;
    params["target_type"] = targetType;
    return Make(API_DR_SITE, "can_create", params);
}

KestDRCore::Request WebAPI::SiteCheckReplicaConnAPI(int targetType, const std::string &credId,
                                                    const ReplicaConn &conn) {
    // Tests a connection by credential and target type, so it can be asked for values that no plan
    // holds yet.
    Json::Value params(Json::objectValue);
    params["target_type"] = targetType;
    params["cred_id"] = credId;
    params["replica_conn"] = conn.ToJson();
    return Make(API_SITE, "check_replica_conn", params);
}

}  // namespace Checker

KestDRCore::Request LUNWebAPI::LUNListAPI(const std::vector<std::string> &fields) {
    Json::Value params(Json::objectValue);
    params["additional"] = Strings(fields);
    // Built without Make, which would put API_VERSION into the request; this API is called with
    // version 1.
    return Request("KEST.Core.Storage.iSCSILUN", 1, "list", params);
}

KestDRCore::Request KestCoreAPI::KestDRRetentionPolicyGetAPI(const std::string &targetId,
                                                             int targetType) {
    // The policy is looked up by its target and the target's type, not by a plan. An id alone
    // would leave the kind of target open.
    Json::Value params(Json::objectValue);
    params["target_id"] = targetId;
    params["target_type"] = targetType;
    return Request("KEST.Core.DR.Retention", 1, "get", params);
}

namespace Utils {
KestDRCore::Request WebAPI::KestTideletPkgGetAPI(const std::vector<std::string> &fields) {
    // Belongs to a third class called WebAPI, the one in Utils. The helpers above are still within
    // reach, as their unnamed namespace lies directly in KestDR.
    Json::Value params(Json::objectValue);
    params["additional"] = Strings(fields);
    return Request("KEST.Core.Package", 1, "get", params);
}
}  // namespace Utils

}  // namespace KestDR
