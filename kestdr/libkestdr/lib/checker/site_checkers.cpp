// The checker objects the DR tools run directly: a site's promote, demote,
// delete and switchover (numbered checks), the commit and undo of a failover,
// and the creation of a plan's half.
#include <ftw.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

#include "json_ext.h"
#include "kest_share.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/utils.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/node_db.h"
#include "peer_call.h"
#include "plan_checks.h"
#include "site_copy.h"

namespace KestDR {
namespace Checker {

using CheckerCmd::CheckerCommand;

bool PlanCheckerBase::Run(bool isAsync) {
    std::unique_ptr<CheckerCommand> checker(CheckerCommand::CreateChecker(CheckNumber(), plan_));
    if (!checker) return Fail(ERR::BAD_PARAMETER, "unknown check");
    const bool ok = checker->Run(isAsync);
    SetErr(checker->GetErrCode(), checker->GetErrMsg());
    response_ = checker->GetResponse();
    return ok;
}

int SitePromoteChecker::CheckNumber() const { return CheckerCmd::PROMOTE; }
int SiteDemoteChecker::CheckNumber() const { return CheckerCmd::DEMOTE; }
int SiteDeleteChecker::CheckNumber() const { return CheckerCmd::SITE_DELETE; }
int MainSiteSwitchoverChecker::CheckNumber() const { return CheckerCmd::MS_SWITCHOVER; }

namespace {

// What the step meets on this unit, for the role its row has.
bool checkStep(Check::Step step, const DRPlan &plan, DROperation &op, Json::Value &response) {
    const Check::Question question{step, 0, {}};
    return Check::RunChecker(question, plan.GetPlanId(), op, response);
}

}  // namespace

bool ReprotectChecker::Run(bool /*isAsync*/) {
    return checkStep(Check::Step::REPROTECT, plan_, *this, response_);
}

bool ReprotectGiveChecker::Run(bool /*isAsync*/) {
    return checkStep(Check::Step::REPROTECT_GIVE, plan_, *this, response_);
}

bool CommitFailoverChecker::Run(bool /*isAsync*/) {
    return checkStep(Check::Step::COMMIT_FAILOVER, plan_, *this, response_);
}

bool UndoFailoverChecker::Run(bool /*isAsync*/) {
    return checkStep(Check::Step::UNDO_FAILOVER, plan_, *this, response_);
}

namespace {

// Answers a refused creation check.
bool refuse(DROperation &op, int code, const std::string &test, const std::string &msg) {
    Json::Value why(Json::objectValue);
    why["test"] = test;
    why["msg"] = msg;
    op.SetErr(code, why);
    return false;
}

bool hasCredentialTo(const std::string &nodeId) {
    std::vector<KestDRNode::DRNode> creds;
    return KestDRNode::DRNodeDB::ListCred(nodeId, creds, KestDRNode::DRNodeDB::NODE_CRED) &&
           !creds.empty();
}

// A volume given as "volumeN" or "/volumeN".
bool volumeExists(const std::string &volume) {
    const std::string name = !volume.empty() && volume[0] == '/' ? volume.substr(1) : volume;
    struct stat st {};
    return Utils::IsNameComponent(name) && stat(("/" + name).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool shareExists(const std::string &name) {
    PKESTSHARE share = nullptr;
    if (!Utils::IsNameComponent(name) || KESTShareGet(name.c_str(), &share) != 0 || !share)
        return false;
    KESTShareFree(share);
    return true;
}

bool targetExists(int type, const std::string &name) {
    switch (type) {
        case DR_TARGET_SHARE:
            return shareExists(name);
        case DR_TARGET_VOLUME:
            return volumeExists(name);
        default:
            return Operation::Lun(name).IsExisted();
    }
}

// The plan of this unit whose own target (the protected one on a main site,
// the copy on a DR site) is that target; false when the database fails.
bool findPlanOf(int type, const std::string &name, std::string &planId) {
    std::vector<DRPlan> plans;
    PlanDB db;
    if (!db.List(plans)) return false;
    planId.clear();
    for (const DRPlan &plan : plans)
        if (plan.GetTargetType() == type && LocalTargetName(plan) == name)
            planId = plan.GetPlanId();
    return true;
}

// The tally of a walk over a share (nftw's callback takes no context).
struct UsedTally {
    std::set<std::pair<dev_t, ino_t>> linked;  // files of more than one link, counted
    long long bytes = 0;
};
thread_local UsedTally *tTally = nullptr;

int countUsed(const char *, const struct stat *st, int flag, struct FTW *) {
    if (flag == FTW_NS) return 0;
    if (!S_ISDIR(st->st_mode) && st->st_nlink > 1 &&
        !tTally->linked.insert({st->st_dev, st->st_ino}).second)
        return 0;
    tTally->bytes += static_cast<long long>(st->st_blocks) * 512;
    return 0;
}

// Bytes in use below a share's path (its own subvolume only, each file
// once); -1 when it cannot be walked.
long long shareUsedBytes(const std::string &name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name.c_str(), &share) != 0 || !share) return -1;
    const std::string path = share->szPath;
    KESTShareFree(share);
    UsedTally tally;
    tTally = &tally;
    const int walked = nftw(path.c_str(), countUsed, 32, FTW_PHYS | FTW_MOUNT);
    tTally = nullptr;
    return walked == 0 ? tally.bytes : -1;
}

// What the DR site's copy of the target must hold: a share's data, a
// volume's used space; -1 when unknown (a LUN: not served here).
long long targetUsedBytes(int type, const std::string &target) {
    if (type == DR_TARGET_SHARE) return shareUsedBytes(target);
    Utils::VolumeInfo info;
    if (type == DR_TARGET_VOLUME && Utils::GetVolumeInfo("/" + target, info))
        return static_cast<long long>(info.totalBytes - info.freeBytes);
    return -1;
}

// The free bytes of the DR site's volume, asked of that site over a
// credential to it (this unit's own volume when the DR site is this unit);
// false with the call's error on op.
bool drVolumeFreeBytes(const std::string &drSite, const std::string &volume,
                       unsigned long long &free, DROperation &op) {
    if (KestDRNode::DRNode::isLocalNodeId(drSite)) {
        Utils::VolumeInfo info;
        if (!Utils::GetVolumeInfo(volume, info))
            return op.SetErr(ERR::TARGET_NOT_FOUND, Check::NoTargetHere(DR_TARGET_VOLUME, volume)),
                   false;
        free = info.freeBytes;
        return true;
    }
    std::vector<KestDRNode::DRNode> creds;
    KestDRNode::DRNodeDB::ListCred(drSite, creds, KestDRNode::DRNodeDB::NODE_CRED);
    KestDRCore::Request request;
    request.setAPI("KEST.Core.Storage.Volume");
    request.setVersion(1);
    request.setMethod("get");
    request.addParam("volume_path", volume);
    KestDRCore::Response answer;
    if (!CallPeer(creds.empty() ? std::string() : creds.front().cred_id, request, answer, op)) {
        // A site that answers refuses only a path that is none of its volumes.
        if (op.GetErrCode() == ERR::PEER_ERROR)
            op.SetErr(ERR::TARGET_NOT_FOUND, "the DR site has no volume " + volume);
        return false;
    }
    uint64_t bytes = 0;
    if (!JsonExt::getUInt64(answer.getDataField("volume"), "size_free_byte", bytes))
        return op.SetErr(ERR::PEER_ERROR, "the DR site's volume answer has no free size"), false;
    free = bytes;
    return true;
}

std::string megabytes(unsigned long long bytes) {
    return std::to_string((bytes + 999999) / 1000000) + " MB";
}

}  // namespace

bool SiteCreateCheckerBase::Run(bool /*isAsync*/) {
    const bool asMain = ForMainSite();
    const std::string &self = asMain ? mainSite_ : drSite_;
    const std::string &other = asMain ? drSite_ : mainSite_;
    if (targetType_ != DR_TARGET_SHARE && targetType_ != DR_TARGET_VOLUME &&
        targetType_ != DR_TARGET_LUN)
        return refuse(*this, ERR::NOT_SUPPORTED, "target_type", "only LUNs, shares and volumes");
    // A volume plan's target (and copy) is a volume, given with or without
    // its "/"; a LUN plan's LUN by its id or its uuid.
    const std::string target =
        targetType_ == DR_TARGET_VOLUME && !targetName_.empty() && targetName_[0] == '/'
            ? targetName_.substr(1)
        : targetType_ == DR_TARGET_LUN && ForMainSite() ? Operation::Lun::UuidOf(targetName_)
                                                        : targetName_;
    if (!Utils::IsNameComponent(target))
        return refuse(*this, ERR::BAD_PARAMETER, "target_name", "not a target name");
    if (!KestDRNode::DRNode::isLocalNodeId(self))
        return refuse(
            *this, ERR::WRONG_ROLE, asMain ? "main_site_role" : "dr_site_role",
            "this unit is not the plan's " + std::string(asMain ? "main" : "DR") + " site");
    if (!KestDRNode::DRNode::isLocalNodeId(other) && !hasCredentialTo(other))
        return refuse(*this, ERR::PEER_UNREACHABLE, "credential", "no credential to node " + other);
    if (asMain && !targetExists(targetType_, target))
        return refuse(*this, ERR::TARGET_NOT_FOUND, "target_present",
                      Check::NoTargetHere(targetType_, target));
    if (!asMain && !volumeExists(volume_))
        return refuse(*this, ERR::TARGET_NOT_FOUND, "volume",
                      Check::NoTargetHere(DR_TARGET_VOLUME, volume_));
    // No target serves two plans; a DR site's copy is made new by its plan.
    std::string owner;
    if (!findPlanOf(targetType_, target, owner))
        return refuse(*this, ERR::DB_ERROR, "plan_row", "the plan database failed");
    if (!owner.empty())
        return refuse(*this, ERR::TARGET_PROTECTED, "plan_row",
                      "plan " + owner + " protects " + target);
    if (!asMain && targetType_ == DR_TARGET_SHARE && ShareNameTaken(target))
        return refuse(*this, ERR::BAD_PARAMETER, "target_name",
                      "a share " + target + " exists here; the plan makes its own copy");
    if (asMain && targetType_ != DR_TARGET_LUN && !roomForCopy(target)) return false;
    response_ = Json::Value(Json::objectValue);
    response_["can_do"] = true;
    return true;
}

// The DR site's volume must hold what the target holds now: a copy that
// cannot fit would fill that volume and fail.
bool SiteCreateCheckerBase::roomForCopy(const std::string &target) {
    const std::string volume = !volume_.empty() && volume_[0] == '/' ? volume_ : "/" + volume_;
    const long long used = targetUsedBytes(targetType_, target);
    if (used < 0)
        return refuse(*this, ERR::TARGET_NOT_FOUND, "target_size",
                      "the size of " + target + " cannot be read");
    unsigned long long free = 0;
    if (!drVolumeFreeBytes(drSite_, volume, free, *this)) {
        Json::Value why(Json::objectValue);
        why["test"] = "volume_space";
        why["msg"] = GetErrMsg();
        SetErr(GetErrCode(), why);
        return false;
    }
    if (static_cast<unsigned long long>(used) <= free) return true;
    return refuse(*this, ERR::NO_SPACE, "volume_space",
                  "the DR site's volume " + volume + " has " + megabytes(free) + " free; " +
                      target + " holds " + megabytes(used) + " now");
}

}  // namespace Checker
}  // namespace KestDR
