// Caches of what a plan's sites last answered, so that the pages that poll
// checkers get their answers without a round trip to the other site. Each
// cache is one entry of a KestDRCore::Cache file beside the plan database;
// data from a peer is type-checked before it is kept, and an entry that does
// not read back as valid data is refreshed, never used.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "kestdr/plan.h"
#include "kestdr/snapshot.h"

namespace KestDR {
namespace Cache {

// Seconds a cached entry is used before a read refreshes it.
constexpr long CACHE_TTL = 60;

// Where the cache files live: "cache" beside the plan database.
std::string CacheDir();

class PlanCache {
public:
    virtual ~PlanCache();
    // What the cache holds, for people: compact JSON {"cache", "plan_id"}.
    std::string GetDescription() const { return description_; }
    // The cached data, refreshed first when missing, invalid or stale; null
    // when none could be had. Every kind holds "update_time" (epoch seconds).
    Json::Value GetData() const;
    // Refreshes the data when it is missing, invalid or stale (always when
    // force); true when the cache holds valid data afterwards.
    bool UpdateIfNeed(bool force);
    // Reads the cached data without refreshing it (null when none is valid).
    Json::Value ReadCachedData();
    // Stores data got elsewhere (a refresh of many plans); false when the
    // data is not valid for this cache.
    bool Store(const Json::Value &data);
    // Whether the stored data is missing, invalid or older than CACHE_TTL.
    bool IsStale();

    // The data this cache would hold now; false when it could not be had.
    virtual bool Compute(Json::Value &out) const = 0;
    // Whether data has the members and types this cache keeps.
    virtual bool IsValidData(const Json::Value &data) const = 0;

protected:
    PlanCache(const std::string &planId, const std::string &kind, const std::string &name);
    // The plan, read once from the database when the cache was made from an id.
    const DRPlan &Plan() const;

    std::string planId_;
    std::string description_;
    mutable DRPlan plan_;
    mutable bool planRead_ = false;

private:
    class Entry;
    std::unique_ptr<Entry> entry_;
};

// {"update_time", "main_site": site data, "dr_site": site data, and per
// plan checker name {"can_do": bool, "err_code": int, "test": text}}.
class PlanCheckerCache : public PlanCache {
public:
    explicit PlanCheckerCache(const DRPlan &plan);
    bool Compute(Json::Value &out) const override;
    bool IsValidData(const Json::Value &data) const override;
};

// {"update_time", "conn_status": bool, "err_code": int, "err_msg"}: whether
// the other site answers over the plan's credential (and, from the main
// site, its receive daemon accepts).
class PlanConnStatusCache : public PlanCache {
public:
    explicit PlanConnStatusCache(const std::string &planId);
    explicit PlanConnStatusCache(const DRPlan &plan);
    bool Compute(Json::Value &out) const override;
    bool IsValidData(const Json::Value &data) const override;
};

// This unit's site answer for the plan (see SiteAnswer).
class PlanLocalSiteCache : public PlanCache {
public:
    explicit PlanLocalSiteCache(const DRPlan &plan);
    bool Compute(Json::Value &out) const override;
    bool IsValidData(const Json::Value &data) const override;
};

// The other site's answer for the plan, asked over the plan's credential.
class PlanRemoteSiteCache : public PlanCache {
public:
    explicit PlanRemoteSiteCache(const DRPlan &plan);
    bool Compute(Json::Value &out) const override;
    bool IsValidData(const Json::Value &data) const override;
};

// A site's answer for a plan, computed on that site: {"plan_id", "node_id",
// "role", "status", "op_status", "target_id", "target_name",
// "replica_existed", "target_existed", "has_snap", "copy_writable" (which a
// site of an earlier build leaves out), "testfailover_info"}.
Json::Value SiteAnswer(const DRPlan &plan);
// Whether json is a site answer for planId with every member of its type.
bool IsValidSiteAnswer(const Json::Value &json, const std::string &planId);

// What the other site told of a change of its status (a failover, its
// undo): this unit's cache of that site's answer says it at once, rather
// than once the cache's age runs out.
void NoteRemoteStatus(const DRPlan &plan, int status);

// After this unit's half of the plan changed in what the sites show of it
// (its target renamed): this unit's own site cache is read again, and the
// other site is asked to read this unit's answer again (a refresh of the plan
// there), so that both show the change at once. False when the other site
// could not be told.
bool NoteSiteChanged(const DRPlan &plan);

// Refreshes the caches of the plans that need it (all when force): one
// request per other site for all its plans. True when every plan's caches
// hold valid data afterwards.
bool UpdatePlanSitesIfNeed(const std::vector<DRPlan> &plans, bool force);

// Reads a site cache's data.
class PlanSiteCacheParser {
public:
    // The cache of the plan's site on node nodeId (this unit's or the other's).
    PlanSiteCacheParser(const std::string &planId, const std::string &nodeId);
    explicit PlanSiteCacheParser(const Json::Value &cache) : cache_(cache) {}
    std::vector<TestInfo> ListTestInfos() const;
    const Json::Value &GetCache() const { return cache_; }
    // A boolean member; false when it is missing or of another type.
    bool GetBool(const char *name, bool &out) const;

private:
    Json::Value cache_;
};

}  // namespace Cache
}  // namespace KestDR
