// Retention locks: a plan keeps the newest snapshot both its sites share (the
// base of the next incremental sync) locked on this unit's target with the
// share (or volume) layer's snapshot lock, under an owner tag of the plan's
// own, so that no clean-up removes it and forces a full send. The locks
// themselves are the record: the report reads them back, and an update
// releases every other lock of ours.
#include "retention_lock.h"

#include <algorithm>
#include <memory>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestcore/list.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/reporter.h"
#include "kestdr/retention.h"
#include "kestdr/webapi.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "site_copy.h"

namespace KestDR {

namespace {

// The snapshots of one share or volume and their locks.
class TargetSnaps {
public:
    virtual ~TargetSnaps() = default;
    // Names in time order (oldest first); false when they cannot be listed.
    virtual bool List(std::vector<std::string> &names) = 0;
    virtual int LockCount(const std::string &snap, const std::string &owner) = 0;
    virtual bool Lock(const std::string &snap, const std::string &owner) = 0;
    virtual bool Unlock(const std::string &snap, const std::string &owner) = 0;
};

class ShareSnaps : public TargetSnaps {
public:
    explicit ShareSnaps(const std::string &name) {
        if (KESTShareGet(name.c_str(), &share_) != 0) share_ = nullptr;
    }
    ~ShareSnaps() override {
        if (share_) KESTShareFree(share_);
    }
    ShareSnaps(const ShareSnaps &) = delete;
    ShareSnaps &operator=(const ShareSnaps &) = delete;
    bool Found() const { return share_ != nullptr; }

    bool List(std::vector<std::string> &names) override {
        PKESTSNAPENUM snaps = nullptr;
        const bool ok = KESTShareSnapList(share_, &snaps) >= 0;
        const WLIBSZLIST *list = ok && snaps ? KESTShareSnapEnumNames(snaps) : nullptr;
        for (int i = 0; list != nullptr && i < list->nItem; ++i) names.push_back(list->pszItem[i]);
        if (snaps) KESTShareSnapEnumFree(snaps);
        return ok;
    }
    int LockCount(const std::string &snap, const std::string &owner) override {
        return KESTShareSnapSysLockCount(share_, snap.c_str(), owner.c_str());
    }
    bool Lock(const std::string &snap, const std::string &owner) override {
        return KESTShareSnapSysLockIncrement(share_, snap.c_str(), owner.c_str()) == 0;
    }
    bool Unlock(const std::string &snap, const std::string &owner) override {
        return KESTShareSnapSysLockRemove(share_, snap.c_str(), owner.c_str()) == 0;
    }

private:
    PKESTSHARE share_ = nullptr;
};

class VolumeSnaps : public TargetSnaps {
public:
    explicit VolumeSnaps(const std::string &volume) : volume_(volume) {}
    bool List(std::vector<std::string> &names) override {
        PWLIBSZLIST list = WLIBCSzListAlloc(512);
        if (list == nullptr) return false;
        const bool ok = KESTVolumeSnapList(volume_.c_str(), &list) == 0;
        for (int i = 0; ok && i < list->nItem; ++i) names.push_back(list->pszItem[i]);
        WLIBCSzListFree(list);
        return ok;
    }
    int LockCount(const std::string &snap, const std::string &owner) override {
        return KESTVolumeSnapSysLockCount(volume_.c_str(), snap.c_str(), owner.c_str());
    }
    bool Lock(const std::string &snap, const std::string &owner) override {
        return KESTVolumeSnapSysLockIncrement(volume_.c_str(), snap.c_str(), owner.c_str()) == 0;
    }
    bool Unlock(const std::string &snap, const std::string &owner) override {
        return KESTVolumeSnapSysLockRemove(volume_.c_str(), snap.c_str(), owner.c_str()) == 0;
    }

private:
    std::string volume_;
};

// This unit's target of the plan; null with the code when there is none.
std::unique_ptr<TargetSnaps> openTarget(const DRPlan &plan, int &code) {
    const std::string name = LocalTargetName(plan);
    code = ERR::SUCCESS;
    if (plan.GetTargetType() == DR_TARGET_SHARE) {
        std::unique_ptr<ShareSnaps> share(new ShareSnaps(name));
        if (share->Found()) return share;
        code = ERR::TARGET_NOT_FOUND;
        return nullptr;
    }
    if (plan.GetTargetType() == DR_TARGET_VOLUME) {
        Json::Value msg;
        code = Check::TargetPresent(plan, msg);
        if (code != ERR::SUCCESS) return nullptr;
        return std::unique_ptr<TargetSnaps>(new VolumeSnaps(name));
    }
    code = ERR::NOT_SUPPORTED;
    return nullptr;
}

// The plan's locks on the target: the names of the snapshots it holds.
std::vector<std::string> lockedBy(TargetSnaps &target, const std::vector<std::string> &names,
                                  const std::string &owner) {
    std::vector<std::string> locked;
    for (const std::string &name : names)
        if (target.LockCount(name, owner) > 0) locked.push_back(name);
    return locked;
}

// Of the candidates, the snapshot of this unit's target made last; "" when
// none of them is there.
std::string newestOf(const DRPlan &plan, const std::vector<std::string> &candidates) {
    std::vector<Operation::Snapshot> snapshots;
    if (!ListLocalSnapshots(plan.GetTargetType(), LocalTargetName(plan), snapshots)) return "";
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
        if (std::find(candidates.begin(), candidates.end(), it->GetVersion()) != candidates.end())
            return it->GetVersion();
    return std::string();
}

// The plan's target here with its snapshots listed; false with the code.
std::unique_ptr<TargetSnaps> listTarget(const DRPlan &plan, std::vector<std::string> &names,
                                        int &code) {
    std::unique_ptr<TargetSnaps> target = openTarget(plan, code);
    if (!target) return nullptr;
    if (target->List(names)) return target;
    code = ERR::TARGET_NOT_FOUND;
    return nullptr;
}

// The newest snapshot both sites share, as this unit can tell it. The main
// site asks the DR site, as its next sync picks its base. The DR site, which
// a main site's call reaches and so must not call back, knows it from its
// own copy: the newest snapshot the plan received. False (code set) when it
// cannot be told.
bool newestShared(const DRPlan &plan, std::string &shared, int &code) {
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) {
        shared = NewestReceivedSnapshot(plan);
        return true;
    }
    // A DR site just back is asked, not held for gone.
    ProbePeerIfHeldDown(RemoteCredId(plan));
    if (NewestSharedSnapshot(plan, shared)) return true;
    code = ERR::PEER_UNREACHABLE;
    return false;
}

}  // namespace

std::string NewestReceivedSnapshot(const DRPlan &plan) {
    int code = ERR::SUCCESS;
    std::vector<std::string> names, candidates;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    // A volume copy keeps the received snapshots apart: its newest. A share
    // copy: the snapshot it was last returned to by a receive, or the one the
    // plan's lock holds when that is newer (after a switchover back, before
    // the first sync).
    if (target)
        candidates = plan.GetTargetType() == DR_TARGET_VOLUME
                         ? names
                         : lockedBy(*target, names, RetentionLockOwner(plan.GetPlanId()));
    if (plan.GetTargetType() == DR_TARGET_SHARE) candidates.push_back(CopyOrigin(plan));
    return newestOf(plan, candidates);
}

int UpdateRetentionLockToTarget(const std::string &planId) {
    DRPlan plan;
    if (!PlanDB().Get(planId, plan)) return ERR::PLAN_NOT_FOUND;
    int code = ERR::SUCCESS;
    std::vector<std::string> names;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    if (!target) return code;
    std::string latest;
    if (!newestShared(plan, latest, code)) return code;
    if (latest.empty()) return ERR::SNAPSHOT_NOT_FOUND;
    const std::string owner = RetentionLockOwner(planId);
    // Lock the new one first, so that the plan never holds no lock between.
    if (target->LockCount(latest, owner) <= 0 && !target->Lock(latest, owner)) return ERR::UNKNOWN;
    bool ok = true;
    for (const std::string &name : lockedBy(*target, names, owner))
        if (name != latest) ok = target->Unlock(name, owner) && ok;
    return ok ? ERR::SUCCESS : ERR::UNKNOWN;
}

std::vector<std::string> RetentionLockedSnapshots(const DRPlan &plan) {
    int code = ERR::SUCCESS;
    std::vector<std::string> names;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    if (!target) return {};
    return lockedBy(*target, names, RetentionLockOwner(plan.GetPlanId()));
}

void ReleaseRetentionLocks(const DRPlan &plan) {
    int code = ERR::SUCCESS;
    std::vector<std::string> names;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    if (!target) return;
    const std::string owner = RetentionLockOwner(plan.GetPlanId());
    for (const std::string &name : lockedBy(*target, names, owner)) target->Unlock(name, owner);
}

void KeepSyncBaseLocked(const DRPlan &plan) {
    const int here = UpdateRetentionLockToTarget(plan.GetPlanId());
    if (here != ERR::SUCCESS)
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 13,
            {"plan", plan.GetPlanId(), "retention lock not moved here", ERR::ToString(here)});
    if (plan.IsToLocal()) return;
    StepErr call;
    KestDRCore::Response answer;
    if (!CallPeer(RemoteCredId(plan),
                  Operation::WebAPI::DRSiteUpdateRetentionLockAPI(plan.GetPlanId()), answer, call))
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 13,
                          {"plan", plan.GetPlanId(), "retention lock not moved on the DR site",
                           ERR::ToString(call.GetErrCode())});
}

void HoldSyncBase(const DRPlan &plan) {
    const int moved = UpdateRetentionLockToTarget(plan.GetPlanId());
    if (moved == ERR::SUCCESS) return;
    SyncReport report;
    int code = ERR::SUCCESS;
    std::vector<std::string> names;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    const std::string synced = target && PlanSyncReporter(plan.GetPlanId()).ReadReport(report)
                                   ? newestOf(plan, report.snapshots)
                                   : std::string();
    const std::string owner = RetentionLockOwner(plan.GetPlanId());
    const bool held =
        !synced.empty() && (target->LockCount(synced, owner) > 0 || target->Lock(synced, owner));
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 13,
                      {"plan", plan.GetPlanId(), "retention lock not moved before a clean-up",
                       ERR::ToString(moved),
                       held ? "; the last synced snapshot " + synced + " is held too"
                            : std::string("; the locks held stay")});
}

namespace Operation {

bool DRSiteRetentionLock::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this) || !CheckDataTarget(plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_DR_SITE)
        return Fail(ERR::WRONG_ROLE, "this unit is the plan's main site, not its DR site");
    const int code = UpdateRetentionLockToTarget(planId_);
    if (code != ERR::SUCCESS) return Fail(code, "the retention lock was not moved");
    const std::vector<std::string> locked = RetentionLockedSnapshots(plan);
    response_ = Json::Value(Json::objectValue);
    response_["locked"] = locked.empty() ? std::string() : locked.front();
    return true;
}

}  // namespace Operation

bool RetentionLockReporter::ReadReport(RetentionLockReport &report) {
    DRPlan plan;
    PlanDB db;
    if (!db.Get(planId_, plan)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return false;
    }
    int code = ERR::SUCCESS;
    std::vector<std::string> names;
    std::unique_ptr<TargetSnaps> target = listTarget(plan, names, code);
    if (!target) {
        SetErr(code, ERR::ToMessage(code));
        return false;
    }
    const std::string owner = RetentionLockOwner(planId_);
    Json::Value locked(Json::arrayValue);
    for (const std::string &name : lockedBy(*target, names, owner)) locked.append(name);
    report.data_ = Json::Value(Json::objectValue);
    report.data_["plan_id"] = planId_;
    report.data_["target_type"] = plan.GetTargetType();
    report.data_["target_name"] = LocalTargetName(plan);
    report.data_["owner"] = owner;
    report.data_["locked_snapshots"] = locked;
    return true;
}

}  // namespace KestDR
