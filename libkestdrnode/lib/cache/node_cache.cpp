/*
 * Caches a node's info answer under its node id and serves host name, serial number and time zone
 * from it. The getters read through the cache, which calls GetUpdatedData to ask the node again
 * and IsValid to judge an entry. The local node is held to stricter terms than a peer: a shorter
 * lifetime and required fields.
 */
#include "kestdrnode/node_cache.h"

#include "json_ext.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"

namespace KestDRNode {

namespace {

const char *const kDir = "/tmp/.kestdrcache//node";
const long kLocalLifetime = 5;
const long kPeerLifetime = 60;

std::string timeZoneOf(const Json::Value &value) {
    Json::Value additional;
    std::string zone;
    if (JsonExt::getObject(value, "additional", additional)) {
        JsonExt::getString(additional, "timezone", zone);
    }
    return zone;
}

std::string stringOf(const Json::Value &value, const char *key) {
    std::string text;
    JsonExt::getString(value, key, text);
    return text;
}

}  // namespace

// The local id gets lifetime 5 and a flag that is true whatever the caller passed; a peer gets 60
// and the caller's flag.
NodeCache::NodeCache(const std::string &nodeId, bool flag)
    : Cache(kDir, nodeId, DRNode::isLocalNodeId(nodeId) ? kLocalLifetime : kPeerLifetime,
            flag || DRNode::isLocalNodeId(nodeId), 3),
      nodeId_(nodeId) {}

Json::Value NodeCache::GetInfo() const {
    Json::Value info(Json::objectValue);
    info["name"] = "node cache";
    info["node_id"] = nodeId_;
    return info;
}

bool NodeCache::GetUpdatedData(Json::Value &out) const {
    NodeSender sender(nodeId_);
    KestDRCore::Response response = sender.process(WebAPI::getDRNodeInfoAPI({"timezone"}));
    if (sender.GetErrCode() != 0) {
        // An unreachable node keeps what was known of it.
        out = GetCachedData();
        return true;
    }
    // The node was reached but refused, so unlike the case above the old entry is not offered as
    // the new data.
    if (!response.isSuccess()) return false;
    out = response.getData();
    return true;
}

bool NodeCache::IsValid(const Json::Value &data) const {
    if (!DRNode::isLocalNodeId(nodeId_)) return true;
    Json::Value additional;
    // The order matters: getObject fills "additional" before its timezone member is looked up.
    return data.isObject() && data.isMember("hostname") && data.isMember("serial") &&
           JsonExt::getObject(data, "additional", additional) && additional.isMember("timezone");
}

std::string NodeCache::GetHostName() const { return stringOf(Read(), "hostname"); }

std::string NodeCache::GetSerialNum() const { return stringOf(Read(), "serial"); }

std::string NodeCache::GetTimeZone() const { return timeZoneOf(Read()); }

}  // namespace KestDRNode
