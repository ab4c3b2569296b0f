/*
 * Works on this unit's share copy of a plan and on the rows kept about it. The share functions
 * open the copy through openLocalShare, whose handle frees it on every return, and put their
 * errors on the caller's operation. Before a copy is returned to a snapshot, KeepCopyStateBefore
 * compares btrfs UUIDs and transaction numbers to see whether a snapshot already holds the live
 * content, and takes one if not. The failover record lives in its own table with the plan id as
 * key, and WithPlanClaimed wraps a step in the plan's claim.
 */
#include "site_copy.h"

#include <btrfsutil.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "json_ext.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_snapshot.h"
#include "kestcore/error.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/utils.h"
#include "plan_roles.h"
#include "site_op_step.h"

namespace KestDR {

namespace {

struct ShareCloser {
    void operator()(KESTSHARE *share) const { KESTShareFree(share); }
};
using ShareHandle = std::unique_ptr<KESTSHARE, ShareCloser>;

struct HashCloser {
    void operator()(WLIBSZHASH *hash) const { WLIBCSzHashFree(hash); }
};

// The handle is filled only on success. On false, op already has the error, so callers just
// return.
bool openLocalShare(const DRPlan &plan, ShareHandle &handle, DROperation &op) {
    if (plan.GetTargetType() != DR_TARGET_SHARE)
        return op.SetErr(ERR::NOT_SUPPORTED, "snapshots of shares only"), false;
    PKESTSHARE share = nullptr;
    const std::string name = LocalTargetName(plan);
    if (KESTShareGet(name.c_str(), &share) != 0 || share == nullptr) {
        op.SetErr(ERR::TARGET_NOT_FOUND, name);
        return false;
    }
    handle.reset(share);
    return true;
}

}  // namespace

long long SnapshotCreateTime(const std::string &path) {
    // The storage layer fills (and may grow) a hash the caller made.
    WLIBSZHASH *raw = WLIBCSzHashAlloc(512);
    if (raw == nullptr) return 0;
    const bool filled = KESTSnapFillSubvolInfoWithPath(path.c_str(), &raw) == 0;
    // Ownership is taken only after the call, because the call may replace the pointer, and before
    // the result is tested, so that the hash is freed on failure as well.
    std::unique_ptr<WLIBSZHASH, HashCloser> info(raw);
    if (!filled) return 0;
    const char *otime = WLIBCSzHashGetValue(info.get(), "otime");
    // A missing value gives 0, and so does text that does not start with a number, which callers
    // can treat alike as unreadable.
    return otime ? std::strtoll(otime, nullptr, 10) : 0;
}

namespace {

KestDRCore::SqliteTableHandler failoverTable() {
    return KestDRCore::SqliteTableHandler("plan_failover", "");
}

}  // namespace

std::string LocalTargetName(const DRPlan &plan) { return plan.GetTargetId(); }

bool IsShareName(const std::string &name) {
    // A name of 255 bytes passes and one of 256 does not. The limit counts bytes, so a UTF-8 name
    // with multi-byte characters reaches it with fewer characters.
    return Utils::IsNameComponent(name) && name.size() < 256 && name[0] != '.' && name[0] != '@';
}

bool ShareNameTaken(const std::string &name) {
    PKESTSHARE share = nullptr;
    const int got = KESTShareGet(name.c_str(), &share);
    if (share) KESTShareFree(share);
    // The error code is consulted only when the lookup failed. Just the one code compared here
    // means the name is free; any other failure reports it as taken.
    return got == 0 || WLIBCErrGet() != 0x1400;
}

bool LocalSnapshotPath(const DRPlan &plan, const std::string &version, std::string &path,
                       DROperation &op) {
    ShareHandle share;
    if (!openLocalShare(plan, share, op)) return false;
    char buf[4096] = {};
    // The storage layer refuses a name that is not one path component.
    if (version.empty() ||
        KESTShareSnapGetSnapPath(share.get(), version.c_str(), buf, sizeof buf) != 1) {
        op.SetErr(ERR::SNAPSHOT_NOT_FOUND, "there is no snapshot " + version + " of " +
                                               LocalTargetName(plan) + " on this unit");
        return false;
    }
    path = buf;
    return true;
}

bool ReturnLocalCopyTo(const DRPlan &plan, const std::string &version, DROperation &op) {
    std::string path;
    // The path itself is not used here. The lookup makes a missing snapshot come back as
    // SNAPSHOT_NOT_FOUND instead of the general REPLICA_ERROR set below.
    if (!LocalSnapshotPath(plan, version, path, op)) return false;
    ShareHandle share;
    if (!openLocalShare(plan, share, op)) return false;
    if (KESTShareSnapRestoreNoReadOnlyReg(share.get(), version.c_str(), 0) == 0) return true;
    Json::Value msg(Json::objectValue);
    msg["step"] = "return to snapshot";
    msg["snapshot"] = version;
    op.SetErr(ERR::REPLICA_ERROR, msg);
    return false;
}

namespace {

using SubvolInfo = struct btrfs_util_subvolume_info;

bool subvolumeInfo(const std::string &path, SubvolInfo &info) {
    return btrfs_util_subvolume_info(path.c_str(), 0, &info) == BTRFS_UTIL_OK;
}

bool sameUuid(const uint8_t (&a)[16], const uint8_t (&b)[16]) {
    return std::memcmp(a, b, sizeof a) == 0;
}

bool snapshotInfo(const KESTSHARE &share, const std::string &version, SubvolInfo &info) {
    char path[4096] = {};
    return !version.empty() &&
           KESTShareSnapGetSnapPath(&share, version.c_str(), path, sizeof path) == 1 &&
           subvolumeInfo(path, info);
}

// Whether the live share holds just what the snapshot holds: the snapshot was
// taken of it (the share is its parent) in the transaction of the share's
// last change or later, or the share was made from the snapshot and not
// changed since. Anything else (a read that changed access times too) counts
// as a difference.
bool holdsJust(const SubvolInfo &live, const SubvolInfo &snapshot) {
    // For a snapshot made in transaction 500, a share whose last change is in generation 500 or
    // lower matches, and one at 501 has changed since.
    if (sameUuid(snapshot.parent_uuid, live.uuid)) return live.generation <= snapshot.otransid;
    // Here the share is the younger one, so its generation is compared with its own creation:
    // created in 700 and still at 700 means untouched, 701 means written to.
    if (sameUuid(live.parent_uuid, snapshot.uuid)) return live.generation <= live.otransid;
    return false;
}

std::string keptName(const std::string &what, const std::string &planId) {
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm tm;
    // The time is UTC, so names do not depend on the unit's time zone. With a four-digit year the
    // stamp takes 26 characters, which fits the buffer with its terminator.
    strftime(stamp, sizeof stamp, "GMT+00-%Y.%m.%d-%H.%M.%S", gmtime_r(&now, &tm));
    return "before-" + what + "-" + planId + "-" + stamp;
}

// The snapshot of the share that the live share was made from (it was last
// returned to it); false when none of its snapshots is that one.
bool originOf(const KESTSHARE &share, const SubvolInfo &live, std::string &version,
              SubvolInfo &info) {
    std::vector<Operation::Snapshot> snapshots;
    if (!ListLocalSnapshots(DR_TARGET_SHARE, share.szName, snapshots)) return false;
    for (const Operation::Snapshot &s : snapshots) {
        // info is overwritten for each snapshot tried, so it describes the origin only when the
        // function returns true.
        if (!snapshotInfo(share, s.GetVersion(), info) || !sameUuid(live.parent_uuid, info.uuid))
            continue;
        version = s.GetVersion();
        return true;
    }
    return false;
}

// Whether the live share holds just what one of its snapshots holds, so that
// nothing of it is lost when it returns to base: base itself, or the
// snapshot it was last returned to, still there.
bool keptAlready(const KESTSHARE &share, const SubvolInfo &live, const std::string &base) {
    SubvolInfo snapshot;
    std::string origin;
    // base is tried first since it needs a single lookup, while originOf may go through the whole
    // snapshot list. Both use the same info, which each lookup fills anew before holdsJust reads
    // it.
    return (snapshotInfo(share, base, snapshot) && holdsJust(live, snapshot)) ||
           (originOf(share, live, origin, snapshot) && holdsJust(live, snapshot));
}

// A snapshot of the share under name, or under it with "-2", "-3"... when a
// keep of the same second took it already; its name in taken.
bool takeNamed(const KESTSHARE &share, const std::string &name, std::string &taken) {
    for (int n = 1; n <= 9; ++n) {
        const std::string tried = n == 1 ? name : name + "-" + std::to_string(n);
        char path[4096] = {}, made[256] = {};
        // A name in use moves on to the next: "x", then "x-2", up to "x-9", after which the
        // function gives up. A failed create ends it at once, without trying further names.
        if (KESTShareSnapGetSnapPath(&share, tried.c_str(), path, sizeof path) == 1) continue;
        if (KESTShareSnapCreate(&share, tried.c_str(), made, sizeof made) != 0) return false;
        taken = made;
        return true;
    }
    return false;
}

}  // namespace

bool KeepCopyStateBefore(const DRPlan &plan, const std::string &what, const std::string &base,
                         std::string &taken, DROperation &op) {
    taken.clear();
    if (plan.GetTargetType() != DR_TARGET_SHARE) return true;
    ShareHandle share;
    if (!openLocalShare(plan, share, op)) return false;
    SubvolInfo live;
    if (!subvolumeInfo(share->szPath, live)) {
        op.SetErr(ERR::TARGET_NOT_FOUND, std::string("cannot read share ") + share->szName);
        return false;
    }
    // Success with taken still empty tells the caller that nothing needed keeping;
    // NameKeptSnapshot then leaves the error alone.
    if (keptAlready(*share, live, base)) return true;
    const std::string name = keptName(what, plan.GetPlanId());
    if (takeNamed(*share, name, taken)) return true;
    Json::Value msg(Json::objectValue);
    msg["step"] = "keep the copy's state before the " + what;
    msg["snapshot"] = name;
    op.SetErr(ERR::REPLICA_ERROR, msg);
    return false;
}

void NameKeptSnapshot(DROperation &op, const std::string &kept) {
    if (kept.empty()) return;
    Json::Value msg = op.GetErrMsg();
    // An error message that is a plain string or null cannot take a new member, so it is moved
    // under "cause" first. A message that is already an object keeps its members and gains
    // "kept_snapshot".
    if (!msg.isObject()) {
        Json::Value cause = msg;
        msg = Json::Value(Json::objectValue);
        msg["cause"] = cause;
    }
    msg["kept_snapshot"] = kept;
    op.SetErr(op.GetErrCode(), msg);
}

std::string CopyOrigin(const DRPlan &plan) {
    StepErr ignored;
    ShareHandle share;
    SubvolInfo live, info;
    std::string origin;
    // The order matters: the share must be open before its path is read, and originOf needs the
    // live UUIDs. Errors go to a local recorder, so a failure shows only as an empty string.
    if (!openLocalShare(plan, share, ignored) || !subvolumeInfo(share->szPath, live) ||
        !originOf(*share, live, origin, info))
        return std::string();
    return origin;
}

bool ReadFailoverRecord(const std::string &planId, FailoverRecord &record) {
    KestDRCore::SelectCommand select;
    select.SetTable(failoverTable());
    select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
    KestDRCore::SqliteValueList row;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (planId.empty() || !db.SelectRecord(select, row)) return false;
    int committed = 0;
    // A row without a readable snapshot counts as no record, because a failover record is of use
    // only with the snapshot it names.
    if (!row.GetValue("snapshot", record.snapshot)) return false;
    row.GetValue("committed", committed);
    record.committed = committed != 0;
    return true;
}

bool SaveFailoverRecord(const std::string &planId, const FailoverRecord &record, DROperation &op) {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    // Any earlier record of the plan is deleted first, so the new one replaces it instead of
    // standing beside it.
    db.DeleteRecord(KestDRCore::SqliteEqual("plan_id", planId), failoverTable());
    KestDRCore::InsertCommand insert;
    insert.SetTable(failoverTable());
    insert.AddFieldValue("plan_id", planId);
    insert.AddFieldValue("snapshot", record.snapshot);
    insert.AddFieldValue("committed", record.committed ? 1 : 0);
    if (db.InsertRecord(insert)) return true;
    op.SetErr(ERR::DB_ERROR, db.GetErrMsg());
    return false;
}

void DeleteFailoverRecord(const std::string &planId) {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    db.DeleteRecord(KestDRCore::SqliteEqual("plan_id", planId), failoverTable());
}

bool SavePlanStatus(const DRPlan &plan, int status, DROperation &op) {
    // The status is set on a copy, so the caller's plan object still shows the old one afterwards.
    DRPlan changed = plan;
    changed.SetStatus(status);
    PlanDB db;
    if (db.Update(changed)) return true;
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

bool WithPlanClaimed(const std::string &planId, DRPlanOPStatus status, DROperation &op,
                     const std::function<bool()> &step) {
    ReplicaOPInfoAccessor accessor(planId);
    // The step runs only once the claim is held; a refused claim returns with the accessor's error
    // and step is not called.
    if (!accessor.Claim(PlanOPStatus(status), getpid(), std::string())) {
        op.SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    bool ok = false;
    {
        // The inner block ends the site step before the claim is released, so its closing write to
        // the row happens while this operation still holds the plan.
        SiteOPStep siteStep(planId, status);
        ok = step();
    }
    accessor.Release(PlanOPStatus(status));
    return ok;
}

}  // namespace KestDR
