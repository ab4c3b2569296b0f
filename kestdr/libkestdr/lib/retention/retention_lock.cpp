// Retention locks: a plan keeps its latest synced snapshot on this unit's
// target locked with the share (or volume) layer's snapshot lock, under an
// owner tag of the plan's own, so that no retention clean-up removes the base
// of the next incremental send. The locks themselves are the record: the
// report reads them back, and an update releases every other lock of ours.
#include <algorithm>
#include <memory>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestcore/list.h"
#include "kestdr/err.h"
#include "kestdr/reporter.h"
#include "kestdr/retention.h"
#include "plan_checks.h"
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

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The newest snapshot of this unit's target that a sync carried: on the DR
// site every snapshot of the copy came by a sync; on the main site, the last
// one the latest sync report names that still exists. Empty when none.
std::string latestSynced(const DRPlan &plan, const std::vector<std::string> &names) {
    if (plan.GetRole() == DR_ROLE_DR_SITE) return names.empty() ? std::string() : names.back();
    SyncReport report;
    if (!PlanSyncReporter(plan.GetPlanId()).ReadReport(report)) return std::string();
    for (auto it = report.snapshots.rbegin(); it != report.snapshots.rend(); ++it)
        if (contains(names, *it)) return *it;
    return std::string();
}

}  // namespace

int UpdateRetentionLockToTarget(const std::string &planId) {
    DRPlan plan;
    if (!PlanDB().Get(planId, plan)) return ERR::PLAN_NOT_FOUND;
    int code = ERR::SUCCESS;
    std::unique_ptr<TargetSnaps> target = openTarget(plan, code);
    if (!target) return code;
    std::vector<std::string> names;
    if (!target->List(names)) return ERR::TARGET_NOT_FOUND;
    const std::string latest = latestSynced(plan, names);
    if (latest.empty()) return ERR::SNAPSHOT_NOT_FOUND;
    const std::string owner = RetentionLockOwner(planId);
    // Lock the new one first, so that the plan never holds no lock between.
    if (target->LockCount(latest, owner) <= 0 && !target->Lock(latest, owner)) return ERR::UNKNOWN;
    bool ok = true;
    for (const std::string &name : names)
        if (name != latest && target->LockCount(name, owner) > 0)
            ok = target->Unlock(name, owner) && ok;
    return ok ? ERR::SUCCESS : ERR::UNKNOWN;
}

bool RetentionLockReporter::ReadReport(RetentionLockReport &report) {
    DRPlan plan;
    PlanDB db;
    if (!db.Get(planId_, plan)) {
        SetErr(db.GetErrCode(), db.GetErrMsg());
        return false;
    }
    int code = ERR::SUCCESS;
    std::unique_ptr<TargetSnaps> target = openTarget(plan, code);
    std::vector<std::string> names;
    if (!target || !target->List(names)) {
        if (code == ERR::SUCCESS) code = ERR::TARGET_NOT_FOUND;
        SetErr(code, ERR::ToMessage(code));
        return false;
    }
    const std::string owner = RetentionLockOwner(planId_);
    Json::Value locked(Json::arrayValue);
    for (const std::string &name : names)
        if (target->LockCount(name, owner) > 0) locked.append(name);
    report.data_ = Json::Value(Json::objectValue);
    report.data_["plan_id"] = planId_;
    report.data_["target_type"] = plan.GetTargetType();
    report.data_["target_name"] = LocalTargetName(plan);
    report.data_["owner"] = owner;
    report.data_["locked_snapshots"] = locked;
    return true;
}

}  // namespace KestDR
