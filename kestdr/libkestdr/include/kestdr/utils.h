// Utilities the DR tools share with the library.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestdr/op_status.h"
#include "kestdr/plan.h"
#include "kestdr/types.h"
#include "kestdrcore/response.h"
#include "kestdrcore/sqlite_command.h"

namespace KestDR {
namespace Utils {

// "mainsite"/"drsite"; "lun", "share", "volume" for target types 1 to 3;
// status and operation words; "unknown" for any other value.
std::string ToString(DRRole role);
std::string ToString(DRProtectedTargetType type);
std::string ToString(DRPlanStatus status);
std::string ToString(DRPlanOPStatus status);

// The description of a snapshot a plan takes: "<prefix> (plan <id>)".
std::string GetSyncSnapshotDescription(const std::string &planId, const std::string &prefix);
// Where the plan's replica stream goes: the stored connection, else the
// address of the plan's credential and port 5566.
ReplicaConn GetPlanRemoteReplicaConn(const std::string &planId);
PlanStatus GetPlanLocalSiteStatus(const DRPlan &plan);
std::string GetLocalTidewellPkgVer();

class VolumeInfo {
public:
    std::string path;
    unsigned long long totalBytes = 0;
    unsigned long long freeBytes = 0;
    std::string fsType;
    Json::Value ToJson() const;
};
bool GetVolumeInfo(const std::string &path, VolumeInfo &info);

// Whether a plan whose main site is this unit protects the target.
bool OriginTarget(int targetType, const std::string &targetId);
// Whether this unit is the DR site of a plan for the target, or the target is
// the copy of a test failover of a plan of its type.
bool RecoveryTarget(int targetType, const std::string &targetId);

// The plans protecting a target.
bool SelectPlans(int targetType, const std::string &targetId, std::vector<DRPlan> &plans);

bool JsonHasField(const Json::Value &json, const std::string &field);
bool JsonFieldIsIntegral(const Json::Value &json, const std::string &field);
// Parses a member holding JSON text; false when missing or not JSON.
bool ParseJsonValueFromField(const Json::Value &json, const std::string &field, Json::Value &out);

// The additional part of a successful answer: the envelope's, else the
// data's member "additional" (where the plan APIs answer it); null when
// neither is an object.
Json::Value GetRespAdditional(const KestDRCore::Response &response);

// One share or volume, LUN or snapshot name: not empty, not "." or "..",
// no "/", no NUL and no other control character.
bool IsNameComponent(const std::string &name);

// Reads a site's answer to a plan "get".
class SiteGetRespParser {
public:
    explicit SiteGetRespParser(const Json::Value &resp) : resp_(resp) {}
    std::string GetTargetId() const;
    std::string GetTargetName() const;
    DRRole GetRole() const;
    DRPlanStatus GetStatus() const;
    DRPlanOPStatus GetOPStatus() const;

private:
    Json::Value resp_;
};

}  // namespace Utils

// A sync record as a site's answer carries it.
class SyncRecord {
public:
    bool FromResponse(const Json::Value &json);
    // {"path", "snapshot", "time"}, the form FromResponse reads.
    Json::Value ToResponse() const;
    std::string path;
    std::string snapshot;
    long long time = 0;
};

}  // namespace KestDR
