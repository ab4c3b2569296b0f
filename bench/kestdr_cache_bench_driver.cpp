// The plan cache benchmark's work inside a unit: "clone PLAN N" stores N
// copies of the plan's row under new ids and prints the ids; "adopt PLAN
// ID..." stores copies under the ids given (the other site's half);
// "measure ID..." refreshes the caches of those plans and times the cached
// healthy check of the first, printing the figures as JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/plan.h"
#include "kestdrcore/uuid.h"

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

template <typename F>
double medianMs(int rounds, F run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool copyPlan(const std::string &planId, const std::string &newId) {
    KestDR::PlanDB db;
    KestDR::DRPlan plan;
    if (!db.Get(planId, plan)) return false;
    plan.SetPlanId(newId);
    return db.Insert(plan);
}

// The healthy check of the plan, from the caches or live.
bool healthy(const std::string &planId, bool cached) {
    using namespace KestDR::CheckerCmd;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(planId);
    std::unique_ptr<CheckerCommand> checker(CheckerCommand::CreateChecker(HEALTHY, plan));
    if (cached)
        checker->EnableCacheUsed(KestDR::Cache::PlanSiteCacheParser(
            KestDR::Cache::PlanLocalSiteCache(plan).ReadCachedData()));
    return checker->Run(false);
}

int measure(const std::vector<std::string> &ids) {
    std::vector<KestDR::DRPlan> plans;
    for (const std::string &id : ids) plans.push_back(KestDR::PlanAPI::GetPlan(id));
    bool refreshed = true;
    const double refreshMs = medianMs(
        3, [&] { refreshed = KestDR::Cache::UpdatePlanSitesIfNeed(plans, true) && refreshed; });
    bool cachedOk = true, liveOk = true;
    const double cachedMs = medianMs(20, [&] { cachedOk = healthy(ids[0], true) && cachedOk; });
    const double liveMs = medianMs(5, [&] { liveOk = healthy(ids[0], false) && liveOk; });
    Json::Value out(Json::objectValue);
    out["plans"] = static_cast<int>(plans.size());
    out["refresh_ms"] = refreshMs;
    out["refresh_ok"] = refreshed;
    out["cached_healthy_ms"] = cachedMs;
    out["cached_healthy_ok"] = cachedOk;
    out["live_healthy_ms"] = liveMs;
    out["live_healthy_ok"] = liveOk;
    std::printf("%s\n", JsonExt::toString(out).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "clone" && argc == 4) {
        const int n = std::atoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            const std::string id = KestDRCore::GenerateUUID();
            if (!copyPlan(argv[2], id)) return 1;
            std::printf("%s ", id.c_str());
        }
        std::printf("\n");
        return 0;
    }
    if (cmd == "adopt" && argc >= 3) {
        for (int i = 3; i < argc; ++i)
            if (!copyPlan(argv[2], argv[i])) return 1;
        return 0;
    }
    if (cmd == "measure" && argc >= 3)
        return measure(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(
        stderr,
        "usage: kestdr_cache_bench_driver clone PLAN N | adopt PLAN ID... | measure ID...\n");
    return 2;
}
