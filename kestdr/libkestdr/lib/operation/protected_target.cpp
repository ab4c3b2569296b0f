// Protected targets as the tools see them: a share or a volume of this unit
// with its snapshots, oldest first. LUN storage is not part of this system.
#include <algorithm>
#include <memory>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "plan_replica.h"
#include "site_copy.h"

namespace KestDR {

namespace {

// The closers below let unique_ptr own what the C libraries hand out, so each early return frees
// it. unique_ptr does not call them for a null pointer.
struct ShareCloser {
    void operator()(KESTSHARE *share) const { KESTShareFree(share); }
};
using ShareHandle = std::unique_ptr<KESTSHARE, ShareCloser>;

struct EnumCloser {
    void operator()(_tag_KESTSNAPENUM_ *snaps) const { KESTShareSnapEnumFree(snaps); }
};

struct ListCloser {
    void operator()(WLIBSZLIST *list) const { WLIBCSzListFree(list); }
};

struct HashCloser {
    void operator()(WLIBSZHASH *hash) const { WLIBCSzHashFree(hash); }
};

ShareHandle openShare(const std::string &name) {
    PKESTSHARE share = nullptr;
    // Reset on failure, so the handle never frees a pointer that a failed call may have left
    // behind. An empty name gives an empty handle without asking the library.
    if (name.empty() || KESTShareGet(name.c_str(), &share) != 0) share = nullptr;
    return ShareHandle(share);
}

// Names come in name order; a stable sort keeps it among equal times.
void sortOldestFirst(std::vector<Operation::Snapshot> &snapshots) {
    // Snapshots a, b and c with times 20, 10 and 10 end as b, c, a: b stays before c.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const Operation::Snapshot &x, const Operation::Snapshot &y) {
                         return x.GetCreateTime() < y.GetCreateTime();
                     });
}

bool listShareSnapshots(const std::string &name, std::vector<Operation::Snapshot> &out) {
    ShareHandle share = openShare(name);
    if (!share) return false;
    PKESTSNAPENUM raw = nullptr;
    // Hidden snapshots are no version anybody can name.
    KESTShareSnapAttrSelector(&raw, "!hide==true");
    const int count = KESTShareSnapList(share.get(), &raw);
    // Owned only now, since both calls above take the pointer's address and may change it, but
    // before the count is checked, so a failed listing is freed too.
    std::unique_ptr<_tag_KESTSNAPENUM_, EnumCloser> snaps(raw);
    if (count < 0) return false;
    // A share without snapshots leaves names null: the loop is skipped and the listing succeeds
    // with nothing added.
    const WLIBSZLIST *names = count > 0 && snaps ? KESTShareSnapEnumNames(snaps.get()) : nullptr;
    for (int i = 0; names && i < names->nItem; ++i) {
        const char *snap = WLIBCSzListGet(names, i);
        char path[4096] = {};
        // This call reports success as 1, not 0. A snapshot whose path cannot be had is left out
        // and the rest are still listed.
        if (!snap || KESTShareSnapGetSnapPath(share.get(), snap, path, sizeof path) != 1) continue;
        out.emplace_back(snap, static_cast<uint32_t>(SnapshotCreateTime(path)));
    }
    return true;
}

// Does for a volume what listShareSnapshots does for a share, but filters hidden snapshots itself,
// one by one, instead of through a selector.
bool listVolumeSnapshots(const std::string &volume, std::vector<Operation::Snapshot> &out) {
    PWLIBSZLIST raw = WLIBCSzListAlloc(512);
    if (raw == nullptr) return false;
    const bool listed = KESTVolumeSnapList(volume.c_str(), &raw) == 0;
    // Taken over after the call, which gets the pointer's address, and before the result is
    // checked, so both outcomes free the list.
    std::unique_ptr<WLIBSZLIST, ListCloser> names(raw);
    if (!listed) return false;
    for (int i = 0; i < names->nItem; ++i) {
        const char *snap = WLIBCSzListGet(names.get(), i);
        char path[4096] = {};
        if (!snap || KESTVolumeSnapGetSnapPath(volume.c_str(), snap, path, sizeof path) != 1)
            continue;
        char hide[16] = {};
        // Only an attribute that can be read and equals "true" hides a snapshot; one without it is
        // listed.
        if (KESTVolumeSnapAttrGet(volume.c_str(), snap, "hide", hide, sizeof hide) == 0 &&
            std::string(hide) == "true")
            continue;
        out.emplace_back(snap, static_cast<uint32_t>(SnapshotCreateTime(path)));
    }
    return true;
}

// The plan's metadata kept with the snapshot it took.
bool writeMeta(int type, const std::string &name, const std::string &snap,
               const Operation::SnapshotMeta &meta) {
    PWLIBSZHASH raw = WLIBCSzHashAlloc(512);
    if (raw == nullptr) return false;
    // Setting a value may move the hash: it is owned once filled.
    const bool filled = WLIBCSzHashSetValue(&raw, "desc", meta.GetDesc().c_str()) >= 0 &&
                        WLIBCSzHashSetValue(&raw, "lock", meta.IsLocked() ? "true" : "false") >= 0;
    std::unique_ptr<WLIBSZHASH, HashCloser> hash(raw);
    if (!filled) return false;
    // A volume's snapshot is reached by the volume's name, a share's through an open handle, so a
    // share that cannot be opened fails the write.
    if (type == DR_TARGET_VOLUME)
        return KESTVolumeSnapMetaSectionAdd(name.c_str(), snap.c_str(), hash.get()) == 0;
    ShareHandle share = openShare(name);
    return share && KESTShareSnapMetaSectionAdd(share.get(), snap.c_str(), hash.get()) == 0;
}

// A share or volume known only by type and name. It holds no open handle and no list, so each call
// looks at the storage afresh. The base class's lookups by version and for the newest snapshot are
// built on the ListSnapshots given here.
class StorageTarget : public Operation::ProtectedTarget {
public:
    // A share's or volume's target id is its name.
    StorageTarget(int type, const std::string &name)
        : ProtectedTarget(name), type_(type), name_(name) {}

    int GetType() const override { return type_; }
    std::string GetName() const override { return name_; }

    bool ListSnapshots(std::vector<Operation::Snapshot> &snapshots) override {
        // ListLocalSnapshots appends, so a fresh vector is filled and swapped in: the caller's old
        // entries are replaced on success and kept on failure.
        std::vector<Operation::Snapshot> found;
        if (!ListLocalSnapshots(type_, name_, found)) {
            SetErr(ERR::TARGET_NOT_FOUND, name_);
            return false;
        }
        snapshots.swap(found);
        return true;
    }

    bool TakeSnapshot(const Operation::SnapshotMeta &meta, Operation::Snapshot &snapshot) override {
        // TakePlanSnapshot works on a plan, so a temporary one is made with just the type and the
        // target; it is not stored.
        DRPlan plan;
        plan.SetTargetType(type_);
        plan.SetTargetId(name_);
        std::string taken;
        if (!TakePlanSnapshot(plan, taken)) {
            SetErr(ERR::TARGET_NOT_FOUND, name_);
            return false;
        }
        if (!writeMeta(type_, name_, taken, meta)) {
            SetErr(ERR::UNKNOWN, "metadata of " + taken);
            return false;
        }
        // Looked up in a new listing, so the snapshot returned carries the create time read from
        // storage.
        return GetSnapshot(taken, snapshot);
    }

private:
    int type_;
    std::string name_;
};

}  // namespace

// A share exists if it can be opened; a type that is neither share nor volume gives false.
bool LocalTargetExists(int targetType, const std::string &name) {
    if (targetType == DR_TARGET_SHARE) return static_cast<bool>(openShare(name));
    // Refused unless it names a mounted btrfs volume.
    return targetType == DR_TARGET_VOLUME && !name.empty() &&
           KESTVolumeSnapCheckSupport(name.c_str(), 0) == 0;
}

// Appends to snapshots and then sorts the whole vector, entries already there included, so callers
// pass an empty one. Nothing is added when it returns false.
bool ListLocalSnapshots(int targetType, const std::string &name,
                        std::vector<Operation::Snapshot> &snapshots) {
    const bool listed = targetType == DR_TARGET_SHARE    ? listShareSnapshots(name, snapshots)
                        : targetType == DR_TARGET_VOLUME ? listVolumeSnapshots(name, snapshots)
                                                         : false;
    if (listed) sortOldestFirst(snapshots);
    return listed;
}

namespace Operation {

// A plan's target id is this unit's own share or volume, the DR site's copy
// included.
ProtectedTarget *ProtectedTarget::CreateTarget(int targetType, const std::string &targetId) {
    // Null for an unsupported type as for a target that is not there. Otherwise the caller owns
    // the object and gives it back through DeleteTarget.
    if (targetType != DR_TARGET_SHARE && targetType != DR_TARGET_VOLUME) return nullptr;
    if (!LocalTargetExists(targetType, targetId)) return nullptr;
    return new StorageTarget(targetType, targetId);
}

void ProtectedTarget::DeleteTarget(ProtectedTarget *target) { delete target; }

// Relies on ListSnapshots giving the oldest first, so the last entry is the newest. A target
// without snapshots returns false like a failed listing, and snapshot is left unchanged.
bool ProtectedTarget::GetLastestSnapshot(Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all) || all.empty()) return false;
    snapshot = all.back();
    return true;
}

// The version must match exactly; when none does, snapshot keeps what it held.
bool ProtectedTarget::GetSnapshot(const std::string &version, Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all)) return false;
    for (const Snapshot &s : all) {
        if (s.GetVersion() != version) continue;
        snapshot = s;
        return true;
    }
    return false;
}

}  // namespace Operation
}  // namespace KestDR
