// KEST.DR.Plan.DRSite: the DR site's half of a plan, asked by its main site
// over a credential: the row of a new plan, and the delete of this unit's
// half (also of a replica record alone, when a creation is undone).
#include "frame/checker_frame.h"
#include "frame/failover_frame.h"
#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/retention.h"
#include "webapi/api_table.h"

namespace KestDRSiteWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;
using KestDRWebAPI::AnswerError;
using KestDRWebAPI::Params;
using KestDRWebAPI::RefuseBadParams;
using KestDRWebAPI::RunAndAnswer;

class DRSiteAPI {
public:
    static void Create(APIRequest *request, APIResponse *response) {
        Params p(request);
        const Json::Value planJson = p.Object("plan");
        const std::string replicaId = p.Text("replication_id", false);
        const std::string name = p.Text("dst_target_name");
        KestDR::DRPlan plan;
        if (RefuseBadParams(p, response)) return;
        if (!plan.FromJson(planJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        KestDR::Operation::DRSiteCreate op(plan, replicaId, name);
        RunAndAnswer(op, false, response);
    }

    // Asked by the main site once its copy is read-only.
    static void Switchover(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value policy = p.Object("sync_policy", false);
        if (RefuseBadParams(p, response)) return;
        KestDR::Operation::DRSiteSwitchover op(id, policy);
        RunAndAnswer(op, false, response);
    }

    // The retention policy of the plan's copies here ("ds edit").
    static void Edit(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value policy = p.Object("retention_policy");
        if (RefuseBadParams(p, response)) return;
        KestDR::Operation::DRSiteEdit op(id, policy);
        RunAndAnswer(op, false, response);
    }

    static void Delete(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool data = p.Bool("data_deleted", false);
        const std::string replicaId = p.Text("replica_id", false);
        auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_OPTIONAL, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (type.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        const int targetType = request->GetParams().isMember("target_type")
                                   ? type.Get()
                                   : static_cast<int>(KestDR::DR_TARGET_SHARE);
        KestDR::Operation::SiteHalfDelete op(id, replicaId, data, targetType);
        RunAndAnswer(op, false, response);
    }

    // Asked by the site that failed over: this unit gives the main site up.
    static void Reprotect(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        auto opStatus = request->GetAndCheckInt("op_status", APIRequest::PARAM_OPTIONAL, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (opStatus.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        KestDR::Operation::DRSiteReprotect op(id);
        RunAndAnswer(op, false, response);
    }

    static void CreateTargetName(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string name = p.Text("target_name");
        auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_REQUIRED, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (type.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        KestDR::Operation::CreateTargetName op(name, type.Get());
        RunAndAnswer(op, false, response);
    }
};

}  // namespace KestDRSiteWebAPI

namespace {

using KestDRSiteWebAPI::DRSiteAPI;

const char *const API = "KEST.DR.Plan.DRSite";

#define ROW(method, handler) \
    { API, 1, method, handler }

const APITableEntry gTable[] = {
    ROW("create", DRSiteAPI::Create),
    ROW("delete", DRSiteAPI::Delete),
    ROW("create_target_name", DRSiteAPI::CreateTargetName),
    ROW("edit", DRSiteAPI::Edit),
    ROW("failover", KestDRWebAPI::PlanFailover),
    ROW("switchover", DRSiteAPI::Switchover),
    ROW("test_failover", KestDRWebAPI::PlanTestFailover),
    ROW("cleanup_test_failover", KestDRWebAPI::PlanCleanupTestFailover),
    ROW("reprotect", DRSiteAPI::Reprotect),
    ROW("can_edit", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_EDIT>),
    ROW("can_export", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_EXPORT>),
    ROW("can_failover", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_FAILOVER>),
    ROW("can_import", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_IMPORT>),
    ROW("can_reprotect", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_REPROTECT>),
    ROW("can_switchover", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_SWITCHOVER>),
    ROW("can_sync", KestDRWebAPI::NumberedCheck<KestDR::CheckerCmd::DS_SYNC>),
    {nullptr, 0, nullptr, nullptr},
};

#undef ROW

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
