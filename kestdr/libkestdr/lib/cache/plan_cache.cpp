// The plan caches: one KestDRCore::Cache entry per plan and kind, whose
// hooks are the cache's own Compute and IsValidData.
#include <time.h>

#include <map>

#include "json_ext.h"
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/webapi.h"
#include "kestdrcore/cache.h"
#include "kestdrnode/dr_node.h"
#include "site_fetch.h"

namespace KestDR {
namespace Cache {

namespace {

// Key of the write time in seconds that GetUpdatedData and Store put into the data. IsValid
// refuses data without it, and IsStale measures age from it.
const char *const kUpdateTime = "update_time";

long long now() { return static_cast<long long>(time(nullptr)); }

// Cuts at the last slash: "/a/b.db" gives "/a", while a bare "b.db" gives ".", so CacheDir then
// falls under the working directory.
std::string dirOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string CacheDir() { return dirOf(DBHandler::GetPath()) + "/cache"; }

// Adapts the storage class to a PlanCache: its hooks forward to the owner's virtual Compute and
// IsValidData. It holds the owner by reference, so it must not outlive that object.
class PlanCache::Entry : public KestDRCore::Cache {
public:
    Entry(const PlanCache &owner, const std::string &key)
        : KestDRCore::Cache(CacheDir(), key, CACHE_TTL), owner_(owner) {}

    Json::Value GetInfo() const override {
        Json::Value info;
        JsonExt::fromString(owner_.GetDescription(), info);
        return info;
    }
    bool GetUpdatedData(Json::Value &out) const override {
        // The object check comes before the stamp because jsoncpp cannot set a named member on an
        // array or scalar.
        if (!owner_.Compute(out) || !out.isObject()) return false;
        out[kUpdateTime] = static_cast<Json::Int64>(now());
        return true;
    }
    bool IsValid(const Json::Value &data) const override {
        // Order matters: members are looked up only once data is known to be an object, so the
        // IsValidData overrides may index it directly.
        return data.isObject() && data[kUpdateTime].isInt64() && owner_.IsValidData(data);
    }

private:
    const PlanCache &owner_;
};

PlanCache::PlanCache(const std::string &planId, const std::string &kind, const std::string &name)
    : planId_(planId) {
    Json::Value description(Json::objectValue);
    description["cache"] = name;
    description["plan_id"] = planId;
    description_ = JsonExt::toString(description);
    entry_.reset(new Entry(*this, kind + "-" + planId));
}

// Defined here, where Entry is a complete type, so that destroying entry_ sees its full
// definition.
PlanCache::~PlanCache() = default;

const DRPlan &PlanCache::Plan() const {
    // Reads the plan at most once per object. Constructors that are given a DRPlan set planRead_
    // and skip the read; an invalid result is kept too and not retried.
    if (!planRead_) {
        plan_ = PlanAPI::GetPlan(planId_);
        planRead_ = true;
    }
    return plan_;
}

Json::Value PlanCache::GetData() const { return entry_->Read(); }

Json::Value PlanCache::ReadCachedData() { return entry_->GetCachedData(); }

bool PlanCache::IsStale() {
    const Json::Value data = entry_->GetCachedData();
    if (data.isNull()) return true;
    const long long age = now() - data[kUpdateTime].asInt64();
    // A negative age means the clock was set back: a stamp of 1000 read at 990 gives -10, which
    // counts as stale rather than fresh for too long. An age of exactly CACHE_TTL is stale as
    // well.
    return age < 0 || age >= CACHE_TTL;
}

bool PlanCache::UpdateIfNeed(bool force) {
    if (force) return entry_->Update();
    return !entry_->Read().isNull();
}

// Keeps data obtained elsewhere, such as a peer's answer fetched for many plans at once, without
// calling Compute. A stamp already in the data is replaced by the current time.
bool PlanCache::Store(const Json::Value &data) {
    if (!data.isObject()) return false;
    Json::Value stamped = data;
    stamped[kUpdateTime] = static_cast<Json::Int64>(now());
    // Checked after stamping, since IsValid demands the stamp; refused data is not passed to the
    // entry.
    if (!entry_->IsValid(stamped)) return false;
    return entry_->UpdateWithData(stamped);
}

namespace {}  // namespace

// ---- connection status ----

PlanConnStatusCache::PlanConnStatusCache(const std::string &planId)
    : PlanCache(planId, "conn", "plan connection status cache") {}

PlanConnStatusCache::PlanConnStatusCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "conn", "plan connection status cache") {
    plan_ = plan;
    planRead_ = true;
}

bool PlanConnStatusCache::Compute(Json::Value &out) const {
    if (!Plan().IsValid()) return false;
    // An unreachable peer is still a result: its code and message are cached and Compute succeeds.
    // For a plan with a remote peer, the probe also stores the site answer it gets in the remote
    // site cache.
    out = ConnStatus(ProbePeer(Plan()));
    return true;
}

bool PlanConnStatusCache::IsValidData(const Json::Value &data) const {
    // err_msg need only be present, as ConnStatus leaves it null when there is nothing to explain.
    return data["conn_status"].isBool() && data["err_code"].isInt() && data.isMember("err_msg");
}

// ---- sites ----

PlanLocalSiteCache::PlanLocalSiteCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "site-local", "plan local site cache") {
    plan_ = plan;
    planRead_ = true;
}

bool PlanLocalSiteCache::Compute(Json::Value &out) const {
    // Read again: the site answer is of the plan as stored now.
    DRPlan stored;
    // Only the id of the plan given to the constructor counts here; a plan with no stored row
    // yields no data.
    if (!PlanDB().Get(planId_, stored)) return false;
    out = SiteAnswer(stored);
    return true;
}

bool PlanLocalSiteCache::IsValidData(const Json::Value &data) const {
    return IsValidSiteAnswer(data, planId_);
}

PlanRemoteSiteCache::PlanRemoteSiteCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "site-remote", "plan remote site cache") {
    plan_ = plan;
    planRead_ = true;
}

bool PlanRemoteSiteCache::Compute(Json::Value &out) const {
    if (!Plan().IsValid()) return false;
    // A plan to this same unit has no peer to call, so its answer is computed here.
    if (Plan().IsToLocal()) {
        out = SiteAnswer(Plan());
        return true;
    }
    std::map<std::string, Json::Value> answers;
    if (FetchRemoteSites(PlanDB::GetPlanRemoteCredId(planId_), {planId_}, answers).code !=
        ERR::SUCCESS)
        return false;
    const auto it = answers.find(planId_);
    // A successful call can still lack this plan: FetchRemoteSites leaves out answers that are
    // absent or malformed.
    if (it == answers.end()) return false;
    out = it->second;
    return true;
}

bool PlanRemoteSiteCache::IsValidData(const Json::Value &data) const {
    return IsValidSiteAnswer(data, planId_);
}

// Patches the status in the cached remote answer without calling the peer. With nothing cached it
// does nothing, and Store renews the stamp, so the other fields count as fresh again too.
void NoteRemoteStatus(const DRPlan &plan, int status) {
    PlanRemoteSiteCache remote(plan);
    Json::Value data = remote.ReadCachedData();
    if (!data.isObject()) return;
    data["status"] = status;
    remote.Store(data);
}

// ---- checkers ----

PlanCheckerCache::PlanCheckerCache(const DRPlan &plan)
    : PlanCache(plan.GetPlanId(), "checker", "plan checker cache") {
    plan_ = plan;
    planRead_ = true;
}

bool PlanCheckerCache::Compute(Json::Value &out) const {
    if (!Plan().IsValid()) return false;
    // The answers draw on the site caches, so a caller wanting current ones refreshes those first,
    // as UpdatePlanSitesIfNeed does.
    out = CheckerAnswers(Plan());
    return true;
}

bool PlanCheckerCache::IsValidData(const Json::Value &data) const {
    for (const std::string &name : data.getMemberNames()) {
        if (name == kUpdateTime) continue;
        const Json::Value &v = data[name];
        if (name == "main_site" || name == "dr_site") {
            // Null is accepted because a site's cache may have had nothing to give when the
            // answers were built.
            if (!v.isNull() && !v.isObject()) return false;
            continue;
        }
        if (!v.isObject() || !v["can_do"].isBool() || !v["err_code"].isInt()) return false;
    }
    return true;
}

// ---- parser ----

PlanSiteCacheParser::PlanSiteCacheParser(const std::string &planId, const std::string &nodeId) {
    const DRPlan plan = PlanAPI::GetPlan(planId);
    if (!plan.IsValid()) return;
    // A node id matching neither side, like an invalid plan, leaves cache_ unfilled.
    if (KestDRNode::DRNode::isLocalNodeId(nodeId))
        cache_ = PlanLocalSiteCache(plan).GetData();
    else if (nodeId == plan.GetRemoteSiteId())
        cache_ = PlanRemoteSiteCache(plan).GetData();
}

bool PlanSiteCacheParser::GetBool(const char *name, bool &out) const {
    return JsonExt::getBool(cache_, name, out);
}

std::vector<TestInfo> PlanSiteCacheParser::ListTestInfos() const {
    std::vector<TestInfo> out;
    Json::Value list;
    if (!JsonExt::getArray(cache_, "testfailover_info", list)) return out;
    for (const Json::Value &entry : list) {
        std::string id, name;
        Json::Value snapJson;
        Operation::Snapshot snapshot;
        // An entry lacking any part is skipped alone: of three entries with one unnamed, two are
        // returned. The snapshot is parsed last, once snapJson is filled.
        if (!JsonExt::getString(entry, "target_id", id) ||
            !JsonExt::getString(entry, "target_name", name) ||
            !JsonExt::getObject(entry, "snapshot", snapJson) || !snapshot.FromJson(snapJson))
            continue;
        out.emplace_back(id, name, snapshot);
    }
    return out;
}

}  // namespace Cache
}  // namespace KestDR
