// The DR plan caches that the operating system's pages poll, between two
// units paired both ways with a synced share plan and 99 more plans of the
// same share: a forced refresh of the caches of all 100 plans (budget 5 s,
// the peer reachable) and the healthy check of one plan answered from the
// caches (budget 50 ms), with the live check beside it. Run as root after a
// build: build/bench/kestdr_cache_bench
#include <cstdio>
#include <string>

#include "dr_plan_units.h"
#include "json_ext.h"

namespace {

constexpr int kPlans = 100;
constexpr double kRefreshBudgetMs = 5000.0;
constexpr double kCheckBudgetMs = 50.0;

void report(const char *what, double ms, double budget) {
    std::printf("%-44s %9.2f ms (budget %.0f ms, %s)\n", what, ms, budget,
                ms <= budget ? "within" : "OVER");
}

}  // namespace

int main() {
    TidewellTest::DRPlanUnits units("drcachebench");
    std::string why;
    if (!units.setUpPaired(why)) {
        std::fprintf(stderr, "units: %s\n", why.c_str());
        return 1;
    }
    const std::string id = units.createAndSync(why);
    if (id.empty()) {
        std::fprintf(stderr, "plan: %s\n", why.c_str());
        return 1;
    }
    const std::string driver = KESTDR_CACHE_BENCH_DRIVER;
    const TidewellTest::RunResult clones =
        units.a().sh(driver + " clone " + id + " " + std::to_string(kPlans - 1));
    if (clones.status != 0 ||
        units.b().sh(driver + " adopt " + id + " " + clones.out).status != 0) {
        std::fprintf(stderr, "cannot store the plan copies\n");
        return 1;
    }
    const TidewellTest::RunResult r = units.a().sh(driver + " measure " + id + " " + clones.out);
    const Json::Value figures = TidewellTest::ParsedOutput(r);
    if (r.status != 0 || !figures["refresh_ms"].isDouble()) {
        std::fprintf(stderr, "measure: %s\n", r.out.c_str());
        return 1;
    }
    std::printf("plans: %d, refresh complete: %s, cached check healthy: %s, live: %s\n",
                figures["plans"].asInt(), figures["refresh_ok"].asBool() ? "yes" : "no",
                figures["cached_healthy_ok"].asBool() ? "yes" : "no",
                figures["live_healthy_ok"].asBool() ? "yes" : "no");
    report("refresh of the caches of 100 plans (median)", figures["refresh_ms"].asDouble(),
           kRefreshBudgetMs);
    report("cached healthy check of one plan (median)", figures["cached_healthy_ms"].asDouble(),
           kCheckBudgetMs);
    std::printf("%-44s %9.2f ms (live, for comparison)\n", "healthy check of one plan",
                figures["live_healthy_ms"].asDouble());
    return 0;
}
