// Hard and soft checks of the unit and of shared folders, and stop-or-wait.
// Every failure inside a check answers 0 (allow): a broken DR database must
// never block the NAS.
#include <new>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kest_share.h"
#include "kestdr/utils.h"
#include "plan_lookup.h"
#include "subcommands.h"
#include "tool_common.h"

namespace KestDRTool {

namespace {

using BusyTest = bool (*)(const std::string &planId);

// Soft busy covers a sync, an import or an export; the operations that change a plan's role or
// remove it are left to IsPlanHardBusy. A caller picks one of the two as its BusyTest, so a new
// kind of operation has to be added to one of them before any check built on them notices it.
bool IsPlanSoftBusy(const std::string &planId) {
    const KestDR::PlanOPStatus s = ReadPlanOPStatus(planId);
    return s.IsSync() || s.IsImport() || s.IsExport();
}

bool IsPlanHardBusy(const std::string &planId) {
    const KestDR::PlanOPStatus s = ReadPlanOPStatus(planId);
    return s.IsFailover() || s.IsSwitchover() || s.IsReprotect() || s.IsDelete();
}

// Words the OS passes unchecked: a missing one is an argument that cannot be
// read, which allows the action.
bool hasWords(int argc, int needed, const char *tag) {
    // argc no longer counts the program name and the subcommand, so needed is the highest argv
    // index the handler reads plus one.
    if (argc >= needed) return true;
    LOG_WARN_TAG(tag, "Missing argument: %d given, %d read.", argc, needed);
    return false;
}

// Answers 1 if at least one plan of the target passes the given test. SelectPlansByTarget reports
// failure even when only one row did not convert, and then the answer is 0 without testing the
// plans that did.
int IsTargetBusy(const std::string &targetId, const std::string &typeWord, BusyTest busy) {
    std::vector<KestDR::DRPlan> plans;
    if (SelectPlansByTarget(targetId, typeWord, plans) != 0) {
        LOG_WARN_TAG("IsTargetBusy", "Plan is invalid.");
        return 0;
    }
    for (const KestDR::DRPlan &plan : plans)
        if (busy(plan.GetPlanId())) return 1;
    return 0;
}

// Gives "" when the path cannot be resolved, so in the comparison with a share name a failed
// lookup does not match any real share.
std::string GetShareNameByPath(const std::string &path) {
    char name[4095] = {};
    if (KESTShareNamePathGet(path.c_str(), name, sizeof name) != 0) {
        LOG_WARN_TAG("GetShareNameByPath", "Failed to get share name path by [%s].", path.c_str());
        return std::string();
    }
    return name;
}

// Catches a share that serves as the place an import or export reads or writes. The plan doing so
// may have another target altogether, so a lookup by target would miss it; hence the walk over
// every plan on the unit.
bool IsImportExportTargetCheck(const std::string &shareName) {
    for (const KestDR::DRPlan &plan : KestDR::PlanAPI::ListPlans()) {
        const KestDR::ReplicaOPInfo info =
            KestDR::ReplicaOPInfoAccessor(plan.GetPlanId()).GetReplicaOPInfo();
        const KestDR::PlanOPStatus status = info.GetOPStatus();
        if (!status.IsImport() && !status.IsExport()) continue;
        // The path is taken from the extra data of the running operation, which is why the status
        // is tested first: for any other operation the extra data is not read as a sync record.
        KestDR::SyncRecord record;
        if (!record.FromResponse(info.GetExtra())) {
            LOG_WARN_TAG("IsImportExportTargetCheck", "Failed to parse response from jsExtra [%s]",
                         JsonExt::toString(info.GetExtra()).c_str());
            // An unreadable record rules out this plan only; a later plan can still match the
            // share.
            continue;
        }
        if (GetShareNameByPath(record.path) == shareName) return true;
    }
    return false;
}

int anyPlan(BusyTest busy) {
    for (const std::string &id : KestDR::PlanAPI::ListPlanIds())
        if (busy(id)) return 1;
    return 0;
}

void UnloadLunSnapshots() {
    for (KestDR::Operation::Lun &lun : KestDR::Operation::Lun::List()) lun.UnloadSnapshots();
}

}  // namespace

int PoweroffSoftCheck(int, char **) { return anyPlan(IsPlanSoftBusy); }

int PoweroffHardCheck(int, char **) { return anyPlan(IsPlanHardBusy); }

// Refuses with 1 for either of two reasons: the share is the target of a plan, even an idle one,
// or an import or export is using it. The second scan reads the status of every plan, so it runs
// only when the first finds nothing.
int ShareDeleteHardCheck(int argc, char **argv) {
    if (!hasWords(argc, 2, "ShareDeleteHardCheck")) return 0;
    if (TargetHasPlan(argv[0], argv[1])) return 1;
    return IsImportExportTargetCheck(argv[0]) ? 1 : 0;
}

// The type word is the third argument here, after the old and the new name, whereas the delete
// check has it second. Only the old name is looked up.
int ShareRenameSoftCheck(int argc, char **argv) {
    if (!hasWords(argc, 3, "ShareRenameSoftCheck")) return 0;
    return IsTargetBusy(argv[0], argv[2], IsPlanSoftBusy);
}

// Milder than the delete check: a share whose plans are idle may be renamed, and only a hard-busy
// plan or a running import or export on the share refuses it.
int ShareRenameHardCheck(int argc, char **argv) {
    if (!hasWords(argc, 3, "ShareRenameHardCheck")) return 0;
    if (IsTargetBusy(argv[0], argv[2], IsPlanHardBusy) == 1) return 1;
    return IsImportExportTargetCheck(argv[0]) ? 1 : 0;
}

// The caller gives only the share name, so the type word is made from the enum value and
// TargetHasPlan can be used as in the other checks.
int ShareTransformCheck(int argc, char **argv) {
    if (!hasWords(argc, 1, "ShareTransformCheck")) return 0;
    const std::string typeWord = KestDR::Utils::ToString(KestDR::DR_TARGET_SHARE);
    return TargetHasPlan(argv[0], typeWord) ? 1 : 0;
}

// Works in two passes over one list of plans: the first asks every stoppable operation to stop,
// the second waits. Waiting inside the first loop would leave later plans running until the
// earlier ones had ended.
int StopOrWait(int argc, char **) {
    if (argc != 0) return ArgFormatError();
    const std::vector<KestDR::DRPlan> plans = KestDR::PlanAPI::ListPlans();
    for (const KestDR::DRPlan &plan : plans) {
        const std::string &id = plan.GetPlanId();
        LOG_INFO_TAG("StopOrWait", "Stop or wait plan [%s]", id.c_str());
        const KestDR::PlanOPStatus status = ReadPlanOPStatus(id);
        if (status.IsReady()) continue;
        // A busy plan that cannot be stopped is only logged here; the second pass waits for it
        // like the rest.
        if (KestDR::IsStoppable(status)) {
            LOG_INFO_TAG("StopOrWait", "Stopping plan operation then wait");
            RunOperationAndPrint(new (std::nothrow) KestDR::Operation::PlanStop(id));
        } else {
            LOG_WARN_TAG("StopOrWait", "Waiting for plan operation stopped");
        }
    }
    UnloadLunSnapshots();
    // Waits on every listed plan, including those that were ready in the first pass, and gives up
    // with 1 at the first wait that answers 1.
    for (const KestDR::DRPlan &plan : plans)
        if (WaitPlanReady(plan.GetPlanId()) == 1) return 1;
    return 0;
}

}  // namespace KestDRTool
