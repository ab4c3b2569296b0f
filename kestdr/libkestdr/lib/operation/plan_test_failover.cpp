// Test failover on the DR site: a writable copy of one snapshot as a share of
// its own, recorded with the plan, and its clean-up.
#include <algorithm>
#include <memory>

#include "json_ext.h"
#include "kest_btrfs.h"
#include "kest_share.h"
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdrnode/dr_node.h"
#include "kestsharereplica/utils.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "site_copy.h"
#include "site_fetch.h"

namespace KestDR {
namespace Operation {

namespace {

KestDRCore::SqliteTableHandler testTable() { return PlanTestInfoSqliteTable(); }

bool insertTestRow(const std::string &planId, const std::string &name, const Snapshot &snapshot,
                   DROperation &op) {
    KestDRCore::InsertCommand insert;
    insert.SetTable(testTable());
    insert.AddFieldValue("plan_id", planId);
    insert.AddFieldValue("target_id", name);
    insert.AddFieldValue("target_name", name);
    insert.AddFieldValue("snapshot", JsonExt::toString(snapshot.ToJson()));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (db.InsertRecord(insert)) return true;
    op.SetErr(ERR::DB_ERROR, db.GetErrMsg());
    return false;
}

bool deleteTestRow(const std::string &planId, const std::string &targetId, DROperation &op) {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (db.DeleteRecord(KestDRCore::SqliteAnd(KestDRCore::SqliteEqual("plan_id", planId),
                                              KestDRCore::SqliteEqual("target_id", targetId)),
                        testTable()))
        return true;
    op.SetErr(ERR::DB_ERROR, db.GetErrMsg());
    return false;
}

// A new share named name beside this unit's copy whose subvolume is a
// writable snapshot of the snapshot at snapPath. The share is made first (it
// refuses an existing path); its empty subvolume is then swapped for the copy.
bool makeShareFrom(const DRPlan &plan, const std::string &name, const std::string &snapPath,
                   DROperation &op) {
    PKESTSHARE local = nullptr;
    char volume[256] = {};
    const std::string localName = LocalTargetName(plan);
    const bool located = KESTShareGet(localName.c_str(), &local) == 0 && local &&
                         KESTShareVolPathGet(local, volume, sizeof volume) == 0;
    if (local) KESTShareFree(local);
    if (!located) {
        op.SetErr(ERR::TARGET_NOT_FOUND, localName);
        return false;
    }
    const std::string path = std::string(volume) + "/" + name;
    PKESTSHARE share = nullptr;
    const bool made = KESTShareDefaultGet(name.c_str(), path.c_str(), &share) == 0 && share &&
                      KESTShareCreate(share, nullptr) == 0;
    if (share) KESTShareFree(share);
    if (!made) {
        op.SetErr(ERR::BAD_PARAMETER, "the share " + name + " cannot be made");
        return false;
    }
    if (KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) == 0 &&
        KESTBtrfsSnapshotTake(snapPath.c_str(), path.c_str()) == 0)
        return true;
    KestShareReplica::Utils::deleteShare(name);
    op.SetErr(ERR::REPLICA_ERROR, "the snapshot could not be copied to " + name);
    return false;
}

}  // namespace

bool DRSiteTestFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::TEST, planId_, plan, *this)) return false;
    if (!IsShareName(targetName_)) return Fail(ERR::BAD_PARAMETER, "not a share name");
    if (ShareNameTaken(targetName_)) return Fail(ERR::BAD_PARAMETER, "the share exists");
    std::string snapPath;
    if (!LocalSnapshotPath(plan, version_, snapPath, *this)) return false;
    const bool ok = WithPlanClaimed(planId_, DR_OP_TESTFAILOVER, *this, [&] {
        if (!makeShareFrom(plan, targetName_, snapPath, *this)) return false;
        if (insertTestRow(planId_, targetName_,
                          Snapshot(version_, static_cast<uint32_t>(SnapshotCreateTime(snapPath))),
                          *this))
            return true;
        KestShareReplica::Utils::deleteShare(targetName_);
        return false;
    });
    if (!ok) return false;
    // What lists the plan's tests reads this cache: it follows at once.
    Cache::PlanLocalSiteCache(plan).UpdateIfNeed(true);
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 11,
                      {"plan", planId_, "test copy", targetName_, "of", version_});
    response_ = Json::Value(Json::objectValue);
    response_["target_name"] = targetName_;
    response_["snapshot"] = version_;
    return true;
}

// Only shares recorded as the plan's tests are ever deleted; a named target
// that is none of them refuses the whole clean-up before anything changes.
bool DRSiteCleanupTestFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    // Asked for one side (the DR site's web API), what that side's check
    // asks: its role first.
    if (role_ != 0) {
        Check::Question side;
        side.step = Check::Step::CLEAN_TEST;
        side.side = role_;
        if (!Check::RunQuestion(side, planId_, *this)) return false;
    }
    if (!Check::RunPreconditions(Check::Step::CLEAN_TEST, planId_, plan, *this)) return false;
    const std::vector<TestInfo> tests = PlanAPI::ListTestTasks(planId_);
    std::vector<std::string> chosen;
    for (const std::string &target : targets_) {
        const bool known = std::any_of(tests.begin(), tests.end(), [&](const TestInfo &t) {
            return t.GetTargetId() == target;
        });
        if (!known) return Fail(ERR::TARGET_NOT_FOUND, target);
        chosen.push_back(target);
    }
    if (targets_.empty())
        for (const TestInfo &t : tests) chosen.push_back(t.GetTargetId());
    Json::Value cleaned(Json::arrayValue);
    const bool ok = WithPlanClaimed(planId_, DR_OP_CLEANUP_TESTFAILOVER, *this, [&] {
        for (const std::string &target : chosen) {
            if (dataDeleted_ && IsShareName(target) && ShareNameTaken(target) &&
                KestShareReplica::Utils::deleteShare(target) != 0) {
                SetErr(ERR::REPLICA_ERROR, "the share " + target + " could not be deleted");
                return false;
            }
            if (!deleteTestRow(planId_, target, *this)) return false;
            cleaned.append(target);
        }
        return true;
    });
    // Also after a clean-up that stopped half-way.
    Cache::PlanLocalSiteCache(plan).UpdateIfNeed(true);
    if (!ok) return false;
    response_ = Json::Value(Json::objectValue);
    response_["targets"] = cleaned;
    return true;
}

std::vector<TestInfo> OtherSiteTestCopies(const DRPlan &plan) {
    const std::string other = plan.GetRemoteSiteId();
    if (!plan.IsValid() || other.empty() || KestDRNode::DRNode::isLocalNodeId(other)) return {};
    // Asked live: a cached answer of a half deleted since would list copies
    // that are gone.
    if (Cache::AskRemoteSite(plan).code == ERR::PEER_PLAN_GONE) return {};
    return Cache::PlanSiteCacheParser(plan.GetPlanId(), other).ListTestInfos();
}

}  // namespace Operation
}  // namespace KestDR
