// The DR plan library on a unit holding many plans: listing 1,000 plans and
// reading one plan's operation status, each against its 100 ms budget. The
// plans are made through the library in a database of a temporary
// directory; run as root after a build: build/bench/kestdr_plan_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestdr/op_status.h"
#include "kestdr/plan.h"
#include "kestdrcore/uuid.h"

namespace {

constexpr int kPlans = 1000;
constexpr int kRounds = 20;
constexpr double kBudgetMs = 100.0;

template <typename F>
double medianMs(F run) {
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, double ms) {
    std::printf("%-40s %8.2f ms (budget %.0f ms, %s)\n", what, ms, kBudgetMs,
                ms <= kBudgetMs ? "within" : "OVER");
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kestdr-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    KestDR::DBHandler::SetPath(dir + "/plan.db");

    std::string someId;
    KestDR::PlanDB db;
    for (int i = 0; i < kPlans; ++i) {
        KestDR::DRPlan plan;
        plan.SetPlanId(KestDRCore::GenerateUUID());
        plan.SetTargetType(KestDR::DR_TARGET_SHARE);
        plan.SetTargetId("share" + std::to_string(i));
        plan.SetMainSite("main-node");
        plan.SetDRSite("dr-node");
        plan.SetCredInfo(KestDR::PlanCredInfo("cred-a", "cred-b"));
        if (!db.Insert(plan)) {
            std::fprintf(stderr, "insert failed: %s\n", db.GetErr().toStyledString().c_str());
            return 1;
        }
        if (i == kPlans / 2) someId = plan.GetPlanId();
    }
    // A running operation, so that reading it checks its worker too.
    KestDR::ReplicaOPInfoAccessor(someId).Claim(KestDR::PlanOPStatus(KestDR::DR_OP_SYNC), getpid(),
                                                "bench-task");

    size_t listed = 0;
    const double listMs = medianMs([&] { listed = KestDR::PlanAPI::ListPlans().size(); });
    bool sync = false;
    const double statusMs =
        medianMs([&] { sync = KestDR::ReplicaOPInfoAccessor(someId).GetOPStatus().IsSync(); });

    std::printf("plans: %zu, one plan's status sync: %s (median of %d rounds)\n", listed,
                sync ? "yes" : "no", kRounds);
    report("list 1,000 plans", listMs);
    report("read one plan's operation status", statusMs);
    std::system(("rm -rf '" + dir + "'").c_str());
    return listed == static_cast<size_t>(kPlans) && sync ? 0 : 1;
}
