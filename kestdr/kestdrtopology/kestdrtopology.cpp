// kestdrtopology: rebuilds and shows the DR topology the plan library keeps
// (which sites hold a plan and how its data flows): refresh it for every
// plan or one plan's target, print the stored one, or ask this unit's plan
// web API for it.
#include <iostream>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestdr/plan.h"
#include "kestdr/topology.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
#include "kestdrnode/sender.h"

namespace {

using Words = std::vector<std::string>;

void PrintUsage() {
    std::cout << "Operations:\n"
              << " refresh[r] <plan_id>\n"
              << " query[q] <plan_id>\n"
              << " get[g] <plan_id>\n"
              << " help\n";
}

int TopologyRefresh(const Words &words) {
    if (words.empty()) {
        KestDR::Topology::Operation::Refresh();
        return 0;
    }
    if (words.size() > 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[0]);
    KestDR::Topology::Operation::Refresh(KestDR::Target(
        plan.GetTargetId(), static_cast<KestDR::DRProtectedTargetType>(plan.GetTargetType())));
    return 0;
}

int TopologyQuery(const Words &words) {
    if (words.size() != 1) return -1;
    KestDR::Topology::TopologyInfo info;
    KestDR::Topology::Operation::Query(words[0], info);
    std::cout << JsonExt::toString(info.ToJson()) << std::endl;
    return 0;
}

int TopologyGet(const Words &words) {
    if (words.size() != 1) return -1;
    const KestDRCore::Response response =
        KestDRNode::BaseSender::run(KestDR::Operation::WebAPI::PlanGetAPI(words[0], {"topology"}));
    if (!response.isSuccess()) {
        std::cout << "Bad response [" << JsonExt::toString(response.toJson()) << "]" << std::endl;
        return 0;
    }
    // A plan whose topology was never refreshed answers it as null.
    const Json::Value additional = KestDR::Utils::GetRespAdditional(response);
    if (additional.isObject() && additional.isMember("topology") &&
        !additional["topology"].isNull()) {
        std::cout << additional["topology"].toStyledString();
    } else {
        std::cout << "Bad resp data [" << JsonExt::toString(response.getData()) << "]" << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '\0') {
        PrintUsage();
        return -1;
    }
    const std::string op = argv[1];
    const Words words(argv + 2, argv + argc);
    int result;
    if (op == "get" || op == "g") {
        result = TopologyGet(words);
    } else if (op == "refresh" || op == "r") {
        result = TopologyRefresh(words);
    } else if (op == "query" || op == "q") {
        result = TopologyQuery(words);
    } else {
        std::cout << "no this opt" << std::endl;
        PrintUsage();
        return -1;
    }
    if (result == -1) PrintUsage();
    return result;
}
