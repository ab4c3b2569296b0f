// Request builders of the DR plan web APIs. Each gives one request that a
// tool runs with KestDRNode::BaseSender::run; the names of the APIs and
// methods are listed in kestdr/libkestdr/README.md. A builder given an empty
// plan id still builds its request: the handler refuses it.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdr/schedule.h"
#include "kestdr/snapshot.h"
#include "kestdrcore/request.h"

namespace KestDR {

// The APIs this library serves.
extern const char *const API_PLAN;       // "KEST.DR.Plan"
extern const char *const API_MAIN_SITE;  // "KEST.DR.Plan.MainSite"
extern const char *const API_DR_SITE;    // "KEST.DR.Plan.DRSite"
extern const char *const API_SITE;       // "KEST.DR.Site"
constexpr int API_VERSION = 1;

namespace Operation {
class WebAPI {
public:
    using Request = KestDRCore::Request;
    using Fields = std::vector<std::string>;

    // KEST.DR.Plan
    static Request PlanListAPI(const Fields &additional);
    static Request PlanGetAPI(const std::string &planId, const Fields &additional);
    static Request PlanInfoAPI(const std::string &planId, const Fields &fields);
    static Request PlanCreateAPI(const DRPlan &plan, const std::string &dstVolume,
                                 const Json::Value &policy, const std::string &srcCredId,
                                 const std::string &dstCredId, const std::string &dstTargetName);
    static Request PlanDeleteAPI(const std::string &planId, bool dataDeleted, bool remoteDeleted);
    static Request PlanForceDeleteAPI(const std::string &planId, bool dataDeleted,
                                      bool remoteDeleted);
    static Request PlanSyncAPI(const std::string &planId, const DataSyncParam &param);
    static Request PlanExportAPI(const std::string &planId, const std::string &path);
    static Request PlanImportAPI(const std::string &planId, const std::string &path);
    static Request PlanStopAPI(const std::string &planId);
    // The stop a DR site asks of its main site before it fails over: the
    // stopped sync ends failed, saying so.
    static Request PlanStopAPI(const std::string &planId, bool forFailover);
    static Request PlanEditAPI(const std::string &planId, const Json::Value &policy);
    static Request PlanSwitchoverAPI(const std::string &planId, const Json::Value &extra);
    static Request PlanFailoverAPI(const std::string &planId, const std::string &snapshot,
                                   const Json::Value &extra, bool forced);
    static Request PlanCommitFailoverAPI(const std::string &planId);
    static Request PlanUndoFailoverAPI(const std::string &planId);
    static Request PlanFailbackAPI(const std::string &planId, const std::string &mode);
    static Request PlanReprotectAPI(const std::string &planId, const std::string &newMainSite);
    static Request PlanRefreshAPI(const std::string &planId);
    static Request PlanTestFailoverAPI(const std::string &planId, const std::string &version,
                                       const std::string &targetName, const Json::Value &extra);
    static Request PlanCleanupTestFailoverAPI(const std::string &planId,
                                              const std::vector<std::string> &targets,
                                              bool dataDeleted);
    static Request PlanUnsyncSizeAPI(const std::string &planId);
    static Request PlanGetPollTaskAPI(const std::string &taskId);
    static Request PlanGetOPProfileAPI(int opStatus);

    // KEST.DR.Plan.MainSite
    static Request MainSiteCreateAPI(const DRPlan &plan, const std::string &dstVolume,
                                     const std::string &dstTargetName, const PlanCredInfo &cred);
    static Request MainSiteEditAPI(const std::string &planId, const Json::Value &policy);
    static Request MainSiteSyncAPI(const std::string &planId, const SyncParam &param);
    static Request MainSiteSwitchoverAPI(const std::string &planId, const Json::Value &extra);
    static Request MainSiteReprotectAPI(const std::string &planId, unsigned int opStatus);
    static Request MainSiteUnsyncSizeAPI(const std::string &planId);
    // The DR site tells the main site that it failed over (failedOver true)
    // or undid its failover (false).
    static Request MainSiteFailoverStatusAPI(const std::string &planId, bool failedOver);

    // KEST.DR.Plan.DRSite
    static Request DRSiteCreateAPI(const DRPlan &plan, const std::string &replicationId,
                                   const std::string &dstTargetName);
    static Request DRSiteCreateTargetNameAPI(const std::string &targetName, int targetType);
    static Request DRSiteDeleteAPI(const std::string &planId, bool dataDeleted);
    static Request DRSiteEditAPI(const std::string &planId, const Json::Value &retention);
    static Request DRSiteFailoverAPI(const std::string &planId, const std::string &snapshot,
                                     const Json::Value &extra);
    static Request DRSiteSwitchoverAPI(const std::string &planId, unsigned int opStatus,
                                       const Json::Value &extra, const AsyncSchedulePolicy &policy);
    static Request DRSiteTestFailoverAPI(const std::string &planId, const std::string &version,
                                         const std::string &targetName, const Json::Value &extra);
    static Request DRSiteCleanupTestFailoverAPI(const std::string &planId,
                                                const std::vector<std::string> &targets,
                                                bool dataDeleted);
    // base: the snapshot both sites share that the old main site's copy will
    // be returned to ("" when it is not known).
    static Request DRSiteReprotectAPI(const std::string &planId, unsigned int opStatus,
                                      const std::string &base = std::string());
    // Frees what a failed receive of the plan keeps on the DR site.
    static Request DRSiteFreeReceiveAPI(const std::string &planId);
    // Where the next sync of the plan resumes on the DR site.
    static Request DRSiteResumePointAPI(const std::string &planId);
    // The DR site's retention lock moved to the newest snapshot both sites
    // share (after a sync).
    static Request DRSiteUpdateRetentionLockAPI(const std::string &planId);

    // KEST.DR.Site
    static Request SiteListAPI(const std::vector<std::string> &planIds, const Fields &fields);
    static Request SiteInfoAPI();
    static Request SiteDeleteAPI(const std::string &planId, bool dataDeleted, bool remoteDeleted);
    static Request SiteEditAPI(const std::string &planId, const ReplicaConn &conn);
};
}  // namespace Operation

namespace Checker {
// Checkers answer whether an operation may run now ({"can_do": bool, ...}).
class WebAPI {
public:
    using Request = KestDRCore::Request;

    static Request PlanSyncCheckerAPI(const std::string &planId);
    static Request PlanSwitchoverCheckerAPI(const std::string &planId);
    static Request PlanFailoverCheckerAPI(const std::string &planId);
    static Request PlanCommitFailoverCheckerAPI(const std::string &planId);
    static Request PlanUndoFailoverCheckerAPI(const std::string &planId);
    static Request PlanEditCheckerAPI(const std::string &planId);
    static Request PlanExportCheckerAPI(const std::string &planId);
    static Request PlanImportCheckerAPI(const std::string &planId);
    static Request PlanDeleteCheckerAPI(const std::string &planId);
    static Request PlanTestFailoverCheckerAPI(const std::string &planId);
    static Request PlanCleanupTestFailoverCheckerAPI(const std::string &planId);
    static Request PlanReprotectCheckerAPI(const std::string &planId, const std::string &nodeId);

    static Request MainSiteEditCheckerAPI(const std::string &planId);
    static Request MainSiteFailoverCheckerAPI(const std::string &planId);
    static Request MainSiteReprotectCheckerAPI(const std::string &planId);
    static Request MainSiteSyncCheckerAPI(const std::string &planId);

    static Request DRSiteEditCheckerAPI(const std::string &planId);
    static Request DRSiteExportCheckerAPI(const std::string &planId);
    static Request DRSiteFailoverCheckerAPI(const std::string &planId);
    static Request DRSiteImportCheckerAPI(const std::string &planId);
    static Request DRSiteReprotectCheckerAPI(const std::string &planId);
    static Request DRSiteSwitchoverCheckerAPI(const std::string &planId);
    static Request DRSiteSyncCheckerAPI(const std::string &planId);
    // Whether the DR site may take its half of a new plan (DRSiteCreateChecker).
    static Request DRSiteCreateCheckerAPI(const std::string &mainSite, const std::string &drSite,
                                          const std::string &volume, const std::string &targetName,
                                          int targetType);

    static Request SiteCheckReplicaConnAPI(int targetType, const std::string &credId,
                                           const ReplicaConn &conn);
};
}  // namespace Checker

// Web APIs of the operating system that the DR tools call.
class LUNWebAPI {
public:
    static KestDRCore::Request LUNListAPI(const std::vector<std::string> &fields);
};

class KestCoreAPI {
public:
    static KestDRCore::Request KestDRRetentionPolicyGetAPI(const std::string &targetId,
                                                           int targetType);
};

namespace Utils {
class WebAPI {
public:
    static KestDRCore::Request KestTideletPkgGetAPI(const std::vector<std::string> &fields);
};
}  // namespace Utils

}  // namespace KestDR
