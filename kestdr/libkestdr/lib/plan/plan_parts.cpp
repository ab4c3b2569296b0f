// The small values a plan is made of.
#include "json_ext.h"
#include "kestdr/plan.h"

namespace KestDR {

Json::Value ReplicaConn::ToJson() const {
    Json::Value json(Json::objectValue);
    json["addr"] = addr_;
    json["port"] = port_;
    return json;
}

// Address and port are replaced together or not at all, so a new address never ends up with the
// old port.
bool ReplicaConn::FromJson(const Json::Value &json) {
    std::string addr;
    int port = 0;
    if (!JsonExt::getString(json, "addr", addr) || !JsonExt::getInt(json, "port", port))
        return false;
    addr_ = addr;
    port_ = port;
    return true;
}

// Uses the same two key names that DRPlan::ToJson writes at the plan's own level.
Json::Value PlanCredInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    json["src_cred_id"] = src_;
    json["dst_cred_id"] = dst_;
    return json;
}

// Stricter than DRPlan::FromJson, which accepts a plan without these ids: here both must be
// present, or the pair stays unchanged.
bool PlanCredInfo::FromJson(const Json::Value &json) {
    std::string src, dst;
    if (!JsonExt::getString(json, "src_cred_id", src) ||
        !JsonExt::getString(json, "dst_cred_id", dst))
        return false;
    src_ = src;
    dst_ = dst;
    return true;
}

Json::Value Target::ToJson() const {
    Json::Value json(Json::objectValue);
    json["target_id"] = id_;
    json["target_type"] = type_;
    return json;
}

}  // namespace KestDR
