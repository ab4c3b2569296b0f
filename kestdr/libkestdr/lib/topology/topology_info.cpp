/*
 * Turns the topology, which is made of sites, plans and the links between them, into JSON and
 * back. Each entry type has a writer method and a matching reader function, and two templates
 * apply these to whole lists. Reading is all or nothing: one bad entry in any list rejects the
 * whole document. The key names appear once in a writer and once in a reader, so both must change
 * together.
 */
#include "json_ext.h"
#include "kestdr/topology.h"

namespace KestDR {
namespace Topology {

namespace {

bool SiteFromJson(const Json::Value &json, TopologySite &site) {
    return JsonExt::getString(json, "node_id", site.nodeId) &&
           JsonExt::getString(json, "name", site.name);
}

// The role is taken as any integer; whether it is a known role is not checked here.
bool PlanFromJson(const Json::Value &json, SitePlan &plan) {
    return JsonExt::getString(json, "plan_id", plan.planId) &&
           JsonExt::getString(json, "site_id", plan.siteId) &&
           JsonExt::getInt(json, "role", plan.role);
}

// The site ids are not looked up in the list of sites, so a link may name a site that the document
// does not list.
bool LinkFromJson(const Json::Value &json, DataSiteLink &link) {
    return JsonExt::getString(json, "from_site", link.fromSite) &&
           JsonExt::getString(json, "to_site", link.toSite) &&
           JsonExt::getString(json, "plan_id", link.planId);
}

// Reads every entry of an array member; false at the first that does not read.
template <typename T>
bool ListFromJson(const Json::Value &json, const char *name, bool (*read)(const Json::Value &, T &),
                  std::vector<T> &out) {
    Json::Value list;
    if (!JsonExt::getArray(json, name, list)) return false;
    for (const Json::Value &entry : list) {
        // A fresh item for each entry keeps values of the previous one from leaking in. On a
        // failure, out keeps the entries read so far: with a bad third entry it holds two, so
        // callers should pass a vector they can throw away.
        T item;
        if (!read(entry, item)) return false;
        out.push_back(item);
    }
    return true;
}

// Starting from an array value makes an empty vector come out as [] and not as null.
template <typename T>
Json::Value ListToJson(const std::vector<T> &items) {
    Json::Value list(Json::arrayValue);
    for (const T &item : items) list.append(item.ToJson());
    return list;
}

}  // namespace

Json::Value TopologySite::ToJson() const {
    Json::Value json(Json::objectValue);
    json["node_id"] = nodeId;
    json["name"] = name;
    return json;
}

Json::Value SitePlan::ToJson() const {
    Json::Value json(Json::objectValue);
    json["plan_id"] = planId;
    json["site_id"] = siteId;
    json["role"] = role;
    return json;
}

Json::Value DataSiteLink::ToJson() const {
    Json::Value json(Json::objectValue);
    json["from_site"] = fromSite;
    json["to_site"] = toSite;
    json["plan_id"] = planId;
    return json;
}

Json::Value TopologyInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    json["sites"] = ListToJson(sites);
    json["plans"] = ListToJson(plans);
    json["links"] = ListToJson(links);
    return json;
}

bool TopologyInfo::FromJson(const Json::Value &json) {
    // The lists are read into a local object, so a failure in "links" does not leave this object
    // with new sites and plans beside old links.
    TopologyInfo read;
    if (!ListFromJson(json, "sites", SiteFromJson, read.sites) ||
        !ListFromJson(json, "plans", PlanFromJson, read.plans) ||
        !ListFromJson(json, "links", LinkFromJson, read.links))
        return false;
    *this = read;
    return true;
}

}  // namespace Topology
}  // namespace KestDR
