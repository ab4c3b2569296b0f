// KEST.DR.Site: this unit as a site of DR plans: its plans, its identity, the
// delete of a plan from this side, and where a plan's stream goes.
#include <algorithm>

#include "frame/method_table.h"
#include "frame/plan_frame.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdrnode/dr_node.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

// Each handler that takes parameters reads them all first and calls RefuseBadParams once, before
// any value is used, so a request gets a single answer however many values are bad. The handlers
// are static and share no state, which lets the method table hold them as plain function pointers.
class SiteAPI {
public:
    // The plans named (all when none is named), with the fields asked for.
    static void List(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::vector<std::string> ids = p.Strings("plan_ids");
        const std::vector<std::string> additional = p.Strings("additional");
        if (RefuseBadParams(p, response)) return;
        Json::Value plans(Json::arrayValue);
        // The walk goes over the unit's plans, not over the ids asked for. The answer therefore
        // keeps the order of ListPlans, an id named twice adds nothing, and an id that matches no
        // plan is left out without an error.
        for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
            if (!ids.empty() && std::find(ids.begin(), ids.end(), plan.GetPlanId()) == ids.end())
                continue;
            plans.append(Op::PlanToResponse(plan, additional));
        }
        Json::Value data(Json::objectValue);
        data["plans"] = plans;
        response->SetSuccess(data);
    }

    static void Info(APIRequest *, APIResponse *response) {
        Json::Value data(Json::objectValue);
        data["node_id"] = KestDRNode::DRNode::getLocalNodeId();
        data["plan_count"] = static_cast<Json::UInt>(KestDR::PlanAPI::ListPlanIds().size());
        response->SetSuccess(data);
    }

    static void Edit(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string id = p.PlanId();
        const Json::Value connJson = p.Object("replica_conn");
        if (RefuseBadParams(p, response)) return;
        KestDR::ReplicaConn conn;
        // Object only proves that replica_conn is a JSON object; FromJson decides whether its
        // content makes a connection. Both failures answer BAD_PARAMETER.
        if (!conn.FromJson(connJson)) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::SiteEdit op(id, conn, CallerAddress());
        RunAndAnswer(op, false, response);
    }

    static void CheckReplicaConn(APIRequest *request, APIResponse *response) {
        Params p(request);
        const std::string credId = p.Text("cred_id");
        const Json::Value connJson = p.Object("replica_conn");
        auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_OPTIONAL, nullptr);
        if (RefuseBadParams(p, response)) return;
        KestDR::ReplicaConn conn;
        // Params has no integer reader, so RefuseBadParams knows nothing of target_type and its
        // type has to be tested here.
        if (type.IsInvalid() || !conn.FromJson(connJson))
            return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        Op::CheckReplicaConn op(credId, conn);
        RunAndAnswer(op, false, response);
    }
};

namespace {

// Stays an array of known length, since MethodTable deduces the row count from it: these five rows
// become six entries with the end mark.
constexpr Method kMethods[] = {
    {"list", SiteAPI::List},
    {"info", SiteAPI::Info},
    {"delete", PlanDelete},
    {"edit", SiteAPI::Edit},
    {"check_replica_conn", SiteAPI::CheckReplicaConn},
};

}  // namespace

}  // namespace KestDRWebAPI

KESTDR_WEBAPI_TABLE("KEST.DR.Site", KestDRWebAPI::kMethods)
