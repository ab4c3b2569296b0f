// What the plan caches hold, computed live: site answers, the peer's
// reachability and the checkers' answers; shared by the single caches and the
// refresh of many plans.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "kestdr/plan.h"

namespace KestDR {
namespace Cache {

// A peer test's outcome: ERR::SUCCESS or the code found, with why, and the
// site's answer of the plan when it gave one.
struct PeerOutcome {
    PeerOutcome(int c = 0, const Json::Value &m = Json::Value(),
                const Json::Value &a = Json::Value())
        : code(c), msg(m), answer(a) {}
    int code;
    Json::Value msg;
    Json::Value answer;
};

// The live peer test of the plan: the other site's answer of the plan over
// the credential (kept in the remote site cache; PEER_PLAN_GONE when it
// answers without the plan), then, from the main site, its receive daemon.
PeerOutcome ProbePeer(const DRPlan &plan);
// A connection status cache's data for an outcome.
Json::Value ConnStatus(const PeerOutcome &outcome);

// Asks the site at the other end of credId for its answers of the plans in
// one request. answers gets the valid answers of the plans asked for, and
// nothing else; gone (when given) the plans asked for that the site answered
// without: deleted there. The outcome is the peer call's.
PeerOutcome FetchRemoteSites(const std::string &credId, const std::vector<std::string> &planIds,
                             std::map<std::string, Json::Value> &answers,
                             std::vector<std::string> *gone = nullptr);

// Asks the other site of the plan for its answer of the plan now and keeps
// it in the plan's remote site cache, so that a change there reaches this
// unit's cache with the next check that asks: ERR::SUCCESS (with the
// answer), PEER_PLAN_GONE (with why) when that site answers without the
// plan, or the call's code.
PeerOutcome AskRemoteSite(const DRPlan &plan);

// The sentence of a plan that the other site no longer has.
std::string PlanGoneThere(const DRPlan &plan);

// Every plan checker's answer on this unit, from the caches, with the site
// caches of both sites as "main_site" and "dr_site".
Json::Value CheckerAnswers(const DRPlan &plan);

// The plan get fields that the caches and the retention policy answer
// ("site", "has_snap", "main_site_info", "dr_site_info", "can_do",
// "retention_policy"); false for any other field.
bool CacheAdditionalField(const DRPlan &plan, const std::string &field, Json::Value &out);

}  // namespace Cache
}  // namespace KestDR
