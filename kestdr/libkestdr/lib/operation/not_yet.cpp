// Entry points whose work comes with later changes (DR operations, checkers,
// caches, retention, topology, LUNs): each answers a clear failure
// (NOT_IMPLEMENTED, or NOT_SUPPORTED for LUN storage), never a success, so
// that the tools built against the header link and report it.
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/reporter.h"
#include "kestdr/topology.h"

namespace KestDR {

namespace Operation {

ProtectedTarget *ProtectedTarget::CreateTarget(int, const std::string &) { return nullptr; }
void ProtectedTarget::DeleteTarget(ProtectedTarget *target) { delete target; }

bool ProtectedTarget::GetLastestSnapshot(Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all) || all.empty()) return false;
    snapshot = all.back();
    return true;
}

bool ProtectedTarget::GetSnapshot(const std::string &version, Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all)) return false;
    for (const Snapshot &s : all) {
        if (s.GetVersion() != version) continue;
        snapshot = s;
        return true;
    }
    return false;
}

Replication *Replication::CreateTask(const DRPlan &) { return nullptr; }
void Replication::DeleteTask(Replication *task) { delete task; }

std::vector<Lun> Lun::List() { return {}; }

Json::Value Lun::ToJson() const {
    Json::Value json(Json::objectValue);
    json["uuid"] = uuid_;
    json["is_existed"] = false;
    return json;
}

bool Share::ListNames(std::vector<std::string> &) { return false; }

}  // namespace Operation

int LUNGetAppAware(const std::string &, bool &) { return ERR::NOT_SUPPORTED; }
int LUNSetAppAware(const std::string &, bool) { return ERR::NOT_SUPPORTED; }
int LUNGetLocalSchedTaskId(const std::string &, int &) { return ERR::NOT_SUPPORTED; }

namespace Checker {
bool PlanCheckerBase::Run(bool) { return Fail(ERR::NOT_IMPLEMENTED); }
bool SiteCreateCheckerBase::Run(bool) { return Fail(ERR::NOT_IMPLEMENTED); }
}  // namespace Checker

namespace CheckerCmd {
void CheckerCommand::EnableCacheUsed(const Cache::PlanSiteCacheParser &) { cacheUsed_ = true; }
}  // namespace CheckerCmd

namespace Cache {
bool PlanCache::UpdateIfNeed(bool) { return false; }
Json::Value PlanCache::ReadCachedData() { return data_; }
PlanCheckerCache::PlanCheckerCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "plan checker cache") {}
PlanConnStatusCache::PlanConnStatusCache(const std::string &planId)
    : PlanCache(planId, "plan connection status cache") {}
PlanConnStatusCache::PlanConnStatusCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "plan connection status cache") {}
PlanLocalSiteCache::PlanLocalSiteCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "plan local site cache") {}
PlanRemoteSiteCache::PlanRemoteSiteCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "plan remote site cache") {}
bool UpdatePlanSitesIfNeed(const std::vector<DRPlan> &, bool) { return false; }
PlanSiteCacheParser::PlanSiteCacheParser(const std::string &, const std::string &) {}
std::vector<TestInfo> PlanSiteCacheParser::ListTestInfos() const { return {}; }
}  // namespace Cache

bool RetentionLockReporter::ReadReport(RetentionLockReport &) {
    SetErr(ERR::NOT_IMPLEMENTED, ERR::ToMessage(ERR::NOT_IMPLEMENTED));
    return false;
}

int UpdateRetentionLockToTarget(const std::string &) { return ERR::NOT_IMPLEMENTED; }

namespace Topology {
Json::Value TopologySite::ToJson() const {
    Json::Value json(Json::objectValue);
    json["node_id"] = nodeId;
    json["name"] = name;
    return json;
}
Json::Value SitePlan::ToJson() const {
    Json::Value json(Json::objectValue);
    json["plan_id"] = planId;
    json["site_id"] = siteId;
    json["role"] = role;
    return json;
}
Json::Value DataSiteLink::ToJson() const {
    Json::Value json(Json::objectValue);
    json["from_site"] = fromSite;
    json["to_site"] = toSite;
    json["plan_id"] = planId;
    return json;
}
Json::Value TopologyInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    json["sites"] = Json::Value(Json::arrayValue);
    json["plans"] = Json::Value(Json::arrayValue);
    json["links"] = Json::Value(Json::arrayValue);
    for (const auto &s : sites) json["sites"].append(s.ToJson());
    for (const auto &p : plans) json["plans"].append(p.ToJson());
    for (const auto &l : links) json["links"].append(l.ToJson());
    return json;
}
bool Operation::Refresh() { return false; }
bool Operation::Refresh(const Target &) { return false; }
bool Operation::Query(const std::string &, TopologyInfo &) { return false; }
}  // namespace Topology

}  // namespace KestDR
