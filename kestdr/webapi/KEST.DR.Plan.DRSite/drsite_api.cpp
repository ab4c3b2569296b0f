// KEST.DR.Plan.DRSite: the DR site's half of a plan, asked by its main site
// over a credential: whether a new plan may be made, the row of a new plan,
// the delete of this unit's half, the space a failed receive held, and the
// retention lock of the newest snapshot both sites share. Each acts only on a
// row of this unit as the plan's DR site (the reprotect, asked of the old
// main site, on its row as main site).
#include "frame/checker_frame.h"
#include "frame/failover_frame.h"
#include "frame/method_table.h"
#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/retention.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

class DRSiteAPI {
public:
    static void Create(APIRequest *request, APIResponse *response) {
        Params p(request);
        const Json::Value planJson = p.Object("plan");
        const std::string replicaId = p.Text("replication_id", false);
        const std::string name = p.Text("dst_target_name", false);
        KestDR::DRPlan plan;
        if (RefuseBadParams(p, response)) return;
        if (!plan.FromJson(planJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        // A main site of an earlier build sends its own row: its target in
        // "target_id", this site's copy in "dr_target_id".
        const Json::Value &copy = planJson["dr_target_id"];
        if (copy.isString() && !copy.asString().empty()) plan.SetTargetId(copy.asString());
        Op::DRSiteCreate op(plan, replicaId, name);
        RunAndAnswer(op, false, response);
    }

    // Asked by the main site once its copy is read-only.
    static void Switchover(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value policy = p.Object("sync_policy", false);
        RunIfGood<Op::DRSiteSwitchover>(p, false, response, id, policy);
    }

    // The retention policy of the plan's copies here ("ds edit").
    static void Edit(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value policy = p.Object("retention_policy");
        RunIfGood<Op::DRSiteEdit>(p, false, response, id, policy);
    }

    // Only this unit's half of the plan named, found through its own row,
    // and only while this unit is its DR site.
    static void Delete(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const bool data = p.Bool("data_deleted", false);
        const int role = KestDR::DR_ROLE_DR_SITE;
        RunIfGood<Op::SiteHalfDelete>(p, false, response, id, data, role);
    }

    // The test copies of this unit's half as DR site.
    static void CleanupTestFailover(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const std::vector<std::string> targets = p.Strings("targets");
        const bool dataDeleted = p.Bool("data_deleted", false);
        const int role = KestDR::DR_ROLE_DR_SITE;
        RunIfGood<Op::DRSiteCleanupTestFailover>(p, false, response, id, targets, dataDeleted,
                                                 role);
    }

    // Asked by the main site before it makes anything of a new plan.
    static void CanCreate(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string mainSite = p.Text("main_site");
        const std::string drSite = p.Text("dr_site");
        const std::string volume = p.Text("volume");
        const std::string name = p.Text("target_name");
        auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_REQUIRED, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (type.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        KestDR::Checker::DRSiteCreateChecker op(mainSite, drSite, volume, name, type.Get(), "");
        RunAndAnswer(op, false, response);
    }

    // Asked by the site that failed over: this unit gives the main site up.
    static void Reprotect(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        auto opStatus = request->GetAndCheckInt("op_status", APIRequest::PARAM_OPTIONAL, nullptr);
        // The snapshot both sites share, which this copy returns to (a site of
        // an earlier build names none).
        const std::string base = p.Text("base_snapshot", false);
        if (RefuseBadParams(p, response)) return;
        if (opStatus.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::DRSiteReprotect op(id, base);
        RunAndAnswer(op, false, response);
    }

    static void CreateTargetName(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string name = p.Text("target_name");
        auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_REQUIRED, nullptr);
        if (RefuseBadParams(p, response)) return;
        if (type.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::CreateTargetName op(name, type.Get());
        RunAndAnswer(op, false, response);
    }
};

namespace {

namespace Cmd = KestDR::CheckerCmd;

constexpr Method kMethods[] = {
    {"can_create", DRSiteAPI::CanCreate},
    {"create", DRSiteAPI::Create},
    {"delete", DRSiteAPI::Delete},
    {"create_target_name", DRSiteAPI::CreateTargetName},
    {"edit", DRSiteAPI::Edit},
    {"failover", PlanFailover},
    {"switchover", DRSiteAPI::Switchover},
    {"test_failover", PlanTestFailover},
    {"cleanup_test_failover", DRSiteAPI::CleanupTestFailover},
    {"reprotect", DRSiteAPI::Reprotect},
    {"free_receive", RunOnPlan<Op::DRSiteFreeReceive>},
    {"resume_point", RunOnPlan<Op::DRSiteResumePoint>},
    {"update_retention_lock", RunOnPlan<Op::DRSiteRetentionLock>},
    {"can_edit", NumberedCheck<Cmd::DS_EDIT>},
    {"can_export", NumberedCheck<Cmd::DS_EXPORT>},
    {"can_failover", NumberedCheck<Cmd::DS_FAILOVER>},
    {"can_import", NumberedCheck<Cmd::DS_IMPORT>},
    // What "reprotect" here (the old main site's half) meets.
    {"can_reprotect", CheckerObject<KestDR::Checker::ReprotectGiveChecker>},
    {"can_switchover", NumberedCheck<Cmd::DS_SWITCHOVER>},
    {"can_sync", NumberedCheck<Cmd::DS_SYNC>},
};

}  // namespace

}  // namespace KestDRWebAPI

KESTDR_WEBAPI_TABLE("KEST.DR.Plan.DRSite", KestDRWebAPI::kMethods)
