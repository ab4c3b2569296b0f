// The senders' own caches: whether a connection answered its last probe,
// and which credential last worked for a node.
#pragma once

#include <string>

#include "kestdrcore/cache.h"
#include "kestdrnode/conn.h"

namespace KestDRNode {
namespace detail {

class ConnCache : public KestDRCore::Cache {
public:
    explicit ConnCache(const Conn &conn);
    ~ConnCache() override = default;

    Json::Value GetInfo() const override;
    bool GetUpdatedData(Json::Value &out) const override;
    bool IsValid(const Json::Value &data) const override;
    bool IsUpdatedDataRequired(const Json::Value &stored) const override;

    // The stored answer without refresh (missing or not a bool: true).
    bool storedConnectable() const;
    // Stores the answer, logging a change.
    bool record(bool connectable, const char *func, long begin, long end) const;

private:
    Conn conn_;
};

class NodeValidCredCache : public KestDRCore::Cache {
public:
    explicit NodeValidCredCache(const std::string &nodeId);
    ~NodeValidCredCache() override = default;

    Json::Value GetInfo() const override;
    bool GetUpdatedData(Json::Value &out) const override;
    bool IsValid(const Json::Value &data) const override { return data.isString(); }
    bool IsUpdatedDataRequired(const Json::Value &) const override { return true; }

private:
    std::string nodeId_;
};

// Probes the connection's web API host without any credential; ran tells
// whether the probe could be made at all.
bool IsConnectableWithErrCheck(const Conn &conn, bool &ran);

// "true" or "false".
inline const char *BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace detail
}  // namespace KestDRNode
