// Test driver: what the DR tools do in process with the library, run inside
// a unit. "add-pending PLAN SNAPSHOT" adds a share snapshot of the plan's
// target to its pending list; "list-pending PLAN" prints the list as JSON;
// "clear-all TYPE" clears the snapshots DR plans took of targets of a type;
// "lock SHARE SNAPSHOT" locks a share snapshot as some other owner would;
// "demote PLAN" makes this unit's copy read-only as a switchover cut off after
// that step leaves it; "repair PLAN" repairs the plan's state on this unit;
// "set-status PLAN N" stores the plan's status as an operation would;
// "retention-lock PLAN" runs the retention lock update and exits with its
// code; "retention-report PLAN" prints the retention lock report;
// "retention-back PLAN SHARE FROM TO" moves the plan's retention lock on the
// share from snapshot FROM back to TO, as a move after a sync that failed
// leaves it;
// "can-create ms|ds MAIN DR VOLUME NAME TYPE" runs the creation checker of
// that site and prints its outcome as JSON {"success", "error"};
// "update-sites PLAN" refreshes the plan's caches as a refresh of many plans
// does (exit 1 when not all of them could be);
// "hold PLAN [OP]" claims the plan for a sync (or the operation of that
// status number) and waits to be killed;
// "switchover-killed PLAN POINT" runs a main site's switchover steps and is
// killed (SIGKILL) after the step named: "claim" (during the last sync),
// "demote" (this copy read-only) or "promote" (the DR site took over);
// "failover-killed PLAN POINT VERSION" runs a DR site's failover steps and is
// killed after "status" (marked failed over) or "restored" (the copy returned
// to the version, not yet writable);
// "forge-row PLAN TARGET REPLICA" stores beside the plan's row a copy of it
// under a new plan id that names another target of this unit and replica, as
// no operation would, and prints the new id;
// "rename-share NAME NEWNAME" renames a share through the storage layer
// alone, none of the system's hooks running;
// "sync-data PLAN" runs a sync worker's part (a new snapshot, then the
// sends) past its checks, as a sync that passed them just before the DR site
// failed over goes on, prints its result and exits with its code.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "json_ext.h"
#include "kest_share.h"
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/op_status.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdr/reporter.h"
#include "kestdr/retention.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "kestdrcore/uuid.h"
#include "peer_call.h"
#include "plan_data_sync.h"
#include "plan_roles.h"
#include "site_copy.h"

namespace {

bool claim(const std::string &planId, int status) {
    return KestDR::ReplicaOPInfoAccessor(planId).Claim(KestDR::PlanOPStatus(status), getpid(), "");
}

// The switchover's own steps, in its order, up to the point named.
int switchoverKilledAfter(const std::string &planId, const std::string &point) {
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(planId);
    KestDR::StepErr step;
    if (!claim(planId, KestDR::DR_OP_SWITCHOVER)) return 1;
    if (point != "claim") {
        if (!KestDR::DemoteLocalCopy(plan, step)) return 1;
        KestDRCore::Response answer;
        if (point == "promote" &&
            !KestDR::CallPeer(
                plan.GetCredInfo().GetSrcCredId(),
                KestDR::Operation::WebAPI::DRSiteSwitchoverAPI(
                    planId, KestDR::DR_OP_SWITCHOVER, Json::Value(), KestDR::AsyncSchedulePolicy()),
                answer, step))
            return 1;
    }
    std::fflush(nullptr);
    kill(getpid(), SIGKILL);
    return 1;
}

int failoverKilledAfter(const std::string &planId, const std::string &point,
                        const std::string &version) {
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(planId);
    KestDR::StepErr step;
    KestDR::FailoverRecord record;
    record.snapshot = version;
    if (!claim(planId, KestDR::DR_OP_FAILOVER) ||
        !KestDR::SaveFailoverRecord(planId, record, step) ||
        !KestDR::SavePlanStatus(plan, KestDR::DR_PLAN_STATUS_FAILOVERED, step))
        return 1;
    if (point == "restored" && !KestDR::ReturnLocalCopyTo(plan, version, step)) return 1;
    std::fflush(nullptr);
    kill(getpid(), SIGKILL);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "add-pending") {
        // Creation time: any non-zero value marks the snapshot as found.
        const bool ok =
            KestDR::PendingSnapReporter(argv[2]).Add(KestDR::Operation::Snapshot(argv[3], 1));
        return ok ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "list-pending") {
        std::vector<KestDR::Operation::Snapshot> list;
        if (!KestDR::PendingSnapReporter(argv[2]).List(list)) return 1;
        Json::Value out(Json::arrayValue);
        for (const auto &s : list) out.append(s.GetVersion());
        std::printf("%s\n", JsonExt::toString(out).c_str());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "clear-all") {
        using Manager = KestDR::Operation::Replication::ProtectedTargetManager;
        Manager *manager = Manager::Create(std::atoi(argv[2]));
        const bool ok = manager != nullptr && manager->ClearAllSnapshots();
        delete manager;
        return ok ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "lock") {
        PKESTSHARE share = nullptr;
        if (KESTShareGet(argv[2], &share) != 0) return 1;
        const int ret = KESTShareSnapSysLockIncrement(share, argv[3], "test-owner");
        KESTShareFree(share);
        return ret < 0 ? 1 : 0;
    }
    if (argc == 3 && std::string(argv[1]) == "demote") {
        // The switchover's own step, which site demote's checks would refuse
        // while the DR site's copy is read-only.
        KestDR::StepErr err;
        return KestDR::DemoteLocalCopy(KestDR::PlanAPI::GetPlan(argv[2]), err) ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "set-status") {
        KestDR::PlanDB db;
        KestDR::DRPlan plan;
        if (!db.Get(argv[2], plan)) return 1;
        plan.SetStatus(std::atoi(argv[3]));
        return db.Update(plan) ? 0 : 1;
    }
    if (argc == 8 && std::string(argv[1]) == "can-create") {
        std::unique_ptr<KestDR::DROperation> checker;
        const int type = std::atoi(argv[7]);
        if (std::string(argv[2]) == "ms")
            checker.reset(new KestDR::Checker::MainSiteCreateChecker(argv[3], argv[4], argv[5],
                                                                     argv[6], type, ""));
        else
            checker.reset(new KestDR::Checker::DRSiteCreateChecker(argv[3], argv[4], argv[5],
                                                                   argv[6], type, ""));
        Json::Value out(Json::objectValue);
        out["success"] = checker->Run(false);
        if (!out["success"].asBool()) out["error"] = checker->GetErr();
        std::printf("%s\n", JsonExt::toString(out).c_str());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "update-sites")
        return KestDR::Cache::UpdatePlanSitesIfNeed({KestDR::PlanAPI::GetPlan(argv[2])}, true) ? 0
                                                                                               : 1;
    if (argc == 3 && std::string(argv[1]) == "retention-lock")
        return KestDR::UpdateRetentionLockToTarget(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "retention-back") {
        PKESTSHARE share = nullptr;
        if (KESTShareGet(argv[3], &share) != 0) return 1;
        const std::string owner = KestDR::RetentionLockOwner(argv[2]);
        const bool ok = KESTShareSnapSysLockIncrement(share, argv[5], owner.c_str()) >= 0 &&
                        KESTShareSnapSysLockRemove(share, argv[4], owner.c_str()) >= 0;
        KESTShareFree(share);
        return ok ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "retention-report") {
        KestDR::RetentionLockReport report;
        if (!KestDR::RetentionLockReporter(argv[2]).ReadReport(report)) return 1;
        std::printf("%s\n", JsonExt::toString(report.ToJson()).c_str());
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "hold") {
        if (!claim(argv[2], argc == 4 ? std::atoi(argv[3]) : KestDR::DR_OP_SYNC)) return 1;
        std::printf("held\n");
        std::fflush(nullptr);
        for (;;) pause();
    }
    if (argc == 4 && std::string(argv[1]) == "switchover-killed")
        return switchoverKilledAfter(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "failover-killed")
        return failoverKilledAfter(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::string(argv[1]) == "forge-row") {
        KestDR::PlanDB db;
        KestDR::DRPlan plan;
        if (!db.Get(argv[2], plan)) return 1;
        plan.SetPlanId(KestDRCore::GenerateUUID());
        plan.SetTargetId(argv[3]);
        plan.SetReplicaId(argv[4]);
        if (!db.Insert(plan)) return 1;
        std::printf("%s\n", plan.GetPlanId().c_str());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "sync-data") {
        const KestDR::DataSyncParam param(
            true, false, true, false,
            KestDR::Operation::SnapshotMeta("sync-data", false, false, ""));
        Json::Value result;
        const int ret = KestDR::SyncAndReport(KestDR::PlanAPI::GetPlan(argv[2]), param, "", result);
        std::printf("%s\n", JsonExt::toString(result).c_str());
        return ret;
    }
    if (argc == 4 && std::string(argv[1]) == "rename-share")
        return KESTShareRename(argv[2], argv[3]) == 0 ? 0 : 1;
    if (argc == 3 && std::string(argv[1]) == "repair")
        return KestDR::Operation::SiteRepair(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: plan_driver add-pending PLAN SNAPSHOT | list-pending PLAN\n");
    return 2;
}
