// The DR site's retention policy of a plan's copies ("ds edit"), kept with
// the plan and answered to the operating system's retention request.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdr/operation.h"
#include "kestdrcore/err_recorder.h"

namespace KestDR {

// {"isEnabled": bool, "policyType": int, "hourly", "daily", "weekly",
// "monthly", "yearly": counts from 0}.
bool IsValidRetentionPolicy(const Json::Value &policy);

class RetentionPolicyStore : public KestDRCore::ErrRecorder {
public:
    explicit RetentionPolicyStore(const std::string &planId) : planId_(planId) {}
    // The stored policy; null when none is (or it does not read as one).
    Json::Value Get();
    // Stores a valid policy; BAD_PARAMETER for any other.
    bool Set(const Json::Value &policy);

private:
    std::string planId_;
};

// The owner tag of the snapshot locks a plan holds on its targets.
std::string RetentionLockOwner(const std::string &planId);

namespace Operation {

// Sets the retention policy of a plan whose DR site this unit is.
class DRSiteEdit : public DROperation {
public:
    DRSiteEdit(const std::string &planId, const Json::Value &policy)
        : planId_(planId), policy_(policy) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
    Json::Value policy_;
};

// Moves the retention lock of a plan whose DR site this unit is to the
// newest snapshot both sites share, as this unit's copy tells it (the main
// site asks after a sync). Answers {"locked": version}.
class DRSiteRetentionLock : public DROperation {
public:
    explicit DRSiteRetentionLock(const std::string &planId) : planId_(planId) {}
    bool Run(bool isAsync) override;

private:
    std::string planId_;
};

// The policy of the plan protecting a target on this unit, as the operating
// system's retention request asks: {"plan_id", "target_id", "target_type",
// "retention_policy"}.
class RetentionPolicyGet : public DROperation {
public:
    RetentionPolicyGet(const std::string &targetId, int targetType)
        : targetId_(targetId), targetType_(targetType) {}
    bool Run(bool isAsync) override;

private:
    std::string targetId_;
    int targetType_;
};

}  // namespace Operation
}  // namespace KestDR
