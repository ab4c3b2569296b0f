/*
 * Remembers for each credential whether the peer accepts its privilege test. The stored value is a
 * bare JSON bool, refreshed by sending the test with the credential, or written directly through
 * SetPrivilege when a caller has already learned the outcome of a request. Readers go through
 * HasPrivilege, which settles what a value of another type means.
 */
#include "kestdrnode/cred_permission_cache.h"

#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

const char *const kDir = "/tmp/.kestdrcache//dr_cred_premission_cache";
const long kLifetime = 3;

const char *boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

CredPermissionCache::CredPermissionCache(const std::string &credId)
    : Cache(kDir, "cred_permission_" + credId, kLifetime, false, 3), credId_(credId) {}

Json::Value CredPermissionCache::GetInfo() const {
    Json::Value info(Json::objectValue);
    info["name"] = "cred permission cache";
    info["cred_id"] = credId_;
    return info;
}

// The outcome of the probe is itself the data, so a refusal is stored as false and the update
// still counts as done.
bool CredPermissionCache::GetUpdatedData(Json::Value &out) const {
    CredNodeSender sender(credId_);
    KestDRCore::Response response = sender.process(WebAPI::getDRNodeTestPrivilegeAPI());
    out = response.isSuccess();
    return true;
}

bool CredPermissionCache::IsValid(const Json::Value &data) const { return data.isBool(); }

bool CredPermissionCache::IsUpdatedDataRequired(const Json::Value &) const { return true; }

// A value that is not a bool counts as privileged; only a stored false denies.
bool CredPermissionCache::HasPrivilege(const Json::Value &value) const {
    return IsValid(value) ? value.asBool() : true;
}

bool CredPermissionCache::HasPrivilege() const { return HasPrivilege(Read()); }

bool CredPermissionCache::GetCachedHasPrivilege() const { return HasPrivilege(GetCachedData()); }

// Logs only a change but writes each time. With no bool cached the old value reads as true, so a
// first false is logged as [true] to [false] and a first true is not logged.
bool CredPermissionCache::SetCacheData(bool privileged) const {
    bool old = GetCachedHasPrivilege();
    if (old != privileged) {
        NODE_NOTICE(kModCredPermissionCache, "SetCacheData",
                    "Set cred [%s] permission cache from [%s] to [%s]", credId_.c_str(),
                    boolText(old), boolText(privileged));
    }
    return UpdateWithData(Json::Value(privileged));
}

bool CredPermissionCache::SetHasPrivilege() const {
    if (credId_.empty()) return false;
    return SetCacheData(true);
}

bool CredPermissionCache::SetNoPrivilege(const KestDRCore::Request &request) const {
    if (credId_.empty()) return false;
    // The result false here means nothing was written; the cached value stays as it was.
    if (WebAPI::isRelayTestPrivilegeAPI(request)) {
        NODE_NOTICE(kModCredPermissionCache, "SetNoPrivilege",
                    "Not update no permission of credId[%s] in cache for relay test privilege "
                    "request",
                    credId_.c_str());
        return false;
    }
    return SetCacheData(false);
}

bool CredPermissionCache::SetPrivilege(const KestDRCore::Request &request, bool privileged) const {
    return privileged ? SetHasPrivilege() : SetNoPrivilege(request);
}

}  // namespace KestDRNode
