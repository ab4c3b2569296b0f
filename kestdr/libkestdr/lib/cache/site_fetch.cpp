#include "site_fetch.h"

#include <algorithm>

#include "json_ext.h"
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/retention.h"
#include "kestdr/webapi.h"
#include "kestdrnode/dr_node.h"
#include "peer_call.h"
#include "plan_checks.h"
#include "plan_roles.h"
#include "site_copy.h"

namespace KestDR {
namespace Cache {

namespace {

// The plan get field a site answers its part with.
const char *const kSiteField = "site";

// How long the other site is given to read a changed site again: one call
// over a slow, lossy link (a few HTTPS round trips and their losses), well
// within the time a hook of the storage layer waits.
constexpr int kTellSeconds = 30;

// An operation that only collects a peer call's error.
class PeerCall : public DROperation {
public:
    bool Run(bool) override { return false; }
};

bool isString(const Json::Value &json, const char *name) { return json[name].isString(); }
bool isInt(const Json::Value &json, const char *name) { return json[name].isInt(); }
bool isBool(const Json::Value &json, const char *name) { return json[name].isBool(); }

bool isValidTestInfo(const Json::Value &entry) {
    return entry.isObject() && isString(entry, "target_id") && isString(entry, "target_name") &&
           entry["snapshot"].isObject();
}

// The site data of the plan's site on node nodeId, as cached (no refresh).
Json::Value cachedSite(const DRPlan &plan, const std::string &nodeId) {
    if (KestDRNode::DRNode::isLocalNodeId(nodeId)) return PlanLocalSiteCache(plan).GetData();
    return PlanRemoteSiteCache(plan).GetData();
}

}  // namespace

Json::Value SiteAnswer(const DRPlan &plan) {
    Json::Value msg;
    Json::Value out(Json::objectValue);
    out["plan_id"] = plan.GetPlanId();
    out["node_id"] = KestDRNode::DRNode::getLocalNodeId();
    out["role"] = plan.GetRole();
    out["status"] = plan.GetStatus();
    out["op_status"] = ReplicaOPInfoAccessor(plan.GetPlanId()).GetOPStatus().GetValue();
    out["target_type"] = plan.GetTargetType();
    out["target_id"] = plan.GetTargetId();
    out["target_name"] = LocalTargetName(plan);
    out["replica_existed"] = Check::ReplicaRecord(plan, msg) == ERR::SUCCESS;
    const bool present = Check::TargetPresent(plan, msg) == ERR::SUCCESS;
    out["target_existed"] = present;
    out["has_snap"] = present && Check::Snapshots(plan, msg) == ERR::SUCCESS;
    out["copy_writable"] = LocalCopyWritable(plan);
    // Whether this site's failover was committed: the other site then offers
    // no undo in its causes.
    FailoverRecord record;
    out["failover_committed"] = ReadFailoverRecord(plan.GetPlanId(), record) && record.committed;
    out["testfailover_info"] =
        Operation::PlanToResponse(plan, {"testfailover_info"})["additional"]["testfailover_info"];
    return out;
}

bool IsValidSiteAnswer(const Json::Value &json, const std::string &planId) {
    if (!json.isObject() || !isString(json, "plan_id") || json["plan_id"].asString() != planId)
        return false;
    for (const char *name : {"node_id", "target_id", "target_name"})
        if (!isString(json, name)) return false;
    for (const char *name : {"role", "status", "op_status", "target_type"})
        if (!isInt(json, name)) return false;
    for (const char *name : {"replica_existed", "target_existed", "has_snap"})
        if (!isBool(json, name)) return false;
    // Sites of an earlier build do not say it.
    if (json.isMember("copy_writable") && !isBool(json, "copy_writable")) return false;
    const Json::Value &tests = json["testfailover_info"];
    if (!tests.isArray()) return false;
    return std::all_of(tests.begin(), tests.end(), isValidTestInfo);
}

PeerOutcome ProbePeer(const DRPlan &plan) {
    if (plan.IsToLocal()) return {ERR::SUCCESS, Json::Value()};
    PeerOutcome outcome = AskRemoteSite(plan);
    if (outcome.code == ERR::SUCCESS) outcome.code = Check::ReceiveDaemonAccepts(plan, outcome.msg);
    return outcome;
}

Json::Value ConnStatus(const PeerOutcome &outcome) {
    Json::Value out(Json::objectValue);
    out["conn_status"] = outcome.code == ERR::SUCCESS;
    out["err_code"] = outcome.code;
    out["err_msg"] = outcome.msg;
    return out;
}

PeerOutcome FetchRemoteSites(const std::string &credId, const std::vector<std::string> &planIds,
                             std::map<std::string, Json::Value> &answers,
                             std::vector<std::string> *gone) {
    PeerCall call;
    KestDRCore::Response response;
    if (!CallPeer(credId, Operation::WebAPI::SiteListAPI(planIds, {kSiteField}), response, call))
        return {call.GetErrCode(), call.GetErrMsg()};
    // The peer's answer is checked member by member before anything is kept.
    const Json::Value data = response.getData();
    Json::Value plans;
    if (!JsonExt::getArray(data, "plans", plans))
        return {ERR::PEER_ERROR, "the site list answer has no plan list"};
    std::vector<std::string> listed;
    for (const Json::Value &entry : plans) {
        std::string id;
        Json::Value additional;
        if (!JsonExt::getString(entry, "plan_id", id)) continue;
        listed.push_back(id);
        if (!JsonExt::getObject(entry, "additional", additional)) continue;
        if (std::find(planIds.begin(), planIds.end(), id) == planIds.end()) continue;
        if (IsValidSiteAnswer(additional[kSiteField], id)) answers[id] = additional[kSiteField];
    }
    // The site lists every plan asked for that it has.
    if (gone != nullptr)
        for (const std::string &id : planIds)
            if (std::find(listed.begin(), listed.end(), id) == listed.end()) gone->push_back(id);
    return {ERR::SUCCESS, Json::Value()};
}

std::string PlanGoneThere(const DRPlan &plan) {
    return "plan " + plan.GetPlanId() + " is gone on the other site (" + plan.GetRemoteSiteId() +
           "): it was deleted there; delete this half with \"kestdr plan delete " +
           plan.GetPlanId() + "\"";
}

PeerOutcome AskRemoteSite(const DRPlan &plan) {
    std::map<std::string, Json::Value> answers;
    std::vector<std::string> gone;
    const PeerOutcome call = FetchRemoteSites(PlanDB::GetPlanRemoteCredId(plan.GetPlanId()),
                                              {plan.GetPlanId()}, answers, &gone);
    if (call.code != ERR::SUCCESS) return call;
    if (!gone.empty()) return {ERR::PEER_PLAN_GONE, PlanGoneThere(plan)};
    const auto it = answers.find(plan.GetPlanId());
    if (it == answers.end()) return {ERR::SUCCESS, Json::Value()};
    PlanRemoteSiteCache(plan).Store(it->second);
    return {ERR::SUCCESS, Json::Value(), it->second};
}

Json::Value CheckerAnswers(const DRPlan &plan) {
    Json::Value out(Json::objectValue);
    out["main_site"] = cachedSite(plan, plan.GetMainSiteId());
    out["dr_site"] = cachedSite(plan, plan.GetDRSiteId());
    // What the checkers read of the plan is read once for all of them.
    DRPlan stored;
    if (!PlanDB().Get(plan.GetPlanId(), stored)) stored = plan;
    const Json::Value site = PlanLocalSiteCache(stored).GetData();
    Check::LiveReader reader(plan.GetPlanId(), &site);
    Check::Situation situation;
    for (const std::string &name : Check::NamedQuestions()) {
        const Check::Verdict verdict = Check::Ask(*Check::NamedQuestion(name), situation, reader);
        Json::Value answer(Json::objectValue);
        answer["can_do"] = verdict.ok();
        answer["err_code"] = verdict.code;
        if (!verdict.ok()) answer["test"] = verdict.test;
        out[name] = answer;
    }
    return out;
}

bool NoteSiteChanged(const DRPlan &plan) {
    PlanLocalSiteCache(plan).UpdateIfNeed(true);
    if (plan.IsToLocal()) return true;
    ProbePeerIfHeldDown(RemoteCredId(plan));
    KestDRCore::Request request = Operation::WebAPI::PlanRefreshAPI(plan.GetPlanId());
    // A hook of the storage layer waits for this.
    request.setTimeout(kTellSeconds);
    PeerCall call;
    KestDRCore::Response answer;
    int code = 0;
    Json::Value why;
    // A refresh that answers why this unit's part is missing there did read again.
    return CallPeer(RemoteCredId(plan), request, answer, call) || PeerRefusal(answer, code, why);
}

bool CacheAdditionalField(const DRPlan &plan, const std::string &field, Json::Value &out) {
    if (field == kSiteField) {
        out = SiteAnswer(plan);
    } else if (field == "has_snap") {
        Json::Value msg;
        out = Check::Snapshots(plan, msg) == ERR::SUCCESS;
    } else if (field == "main_site_info") {
        out = cachedSite(plan, plan.GetMainSiteId());
    } else if (field == "dr_site_info") {
        out = cachedSite(plan, plan.GetDRSiteId());
    } else if (field == "can_do") {
        out = PlanCheckerCache(plan).GetData();
        out.removeMember("main_site");
        out.removeMember("dr_site");
    } else if (field == "retention_policy") {
        out = RetentionPolicyStore(plan.GetPlanId()).Get();
    } else {
        return false;
    }
    return true;
}

}  // namespace Cache
}  // namespace KestDR
