// The DR plan library's reading of the other site's answers: the site list
// answer that the refresh of the plan caches asks for (lib/cache/
// site_fetch.cpp, which the node library's targets never reach), what the
// caches keep of it, and the checkers and plan fields that read those caches
// afterwards. The input holds the other site's answer to each request as a
// section (sections.h) named "API.method", e.g. "=== KEST.DR.Site.list";
// a request without a section fails as an unreachable peer.
//
// The call to the other site is answered in process: the library's CallPeer
// is defined here and exported, so that the library calls this one. Two
// share plans over one credential stand in the plan database, one with this
// unit as main site and one with this unit as DR site, both asked in the
// same request. The private system's network is down: the receive daemon
// probe fails at once. Each input starts from the same state: the plan
// database and the caches are made anew before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "peer_call.h"
#include "private_tree.h"
#include "sections.h"

namespace {

using Answers = std::map<std::string, std::string>;

const Answers *gAnswers = nullptr;

const char kNodeId[] = "0f0f0f0f-1111-4222-8333-444455556666";
const char kPeerId[] = "5a5a5a5a-0000-4000-8000-000000000002";
const char kCredId[] = "c0ffee00-0000-4000-8000-000000000001";
const char kStateDir[] = "/usr/kest/etc/kestdr";

void empty(const char *path) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    TidewellFuzz::emptyDirectory(dir);
    close(dir);
}

KestDR::DRPlan sharePlan(const char *id, bool mainHere) {
    KestDR::DRPlan plan;
    plan.SetPlanId(id);
    plan.SetSolutionType(1);
    plan.SetTargetType(KestDR::DR_TARGET_SHARE);
    plan.SetScheduleMode(2);
    // Each site names its own target: the main site its share, the DR site its copy.
    plan.SetTargetId(mainHere ? "projects" : "copy");
    plan.SetMainSite(mainHere ? kNodeId : kPeerId);
    plan.SetDRSite(mainHere ? kPeerId : kNodeId);
    plan.SetDRVolume("/volume1");
    plan.SetCredInfo(KestDR::PlanCredInfo(kCredId, kCredId));
    plan.SetReplicaConn(KestDR::ReplicaConn("10.77.0.2", 5566));
    return plan;
}

// The plans of this input, stored anew.
std::vector<KestDR::DRPlan> resetState() {
    empty(kStateDir);
    empty("/tmp/.kestdrcache");
    const std::string nodeInfo = std::string("node_id=\"") + kNodeId + "\"\n";
    TidewellFuzz::writeFileOrDie(std::string(kStateDir) + "/node.info", nodeInfo.data(),
                                 nodeInfo.size());
    std::vector<KestDR::DRPlan> plans = {sharePlan("6a1b2c3d-0000-4000-8000-000000000001", true),
                                         sharePlan("6a1b2c3d-0000-4000-8000-000000000002", false)};
    KestDR::PlanDB db;
    for (const KestDR::DRPlan &plan : plans)
        if (!db.Insert(plan)) TidewellFuzz::finding("the plan database takes no plan");
    return plans;
}

}  // namespace

bool KestDR::CallPeer(const std::string &, const KestDRCore::Request &request,
                      KestDRCore::Response &response, DROperation &op) {
    const auto answer = gAnswers->find(request.getAPI() + "." + request.getMethod());
    if (answer == gAnswers->end()) {
        op.SetErr(ERR::PEER_UNREACHABLE, "no answer");
        return false;
    }
    response = KestDRCore::Response();
    response.setResp(answer->second);
    if (response.isSuccess()) return true;
    op.SetErr(ERR::PEER_ERROR, response.getErrMsg());
    return false;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    TidewellFuzz::enterPrivateSystem(*argc, *argv);
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", kStateDir}) mkdir(dir, 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Answers answers = TidewellFuzz::splitSections(data, size);
    gAnswers = &answers;
    const std::vector<KestDR::DRPlan> plans = resetState();
    KestDR::Cache::UpdatePlanSitesIfNeed(plans, true);
    for (const KestDR::DRPlan &plan : plans) {
        KestDR::Operation::PlanToResponse(
            plan, {"site", "main_site_info", "dr_site_info", "can_do", "has_snap"});
    }
    gAnswers = nullptr;
    return 0;
}
