// The topology of plans between sites. Bodies come with the topology issue;
// until then Refresh and Query answer false.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/plan.h"

namespace KestDR {
namespace Topology {

struct TopologySite {
    std::string nodeId;
    std::string name;
    Json::Value ToJson() const;
};
struct SitePlan {
    std::string planId;
    std::string siteId;
    int role = 0;
    Json::Value ToJson() const;
};
struct DataSiteLink {
    std::string fromSite;
    std::string toSite;
    std::string planId;
    Json::Value ToJson() const;
};

class TopologyInfo {
public:
    std::vector<TopologySite> sites;
    std::vector<SitePlan> plans;
    std::vector<DataSiteLink> links;
    Json::Value ToJson() const;
};

class Operation {
public:
    static bool Refresh();
    static bool Refresh(const Target &target);
    static bool Query(const std::string &id, TopologyInfo &info);
};

}  // namespace Topology
}  // namespace KestDR
