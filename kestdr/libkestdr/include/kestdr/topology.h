// The topology of plans between sites: for each plan the sites that hold it
// (node id and host name), each site's role in it as that site answers it,
// and the link the data flows by (main site to DR site as this unit's row
// names them). Refresh builds and stores it in the plan database (asking the
// other site over the plan's credential); Query reads what was stored.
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
    // {"sites": [...], "plans": [...], "links": [...]}
    Json::Value ToJson() const;
    // False, and this object unchanged, when a member has the wrong type.
    bool FromJson(const Json::Value &json);
};

class Operation {
public:
    // Rebuilds the topology of every plan and drops those of plans gone;
    // false when one could not be stored.
    static bool Refresh();
    // Rebuilds the topology of the plans protecting the target; false when
    // none does or one could not be stored.
    static bool Refresh(const Target &target);
    // The stored topology of the plan; false when none is stored.
    static bool Query(const std::string &id, TopologyInfo &info);
};

}  // namespace Topology
}  // namespace KestDR
