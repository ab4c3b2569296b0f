// kestdrtestconn: two tests. "db_busy" loads the DR plan database with a
// burst of small writes (it writes into the live database: a test tool) and
// reports how long they take; "test_conn" checks both directions of a plan's
// connection: this unit on the peer with the plan's credential, and the peer
// on this unit with its own credential, asked through the peer's relay.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "json_ext.h"
#include "kestcore/platform_banner.h"
#include "kestdr/plan.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"

namespace {

using Clock = std::chrono::steady_clock;

void PrintUsage() {
    WLIBCCopyright();
    std::cout << " db_busy [round(1000)]\n"
              << " test_conn <plan_id>" << std::endl;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// As atoi reads a number (leading blanks, a sign, digits up to the first
// other character, 0 for none), clamped to 32 bits instead of overflowing.
int ReadCount(const char *text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Statements fail only as slow passes: a locked database is what it shows.
int DbBusy(int passes) {
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    const Clock::time_point start = Clock::now();
    int i = 0;
    for (;; ++i) {
        db.Exec("CREATE TABLE IF NOT EXISTS dr_test (count INTEGER);");
        db.Exec("DELETE from dr_test;");
        if (i % 10 == 0)
            std::cout << "round [" << i << "] finish (" << SecondsSince(start) << ")" << std::endl;
        if (i >= passes) break;
    }
    std::cout << "count: " << i << "/ time: " << SecondsSince(start) << std::endl;
    return 0;
}

int TestConn(const std::string &planId) {
    KestDRNode::CredNodeSender sender(KestDR::PlanDB::GetPlanRemoteCredId(planId));
    const bool local = sender.testPrivilege();
    // A plan this unit does not have names no credential: that, not a
    // permission, is why the test cannot go on.
    if (!local && !KestDR::PlanAPI::GetPlan(planId).IsValid())
        sender.SetErr(sender.GetErrCode(),
                      "no plan " + planId + " on this unit: it names no credential to test");
    if (!local)
        std::cerr << "permission error : " << JsonExt::toString(sender.GetErr()) << std::endl;

    const KestDRCore::Response info =
        sender.process(KestDR::Operation::WebAPI::PlanInfoAPI(planId, {"cred_id"}));
    const Json::Value additional = KestDR::Utils::GetRespAdditional(info);
    bool remote = false;
    bool known = false;
    if (info.isSuccess() && additional["cred_id"].isString()) {
        const KestDRCore::Response relayed =
            sender.process(KestDRNode::WebAPI::getDRNodeCredRelayAPI(
                additional["cred_id"].asString(), KestDRNode::WebAPI::getDRNodeTestPrivilegeAPI()));
        remote = relayed.isSuccess();
        known = true;
    } else {
        std::cerr << "Bad resp to get plan info [" << JsonExt::toString(info.toJson()) << "]"
                  << std::endl;
    }
    std::cout << "local to remote: " << (local ? 1 : 0)
              << "/ remote to local: " << (known ? (remote ? "1" : "0") : "unknown") << std::endl;
    return local && remote ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '\0') {
        PrintUsage();
        return -1;
    }
    const std::string test = argv[1];
    if (test == "db_busy") return DbBusy(argc > 2 ? ReadCount(argv[2]) : 1000);
    if (test == "test_conn") {
        if (argc < 3) {
            PrintUsage();
            return -1;
        }
        return TestConn(argv[2]);
    }
    std::cerr << "no this opt" << std::endl;
    PrintUsage();
    return -1;
}
