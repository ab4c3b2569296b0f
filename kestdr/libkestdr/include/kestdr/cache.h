// Caches of what a plan's sites last answered. Their bodies come with the
// checkers; until then a cache holds nothing and UpdateIfNeed fails.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/plan.h"
#include "kestdr/snapshot.h"

namespace KestDR {
namespace Cache {

class PlanCache {
public:
    virtual ~PlanCache() = default;
    // What the cache holds, for people.
    std::string GetDescription() const { return description_; }
    // The cached data; null when nothing is cached.
    Json::Value GetData() const { return data_; }
    // Refreshes the data when it is stale (always when force).
    bool UpdateIfNeed(bool force);
    // Reads the cached data without refreshing it.
    Json::Value ReadCachedData();

protected:
    PlanCache(const std::string &planId, const std::string &description)
        : planId_(planId), description_(description) {}
    std::string planId_;
    std::string description_;
    Json::Value data_;
};

class PlanCheckerCache : public PlanCache {
public:
    explicit PlanCheckerCache(const DRPlan &plan);
};
class PlanConnStatusCache : public PlanCache {
public:
    explicit PlanConnStatusCache(const std::string &planId);
    explicit PlanConnStatusCache(const DRPlan &plan);
};
class PlanLocalSiteCache : public PlanCache {
public:
    explicit PlanLocalSiteCache(const DRPlan &plan);
};
class PlanRemoteSiteCache : public PlanCache {
public:
    explicit PlanRemoteSiteCache(const DRPlan &plan);
};

bool UpdatePlanSitesIfNeed(const std::vector<DRPlan> &plans, bool force);

class PlanSiteCacheParser {
public:
    PlanSiteCacheParser(const std::string &planId, const std::string &nodeId);
    explicit PlanSiteCacheParser(const Json::Value &cache) : cache_(cache) {}
    std::vector<TestInfo> ListTestInfos() const;
    const Json::Value &GetCache() const { return cache_; }

private:
    Json::Value cache_;
};

}  // namespace Cache
}  // namespace KestDR
