// KEST.DR.Plan: DR plans of this unit, as the DR tools ask for them. Thin
// handlers: every method reads its parameters and runs the DR plan
// library's operation the tools run too.
#include "frame/checker_frame.h"
#include "frame/failover_frame.h"
#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/operation.h"
#include "kestdr/task.h"
#include "kestdr/webapi.h"
#include "webapi/api_table.h"

namespace KestDRPlanWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;
using KestDRWebAPI::AnswerError;
using KestDRWebAPI::Params;
using KestDRWebAPI::RefuseBadParams;
using KestDRWebAPI::RunAndAnswer;
namespace Op = KestDR::Operation;

class PlanAPI {
public:
    // Reprotect is checked on this unit's side of the plan.
    static void CanReprotect(APIRequest *request, APIResponse *response) {
        const KestDR::DRPlan plan =
            KestDR::PlanAPI::GetPlan(request->GetParams().get("plan_id", "").isString()
                                         ? request->GetParams()["plan_id"].asString()
                                         : std::string());
        KestDRWebAPI::AnswerNamedCheck(plan.GetRole() == KestDR::DR_ROLE_DR_SITE
                                           ? "can_reprotect_drsite"
                                           : "can_reprotect_mainsite",
                                       request, response);
    }

    static void List(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::vector<std::string> additional = p.Strings("additional");
        if (RefuseBadParams(p, response)) return;
        Json::Value plans(Json::arrayValue);
        for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans())
            plans.append(Op::PlanToResponse(plan, additional));
        Json::Value data(Json::objectValue);
        data["plans"] = plans;
        data["total"] = plans.size();
        response->SetSuccess(data);
    }

    // "get" and "info" differ only in the fields the tools ask for.
    static void Get(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::vector<std::string> additional = p.Strings("additional");
        if (RefuseBadParams(p, response)) return;
        KestDR::PlanDB db;
        KestDR::DRPlan plan;
        if (!db.Get(id, plan)) return AnswerError(db.GetErrCode(), response);
        response->SetSuccess(Op::PlanToResponse(plan, additional));
    }

    static void Create(APIRequest *request, APIResponse *response) {
        Params p(request);
        const Json::Value planJson = p.Object("plan");
        const std::string volume = p.Text("dst_volume");
        const std::string src = p.Text("src_cred_id");
        const std::string dst = p.Text("dst_cred_id", false);
        const std::string name = p.Text("dst_target_name", false);
        const Json::Value policy = p.Object("sync_policy", false);
        KestDR::DRPlan plan;
        if (!plan.FromJson(planJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        if (RefuseBadParams(p, response)) return;
        plan.SetCredInfo(KestDR::PlanCredInfo(src, dst));
        Op::MainSiteCreate op(plan, volume, name, policy);
        RunAndAnswer(op, false, response);
    }

    static void Delete(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool data = p.Bool("data_deleted", false);
        const bool remote = p.Bool("remote_deleted", true);
        if (RefuseBadParams(p, response)) return;
        Op::PlanDelete op(id, data, remote, true);
        RunAndAnswer(op, false, response);
    }

    static void ForceDelete(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool data = p.Bool("data_deleted", false);
        const bool remote = p.Bool("remote_deleted", true);
        if (RefuseBadParams(p, response)) return;
        Op::PlanForceDelete op(id, data, remote);
        RunAndAnswer(op, false, response);
    }

    static void Sync(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value paramJson = p.Object("param");
        KestDR::DataSyncParam param;
        if (RefuseBadParams(p, response)) return;
        if (!param.FromJson(paramJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::PlanSync op(id, param);
        RunAndAnswer(op, true, response);
    }

    static void Stop(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        if (RefuseBadParams(p, response)) return;
        Op::PlanStop op(id);
        RunAndAnswer(op, false, response);
    }

    static void Export(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::string path = p.Text("path");
        if (RefuseBadParams(p, response)) return;
        Op::PlanExport op(id, path);
        RunAndAnswer(op, true, response);
    }

    static void Import(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::string path = p.Text("path");
        if (RefuseBadParams(p, response)) return;
        Op::PlanImport op(id, path);
        RunAndAnswer(op, true, response);
    }

    static void Refresh(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        if (RefuseBadParams(p, response)) return;
        Op::PlanRefresh op(id);
        RunAndAnswer(op, false, response);
    }

    static void GetPollTask(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.Text("task_id");
        if (RefuseBadParams(p, response)) return;
        KestDR::PlanTask task(id);
        Json::Value data;
        if (!task.Get(data)) return AnswerError(task.GetErrCode(), response);
        response->SetSuccess(data);
    }

    static void GetOPProfile(APIRequest *request, APIResponse *response) {
        auto value = request->GetAndCheckInt("op_status", APIRequest::PARAM_REQUIRED, nullptr);
        if (value.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        const KestDR::PlanOPStatus status(value.Get());
        Json::Value data(Json::objectValue);
        data["op_status"] = status.GetValue();
        data["name"] = status.ToStr();
        data["is_stoppable"] = KestDR::IsStoppable(status);
        response->SetSuccess(data);
    }
};

}  // namespace KestDRPlanWebAPI

namespace {

using KestDRPlanWebAPI::PlanAPI;

const char *const API = "KEST.DR.Plan";

#define ROW(method, handler) \
    { API, 1, method, handler }
// A method answered by the plan checker of that name.
#define NAMED_CHECK(method, name)                               \
    ROW(method, [](KEST::APIRequest *q, KEST::APIResponse *r) { \
        KestDRWebAPI::AnswerNamedCheck(name, q, r);             \
    })

const APITableEntry gTable[] = {
    ROW("list", PlanAPI::List),
    ROW("get", PlanAPI::Get),
    ROW("info", PlanAPI::Get),
    ROW("create", PlanAPI::Create),
    ROW("delete", PlanAPI::Delete),
    ROW("force_delete", PlanAPI::ForceDelete),
    ROW("sync", PlanAPI::Sync),
    ROW("stop", PlanAPI::Stop),
    ROW("edit", KestDRWebAPI::PlanEdit),
    ROW("get_poll_task", PlanAPI::GetPollTask),
    ROW("get_op_profile", PlanAPI::GetOPProfile),
    ROW("export", PlanAPI::Export),
    ROW("import", PlanAPI::Import),
    ROW("unsync_size", KestDRWebAPI::PlanUnsyncSize),
    ROW("switchover", KestDRWebAPI::PlanSwitchover),
    ROW("failover", KestDRWebAPI::PlanFailover),
    ROW("commit_failover", KestDRWebAPI::PlanCommitFailover),
    ROW("undo_failover", KestDRWebAPI::PlanUndoFailover),
    ROW("failback", KestDRWebAPI::PlanFailback),
    ROW("reprotect", KestDRWebAPI::PlanReprotect),
    ROW("refresh", PlanAPI::Refresh),
    ROW("test_failover", KestDRWebAPI::PlanTestFailover),
    ROW("cleanup_test_failover", KestDRWebAPI::PlanCleanupTestFailover),
    NAMED_CHECK("can_sync", "can_sync"),
    NAMED_CHECK("can_switchover", "can_switchover"),
    NAMED_CHECK("can_failover", "can_failover"),
    ROW("can_commit_failover", KestDRWebAPI::CheckerObject<KestDR::Checker::CommitFailoverChecker>),
    ROW("can_undo_failover", KestDRWebAPI::CheckerObject<KestDR::Checker::UndoFailoverChecker>),
    NAMED_CHECK("can_edit", "can_edit"),
    NAMED_CHECK("can_export", "can_export"),
    NAMED_CHECK("can_import", "can_import"),
    NAMED_CHECK("can_delete", "can_delete"),
    NAMED_CHECK("can_test_failover", "can_testfailover"),
    NAMED_CHECK("can_cleanup_test_failover", "can_cleanup_testfailover"),
    ROW("can_reprotect", PlanAPI::CanReprotect),
    {nullptr, 0, nullptr, nullptr},
};

#undef NAMED_CHECK
#undef ROW

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
