// The "site" group: this unit's site of DR plans (promote, demote, delete,
// edit, list, check, repair) and the reset of the whole DR configuration.
#include <unistd.h>

#include <iostream>
#include <new>

#include "commands.h"
#include "kestcore/proc.h"
#include "tool_log.h"

namespace KestDRTool {

namespace {

using SiteAPI = KestDR::Operation::WebAPI;

// ForceDeleteAllPlans runs this script with the word "start" once the plan database has been
// removed.
const char kPackageScript[] = "/var/packages/Tidewell/target/sbin/kestdr_replica.sh";

// The checks and operations of one plan, run in process.
KestDR::DROperation *SiteOperation(const std::string &action, const KestDR::DRPlan &plan) {
    if (action == "can_promote")
        return new (std::nothrow) KestDR::Checker::SitePromoteChecker(plan);
    if (action == "can_demote") return new (std::nothrow) KestDR::Checker::SiteDemoteChecker(plan);
    if (action == "promote") return new (std::nothrow) KestDR::Operation::SitePromote(plan);
    if (action == "demote") return new (std::nothrow) KestDR::Operation::SiteDemote(plan);
    // can_delete ends here, and so would any other name, which is why SiteCommand asks
    // IsSiteOperation first. A name added there needs its own branch above, or it would run the
    // delete checker.
    return new (std::nothrow) KestDR::Checker::SiteDeleteChecker(plan);
}

bool IsSiteOperation(const std::string &action) {
    return action == "can_promote" || action == "can_demote" || action == "promote" ||
           action == "demote" || action == "can_delete";
}

// One word repairs that plan and prints the outcome. With no word or several, the overload without
// a plan id runs and nothing is printed here. The result is 0 in both cases, a failed repair
// included.
int SiteRepair(const Words &words) {
    if (words.count() != 1) {
        KestDR::Operation::SiteRepair();
        return 0;
    }
    const bool ok = KestDR::Operation::SiteRepair(words[1]);
    std::cout << "Repair plan [" << words[1] << "]: " << (ok ? "success" : "failed") << std::endl;
    return 0;
}

int SiteDelete(const Words &words) {
    if (words.count() != 2) return -1;
    // Tested before the comparison below, which reads every word but "true" as false: "maybe"
    // would otherwise be sent as false.
    if (!ParseBool(words[2])) {
        std::cout << "not bool" << std::endl;
        return -1;
    }
    return SendRequest(SiteAPI::SiteDeleteAPI(words[1], words[2] == "true", true));
}

int SiteEdit(const Words &words) {
    if (words.count() != 3) return -1;
    // A word that is no number is not refused here; ToInt32 makes it 0 and the request goes out
    // with that.
    const KestDR::ReplicaConn conn(words[2], ToInt32(words[3]));
    return SendRequest(SiteAPI::SiteEditAPI(words[1], conn));
}

int SiteCheckReplicaConn(const Words &words) {
    if (words.count() != 4) return -1;
    const KestDR::ReplicaConn conn(words[3], ToInt32(words[4]));
    // An unknown type word is not refused here either: it goes into the request as
    // DR_TARGET_UNKNOWN.
    return SendRequest(
        KestDR::Checker::WebAPI::SiteCheckReplicaConnAPI(ToTargetType(words[1]), words[2], conn));
}

// Removes the plan database with the files SQLite keeps beside it: a stale
// journal left beside a database made anew would be replayed into it.
void RemovePlanDatabase() {
    // Declared outside the block so that the path outlives the database handle.
    std::string path;
    {
        KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
        path = db.GetPath();
    }  // closed here, before its files go
    // With an empty path the loop below would unlink names such as "-journal" in the current
    // directory.
    if (path.empty()) return;
    // The empty suffix stands for the database file itself. The results are not looked at, since a
    // side file may well be absent.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

}  // namespace

// A plan that cannot be deleted is logged and the loop goes on. The database must go after the
// loop, because the plans are listed before it and deleted one by one. The result is 0 even when
// some deletions failed; the log holds the outcome of each.
int ForceDeleteAllPlans(bool dataDeleted, bool remoteDeleted) {
    const char *const data = dataDeleted ? "true" : "false";
    const char *const remote = remoteDeleted ? "true" : "false";
    for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
        KestDR::Operation::PlanForceDelete op(plan.GetPlanId(), dataDeleted, remoteDeleted);
        if (op.Run(false))
            KESTDR_WARN("ForceDeleteAllPlans",
                        "Forced delete plan [%s] /data_deleted: %s /remote_deleted: %s",
                        plan.GetPlanId().c_str(), data, remote);
        else
            KESTDR_WARN("ForceDeleteAllPlans", "Failed to forced delete plan[%s]",
                        plan.GetPlanId().c_str());
    }
    RemovePlanDatabase();
    WLIBCExec(kPackageScript, "start", nullptr, nullptr, nullptr);
    return 0;
}

// The return value tells whether the action belongs to this group, and the exit status travels in
// result. A known action with too few words returns true with -1; an unknown one returns false and
// leaves result untouched, so look at the return value first.
bool SiteCommand(const std::string &action, const Words &words, int &result) {
    if (IsSiteOperation(action)) {
        if (words.count() < 1) {
            result = -1;
            return true;
        }
        result = RunOperation(SiteOperation(action, KestDR::PlanAPI::GetPlan(words[1])));
    } else if (action == "repair") {
        result = SiteRepair(words);
    } else if (action == "list") {
        result = SendRequest(SiteAPI::SiteListAPI(
            KestDR::PlanAPI::ListPlanIds(), {"sync_policy", "testfailover_info", "has_snap"}));
    } else if (action == "info") {
        result = SendRequest(SiteAPI::SiteInfoAPI());
    } else if (action == "delete") {
        result = SiteDelete(words);
    } else if (action == "edit") {
        result = SiteEdit(words);
    } else if (action == "check_replica_conn") {
        result = SiteCheckReplicaConn(words);
    } else if (action == "reset") {
        // The optional word decides about the data; remote deletion has no word in this command
        // and stays false.
        result = ForceDeleteAllPlans(words.flag(1), false);
    } else {
        return false;
    }
    return true;
}

}  // namespace KestDRTool
