// KEST.DR.Plan: DR plans of this unit, as the DR tools ask for them. Thin
// handlers: every method reads its parameters and runs the DR plan
// library's operation the tools run too.
#include "frame/checker_frame.h"
#include "frame/failover_frame.h"
#include "frame/method_table.h"
#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/operation.h"
#include "kestdr/task.h"
#include "kestdr/webapi.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

// Answers requests about this unit's DR plans, either from the plan library's own lookups or by
// running an operation or checker object. The handlers are static and share no state: a request's
// values are gathered through Params, a bad one ends the handler at RefuseBadParams, and only then
// does the library object run. RunAndAnswer turns that object's outcome into the response, while
// the plain lookups fill the response themselves. Each path must answer once, which is why every
// refusal returns at once. The method table below the class is what ties request names to these
// handlers and to those shared with the other plan APIs.
class PlanAPI {
public:
    // Reprotect is checked on the site of the plan that "node_id" names
    // (none: this unit).
    static void CanReprotect(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        // Optional, so a request without it is not refused as a bad parameter and the empty text
        // goes on to the checker.
        const std::string node = p.Text("node_id", false);
        if (RefuseBadParams(p, response)) return;
        KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(id);
        // An unknown plan still goes to the check, which answers PLAN_NOT_FOUND.
        plan.SetPlanId(id);
        KestDR::Checker::SiteReprotectChecker op(plan, node);
        RunAndAnswer(op, false, response);
    }

    static void List(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::vector<std::string> additional = p.Strings("additional");
        if (RefuseBadParams(p, response)) return;
        // Made an array explicitly, because a default Json::Value is null: a unit without plans
        // then answers [] rather than null.
        Json::Value plans(Json::arrayValue);
        for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans())
            plans.append(Op::PlanToResponse(plan, additional));
        Json::Value data(Json::objectValue);
        data["plans"] = plans;
        // Counted from the array just built, so it matches the entries sent: three plans give 3,
        // none gives 0.
        data["total"] = plans.size();
        response->SetSuccess(data);
    }

    // "get" and "info" differ only in the fields the tools ask for.
    static void Get(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::vector<std::string> additional = p.Strings("additional");
        if (RefuseBadParams(p, response)) return;
        // Read through a PlanDB object rather than PlanAPI::GetPlan, because the object keeps the
        // error code with which a failed lookup is answered.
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
        // The credentials come from their own request parameters, with dst_cred_id optional, and
        // are put on the plan after FromJson has filled it.
        plan.SetCredInfo(KestDR::PlanCredInfo(src, dst));
        // The main site API's create runs this same operation but passes a null policy; here the
        // caller's sync_policy goes along.
        Op::MainSiteCreate op(plan, volume, name, policy);
        RunAndAnswer(op, false, response);
    }

    static void ForceDelete(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool data = p.Bool("data_deleted", false);
        const bool remote = p.Bool("remote_deleted", true);
        // Both flags are bool, so swapping them would still compile; they must stay in the order
        // the operation's constructor takes them, data before remote.
        RunIfGood<Op::PlanForceDelete>(p, false, response, id, data, remote);
    }

    static void Sync(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value paramJson = p.Object("param");
        // "param" is read directly as the data sync parameters. The main site API's sync expects
        // them wrapped in a SyncParam that can also ask for a configuration sync, so the two
        // request bodies are not interchangeable.
        KestDR::DataSyncParam param;
        if (RefuseBadParams(p, response)) return;
        if (!param.FromJson(paramJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::PlanSync op(id, param);
        RunAndAnswer(op, true, response);
    }

    // Export and import: the plan and the file, which lies inside a shared
    // folder, reached through no link, whoever asks. An empty path is the
    // operation's to refuse, saying why.
    template <class Operation>
    static void RunOnPlanFile(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::string path = p.Text("path", false);
        // Any Operation used here must be constructible from a plan id and a path, in that order.
        // RunIfGood is given p, so the handler makes no RefuseBadParams call of its own.
        RunIfGood<Operation>(p, true, response, id, path);
    }

    // A DR site about to fail over names that it stops the sync for it.
    static void Stop(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool forFailover = p.Bool("for_failover", false);
        RunIfGood<Op::PlanStop>(p, false, response, id, forFailover);
    }

    static void GetPollTask(APIRequest *request, APIResponse *response) {
        Params p(request);
        // A task's id, not a plan's, so it is read as plain text rather than through PlanId; the
        // answer to a switchover, for one, carries such an id as "task_id".
        const std::string id = p.Text("task_id");
        if (RefuseBadParams(p, response)) return;
        KestDR::PlanTask task(id);
        Json::Value data;
        if (!task.Get(data)) return AnswerError(task.GetErrCode(), response);
        response->SetSuccess(data);
    }

    static void GetOPProfile(APIRequest *request, APIResponse *response) {
        // Describes a status number alone: no plan is named or looked up, and the single value is
        // checked directly without Params. PARAM_REQUIRED makes a missing number invalid too.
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

namespace {

// A method answered by the plan checker of that name.
#define NAMED_CHECK(name) [](APIRequest *q, APIResponse *r) { AnswerNamedCheck(name, q, r); }

// The left name is what callers send, the quoted one what the plan checkers are looked up by, and
// they can differ: can_test_failover runs "can_testfailover". Changing either to match the other
// would break callers or the lookup. The lambdas capture nothing, which lets them convert to the
// plain function pointers a constexpr table can hold.
constexpr Method kMethods[] = {
    {"list", PlanAPI::List},
    {"get", PlanAPI::Get},
    {"info", PlanAPI::Get},
    {"create", PlanAPI::Create},
    {"delete", PlanDelete},
    {"force_delete", PlanAPI::ForceDelete},
    {"sync", PlanAPI::Sync},
    {"stop", PlanAPI::Stop},
    {"edit", PlanEdit},
    {"get_poll_task", PlanAPI::GetPollTask},
    {"get_op_profile", PlanAPI::GetOPProfile},
    {"export", PlanAPI::RunOnPlanFile<Op::PlanExport>},
    {"import", PlanAPI::RunOnPlanFile<Op::PlanImport>},
    {"unsync_size", PlanUnsyncSize},
    {"switchover", PlanSwitchover},
    {"failover", PlanFailover},
    {"commit_failover", PlanCommitFailover},
    {"undo_failover", PlanUndoFailover},
    {"failback", PlanFailback},
    {"reprotect", PlanReprotect},
    {"refresh", RunOnPlan<Op::PlanRefresh>},
    {"test_failover", PlanTestFailover},
    {"cleanup_test_failover", PlanCleanupTestFailover},
    {"can_sync", NAMED_CHECK("can_sync")},
    {"can_switchover", NAMED_CHECK("can_switchover")},
    {"can_failover", NAMED_CHECK("can_failover")},
    {"can_commit_failover", CheckerObject<KestDR::Checker::CommitFailoverChecker>},
    {"can_undo_failover", CheckerObject<KestDR::Checker::UndoFailoverChecker>},
    {"can_edit", NAMED_CHECK("can_edit")},
    {"can_export", NAMED_CHECK("can_export")},
    {"can_import", NAMED_CHECK("can_import")},
    {"can_delete", NAMED_CHECK("can_delete")},
    {"can_test_failover", NAMED_CHECK("can_testfailover")},
    {"can_cleanup_test_failover", NAMED_CHECK("can_cleanup_testfailover")},
    {"can_reprotect", PlanAPI::CanReprotect},
};

#undef NAMED_CHECK

}  // namespace

}  // namespace KestDRWebAPI

// Placed outside the namespaces, hence the qualified name. kMethods has internal linkage through
// the unnamed namespace, so this line must stay in the same source file as the table.
KESTDR_WEBAPI_TABLE("KEST.DR.Plan", KestDRWebAPI::kMethods)
