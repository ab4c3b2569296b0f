// The checker objects the DR tools run directly: a site's promote, demote,
// delete and switchover (numbered checks), the commit and undo of a failover,
// and the creation of a plan's half.
#include <sys/stat.h>

#include <memory>

#include "kest_share.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/utils.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/node_db.h"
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

bool CommitFailoverChecker::Run(bool /*isAsync*/) {
    using namespace Check;
    return RunChecker({PLAN_ROW, DR_ROLE, OP_READY, FAILED_OVER}, plan_, *this, response_);
}

bool UndoFailoverChecker::Run(bool /*isAsync*/) {
    using namespace Check;
    return RunChecker({PLAN_ROW, DR_ROLE, OP_READY, FAILED_OVER, REPLICA_RECORD}, plan_, *this,
                      response_);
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

}  // namespace

bool SiteCreateCheckerBase::Run(bool /*isAsync*/) {
    const bool asMain = ForMainSite();
    const std::string &self = asMain ? mainSite_ : drSite_;
    const std::string &other = asMain ? drSite_ : mainSite_;
    if (targetType_ != DR_TARGET_SHARE && targetType_ != DR_TARGET_VOLUME &&
        targetType_ != DR_TARGET_LUN)
        return refuse(*this, ERR::NOT_SUPPORTED, "target_type", "only LUNs, shares and volumes");
    // A volume plan's target (and copy) is a volume, given with or without its "/".
    const std::string target =
        targetType_ == DR_TARGET_VOLUME && !targetName_.empty() && targetName_[0] == '/'
            ? targetName_.substr(1)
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
        return refuse(*this, ERR::TARGET_NOT_FOUND, "target_present", "missing target " + target);
    if (!asMain && !volumeExists(volume_))
        return refuse(*this, ERR::TARGET_NOT_FOUND, "volume", "missing volume " + volume_);
    // No target serves two plans; a DR site's copy is made new by its plan.
    std::string owner;
    if (!findPlanOf(targetType_, target, owner))
        return refuse(*this, ERR::DB_ERROR, "plan_row", "the plan database failed");
    if (!owner.empty())
        return refuse(*this, ERR::PLAN_BUSY, "plan_row", "plan " + owner + " protects " + target);
    if (!asMain && targetType_ == DR_TARGET_SHARE && ShareNameTaken(target))
        return refuse(*this, ERR::BAD_PARAMETER, "target_name",
                      "a share " + target + " exists here; the plan makes its own copy");
    response_ = Json::Value(Json::objectValue);
    response_["can_do"] = true;
    return true;
}

}  // namespace Checker
}  // namespace KestDR
