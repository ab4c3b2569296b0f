// Per-node information (host name, serial number, time zone) as the node's
// "info" answer gives it, kept 5 seconds for this unit and 60 for others.
#pragma once

#include <string>

#include "kestdrcore/cache.h"

namespace KestDRNode {

class NodeCache : public KestDRCore::Cache {
public:
    NodeCache(const std::string &nodeId, bool flag);
    ~NodeCache() override = default;

    Json::Value GetInfo() const override;
    bool GetUpdatedData(Json::Value &out) const override;
    bool IsValid(const Json::Value &data) const override;

    std::string GetHostName() const;
    std::string GetSerialNum() const;
    std::string GetTimeZone() const;

private:
    std::string nodeId_;
};

}  // namespace KestDRNode
