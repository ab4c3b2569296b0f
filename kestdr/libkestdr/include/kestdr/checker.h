// Checkers: operations that answer whether another operation may run now.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/cache.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"

namespace KestDR {
namespace Checker {

// A checker of one plan: runs its numbered check (CheckerCmd::SiteChkCmd)
// and answers as it does.
class PlanCheckerBase : public DROperation {
public:
    explicit PlanCheckerBase(const DRPlan &plan) : plan_(plan) {}
    bool Run(bool isAsync) override;

protected:
    virtual int CheckNumber() const { return 0; }
    DRPlan plan_;
};

// This unit's copy may be made writable (DR site, idle, replica record).
class SitePromoteChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;

protected:
    int CheckNumber() const override;
};
// This unit's copy may be made read-only (main site, idle, replica record).
class SiteDemoteChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;

protected:
    int CheckNumber() const override;
};
// This unit's half of the plan may be deleted (idle).
class SiteDeleteChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;

protected:
    int CheckNumber() const override;
};
class MainSiteSwitchoverChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;

protected:
    int CheckNumber() const override;
};

// A reprotect of the plan run on the plan's site on node nodeId would go
// now: this unit (also for an empty node id) answers what its own reprotect
// meets (refused, naming the site that reprotects, where that is the other
// site), the plan's other site is asked over the plan's credential and
// answers for itself. Any other node is refused (BAD_PARAMETER).
class SiteReprotectChecker : public DROperation {
public:
    SiteReprotectChecker(const DRPlan &plan, const std::string &nodeId)
        : plan_(plan), nodeId_(nodeId) {}
    bool Run(bool isAsync) override;

private:
    DRPlan plan_;
    std::string nodeId_;
};

// What a reprotect run here meets (plan reprotect, ms reprotect): refused,
// naming the site that reprotects, unless this unit is the DR site that
// failed over.
class ReprotectChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;
    bool Run(bool isAsync) override;
};
// What the old main site's half of a reprotect meets here (ds reprotect,
// asked by the site that failed over).
class ReprotectGiveChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;
    bool Run(bool isAsync) override;
};

// A failover of the plan may be committed here: what the commit meets (this
// unit is the DR site, the plan idle and failed over, its failover not
// committed yet).
class CommitFailoverChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;
    bool Run(bool isAsync) override;
};
// A failover may be undone here: what the undo meets (as a commit, and the
// replica record that takes the copy back is still there).
class UndoFailoverChecker : public PlanCheckerBase {
public:
    using PlanCheckerBase::PlanCheckerBase;
    bool Run(bool isAsync) override;
};

// Whether a plan could be created between two nodes for a target (a share
// name or a volume; LUNs are not supported here): this unit is the site it
// would be, the other site has a credential here, the main site's target
// exists and no plan protects it yet, the DR site's volume exists and (asked
// by the main site) has room for the target's current size.
class SiteCreateCheckerBase : public DROperation {
public:
    SiteCreateCheckerBase(const std::string &mainSite, const std::string &drSite,
                          const std::string &volume, const std::string &targetName, int targetType,
                          const std::string &extra)
        : mainSite_(mainSite),
          drSite_(drSite),
          volume_(volume),
          targetName_(targetName),
          targetType_(targetType),
          extra_(extra) {}
    bool Run(bool isAsync) override;

protected:
    // Whether this is the main site's check (else the DR site's).
    virtual bool ForMainSite() const = 0;
    // Whether the DR site's volume can hold the target's copy; false with
    // the refusal set.
    bool roomForCopy(const std::string &target);
    std::string mainSite_, drSite_, volume_, targetName_;
    int targetType_;
    std::string extra_;
};
class MainSiteCreateChecker : public SiteCreateCheckerBase {
public:
    using SiteCreateCheckerBase::SiteCreateCheckerBase;

protected:
    bool ForMainSite() const override { return true; }
};
class DRSiteCreateChecker : public SiteCreateCheckerBase {
public:
    using SiteCreateCheckerBase::SiteCreateCheckerBase;

protected:
    bool ForMainSite() const override { return false; }
};

}  // namespace Checker

namespace CheckerCmd {

enum SiteChkCmd {
    PKG_STATUS = 1,
    PLAN_EXISTED = 2,
    OP_NOT_RUNNING = 3,
    DEMOTE = 4,
    PROMOTE = 5,
    MAIN_SITE_ROLE = 7,
    DR_SITE_ROLE = 8,
    REPLICA_EXISTED = 9,
    TARGET_STATUS = 10,
    HEALTHY = 11,
    CONN_STATUS = 12,
    STATUS_NOT_FAILOVER = 13,
    STATUS_NOT_EXIMPORT = 14,
    TARGET_SNAPSHOT_EXISTED = 15,
    TEST_EXISTED = 16,
    SITE_DELETE = 17,
    MS_EDIT = 18,
    DS_EDIT = 19,
    MS_EXPORT = 20,
    DS_EXPORT = 21,
    DS_IMPORT = 22,
    MS_SYNC = 23,
    DS_SYNC = 24,
    MS_SWITCHOVER = 25,
    DS_SWITCHOVER = 26,
    MS_FAILOVER = 27,
    DS_FAILOVER = 28,
    MS_TEST_FAILOVER = 29,
    DS_TEST_FAILOVER = 30,
    MS_CLEANUP_TEST_FAILOVER = 31,
    DS_CLEANUP_TEST_FAILOVER = 32,
    MS_REPROTECT = 33,
    DS_REPROTECT = 34
};

class CheckerCommand : public DROperation {
public:
    // Null for a number with no plan checker.
    static CheckerCommand *CreateChecker(int number, const DRPlan &plan);
    void SetPlan(const DRPlan &plan) { plan_ = plan; }
    // Answers from this unit's cached site answer (the parser's) and the
    // plan's connection cache; the plan row and its operation state are
    // still read live.
    void EnableCacheUsed(const Cache::PlanSiteCacheParser &parser);
    bool Run(bool isAsync) override;

protected:
    explicit CheckerCommand(int number) : number_(number) {}
    int number_;
    DRPlan plan_;
    bool cacheUsed_ = false;
    Json::Value siteCache_;
};

// A checker that runs on a node of the caller's choice.
class DispatchableCheckerCommand : public CheckerCommand {
public:
    static DispatchableCheckerCommand *CreateChecker(int number);
    void SetNodeId(const std::string &nodeId) { nodeId_ = nodeId; }
    bool Run(bool isAsync) override;

private:
    using CheckerCommand::CheckerCommand;
    std::string nodeId_;
};

class PlanChecker : public DROperation {
public:
    // Null for an unknown name ("can_sync", "can_edit", ...).
    static PlanChecker *Create(const std::string &name, const DRPlan &plan);
    // Every name Create knows.
    static std::vector<std::string> Names();
    void SetCacheUsed(bool used) { cacheUsed_ = used; }
    bool Run(bool isAsync) override;

private:
    PlanChecker(const std::string &name, const DRPlan &plan) : name_(name), plan_(plan) {}
    std::string name_;
    DRPlan plan_;
    bool cacheUsed_ = false;
};

}  // namespace CheckerCmd
}  // namespace KestDR
