// Per credential, whether it may act on its peer (3 seconds). Every send
// through a stored credential records its outcome here.
#pragma once

#include <string>

#include "kestdrcore/cache.h"
#include "kestdrcore/request.h"

namespace KestDRNode {

class CredPermissionCache : public KestDRCore::Cache {
public:
    explicit CredPermissionCache(const std::string &credId);
    ~CredPermissionCache() override = default;

    Json::Value GetInfo() const override;
    bool GetUpdatedData(Json::Value &out) const override;
    bool IsValid(const Json::Value &data) const override;
    bool IsUpdatedDataRequired(const Json::Value &stored) const override;

    // A value that is not a bool reads as privileged.
    bool HasPrivilege(const Json::Value &value) const;
    bool HasPrivilege() const;
    bool GetCachedHasPrivilege() const;
    bool SetCacheData(bool privileged) const;
    bool SetHasPrivilege() const;
    // Not recorded for a relayed privilege test: its failure is the relay's.
    bool SetNoPrivilege(const KestDRCore::Request &request) const;
    bool SetPrivilege(const KestDRCore::Request &request, bool privileged) const;

private:
    std::string credId_;
};

}  // namespace KestDRNode
