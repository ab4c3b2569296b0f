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

// A peer test's outcome: ERR::SUCCESS or the code found, with why.
struct PeerOutcome {
    int code;
    Json::Value msg;
};

// The live peer test of the plan (answer over the credential, receive daemon).
PeerOutcome ProbePeer(const DRPlan &plan);
// A connection status cache's data for an outcome.
Json::Value ConnStatus(const PeerOutcome &outcome);

// Asks the site at the other end of credId for its answers of the plans in
// one request. answers gets the valid answers of the plans asked for, and
// nothing else; the outcome is the peer call's.
PeerOutcome FetchRemoteSites(const std::string &credId, const std::vector<std::string> &planIds,
                             std::map<std::string, Json::Value> &answers);

// Every plan checker's answer on this unit, from the caches, with the site
// caches of both sites as "main_site" and "dr_site".
Json::Value CheckerAnswers(const DRPlan &plan);

// The plan get fields that the caches and the retention policy answer
// ("site", "has_snap", "main_site_info", "dr_site_info", "can_do",
// "retention_policy"); false for any other field.
bool CacheAdditionalField(const DRPlan &plan, const std::string &field, Json::Value &out);

}  // namespace Cache
}  // namespace KestDR
