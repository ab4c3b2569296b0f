// KEST.DR.Plan.MainSite: a main site's operations on its plans, the same
// operations as KEST.DR.Plan's, with the main site's parameters.
#include "frame/checker_frame.h"
#include "frame/failover_frame.h"
#include "frame/method_table.h"
#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

class MainSiteAPI {
public:
    static void Create(APIRequest *request, APIResponse *response) {
        Params p(request);
        const Json::Value planJson = p.Object("plan");
        const std::string volume = p.Text("dst_volume");
        const std::string name = p.Text("dst_target_name", false);
        const std::string src = p.Text("src_cred_id");
        const std::string dst = p.Text("dst_cred_id", false);
        KestDR::DRPlan plan;
        if (RefuseBadParams(p, response)) return;
        if (!plan.FromJson(planJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        plan.SetCredInfo(KestDR::PlanCredInfo(src, dst));
        Op::MainSiteCreate op(plan, volume, name, Json::Value());
        RunAndAnswer(op, false, response);
    }

    // Each site keeps its own half of the plan's configuration (the main
    // site its sync policy, the DR site its retention policy): only data is
    // synced, and the answer says so of a configuration sync asked for.
    static void Sync(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value paramJson = p.Object("param");
        if (RefuseBadParams(p, response)) return;
        KestDR::SyncParam param;
        if (!param.FromJson(paramJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        const KestDR::DataSyncParam &data = param.GetDataSyncParam();
        if (!param.IsSyncData() || !data.IsSyncData())
            return AnswerError(KestDR::ERR::NOT_SUPPORTED, response,
                               "nothing was synced: each site keeps its own half of the "
                               "plan's configuration, and no data sync was asked for");
        Json::Value noted(Json::objectValue);
        if (param.IsSyncConf()) noted["conf_synced"] = false;
        Op::PlanSync op(id, data);
        RunAndAnswer(op, true, response, noted);
    }

    // Asked by the DR site once it failed over (or undid it); believed only
    // once the plan's DR site confirms it.
    static void FailoverStatus(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        auto failedOver =
            request->GetAndCheckBool("failed_over", APIRequest::PARAM_REQUIRED, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (failedOver.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::MainSiteFailoverStatus op(id, failedOver.Get(), CallerAddress());
        RunAndAnswer(op, false, response);
    }
};

namespace {

namespace Cmd = KestDR::CheckerCmd;

constexpr Method kMethods[] = {
    {"create", MainSiteAPI::Create},
    {"edit", PlanEdit},
    {"sync", MainSiteAPI::Sync},
    {"unsync_size", PlanUnsyncSize},
    {"switchover", PlanSwitchover},
    {"reprotect", PlanReprotect},
    {"failover_status", MainSiteAPI::FailoverStatus},
    {"can_edit", NumberedCheck<Cmd::MS_EDIT>},
    {"can_failover", NumberedCheck<Cmd::MS_FAILOVER>},
    // What "reprotect" here meets.
    {"can_reprotect", CheckerObject<KestDR::Checker::ReprotectChecker>},
    {"can_sync", NumberedCheck<Cmd::MS_SYNC>},
};

}  // namespace

}  // namespace KestDRWebAPI

KESTDR_WEBAPI_TABLE("KEST.DR.Plan.MainSite", KestDRWebAPI::kMethods)
