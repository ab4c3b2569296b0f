// The refresh of many plans' caches: one request per other site for all of
// its plans, and one receive daemon probe per replica connection.
#include <algorithm>
#include <map>

#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/utils.h"
#include "plan_checks.h"
#include "site_fetch.h"

namespace KestDR {
namespace Cache {

namespace {

// The receive daemon test of a plan, asked once per address and port.
class DaemonProbes {
public:
    PeerOutcome Probe(const DRPlan &plan) {
        const ReplicaConn conn = Utils::GetPlanRemoteReplicaConn(plan.GetPlanId());
        const std::string key = conn.GetAddr() + ":" + std::to_string(conn.GetPort());
        const bool asked = plan.GetRole() == DR_ROLE_MAIN_SITE;
        if (asked) {
            const auto it = seen_.find(key);
            if (it != seen_.end()) return it->second;
        }
        PeerOutcome outcome{ERR::SUCCESS, Json::Value()};
        outcome.code = Check::ReceiveDaemonAccepts(plan, outcome.msg);
        if (asked) seen_[key] = outcome;
        return outcome;
    }

private:
    std::map<std::string, PeerOutcome> seen_;
};

// Refreshes the remote site and connection caches of plans sharing credId.
bool refreshPeer(const std::string &credId, const std::vector<DRPlan> &plans,
                 DaemonProbes &probes) {
    std::vector<std::string> ids;
    for (const DRPlan &plan : plans) ids.push_back(plan.GetPlanId());
    std::map<std::string, Json::Value> answers;
    std::vector<std::string> gone;
    const PeerOutcome call = FetchRemoteSites(credId, ids, answers, &gone);
    bool all = true;
    for (const DRPlan &plan : plans) {
        const bool isGone = std::find(gone.begin(), gone.end(), plan.GetPlanId()) != gone.end();
        const PeerOutcome outcome = call.code != ERR::SUCCESS ? call
                                    : isGone ? PeerOutcome{ERR::PEER_PLAN_GONE, PlanGoneThere(plan)}
                                             : probes.Probe(plan);
        all = PlanConnStatusCache(plan).Store(ConnStatus(outcome)) && all;
        // A site that did not answer keeps its last answer.
        const auto it = answers.find(plan.GetPlanId());
        all = it != answers.end() && PlanRemoteSiteCache(plan).Store(it->second) && all;
    }
    return all;
}

}  // namespace

bool UpdatePlanSitesIfNeed(const std::vector<DRPlan> &plans, bool force) {
    bool all = true;
    std::map<std::string, std::vector<DRPlan>> byPeer;
    std::vector<DRPlan> valid;
    for (const DRPlan &plan : plans) {
        if (!plan.IsValid()) {
            all = false;
            continue;
        }
        valid.push_back(plan);
        PlanLocalSiteCache local(plan);
        if (force || local.IsStale()) all = local.UpdateIfNeed(true) && all;
        PlanRemoteSiteCache remote(plan);
        PlanConnStatusCache conn(plan);
        if (!force && !remote.IsStale() && !conn.IsStale()) continue;
        if (plan.IsToLocal()) {
            all = remote.UpdateIfNeed(true) && all;
            all = conn.UpdateIfNeed(true) && all;
            continue;
        }
        byPeer[PlanDB::GetPlanRemoteCredId(plan.GetPlanId())].push_back(plan);
    }
    DaemonProbes probes;
    for (const auto &peer : byPeer) all = refreshPeer(peer.first, peer.second, probes) && all;
    // The checkers answer from the caches just refreshed.
    for (const DRPlan &plan : valid) {
        PlanCheckerCache checker(plan);
        if (force || checker.IsStale()) all = checker.UpdateIfNeed(true) && all;
    }
    return all;
}

}  // namespace Cache
}  // namespace KestDR
