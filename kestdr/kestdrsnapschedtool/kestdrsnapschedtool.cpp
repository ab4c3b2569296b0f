// kestdrsnapschedtool: the target of a plan, the notification that a
// snapshot schedule is too dense, and the list, backup, restore and clearing
// of this unit's snapshot schedule tasks.
#include <cstdio>
#include <string>
#include <vector>

#include "kestcore/platform_banner.h"
#include "kestdr/log.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdr/types.h"
#include "kestdr/utils.h"
#include "kestdrsnapschedtool_utils.h"
#include "sched_log.h"

// Fixes the source name and the level word, so a call gives just the tag and a printf format. The
// ## before __VA_ARGS__ drops the comma when the format has no arguments, as in the "Failed to set
// id" warning.
#define TOOL_ERR(tag, fmt, ...) \
    SCHED_LOG(LOG_ERR, "kestdrsnapschedtool", tag, "ERR", fmt, ##__VA_ARGS__)
#define TOOL_WARN(tag, fmt, ...) \
    SCHED_LOG(LOG_WARNING, "kestdrsnapschedtool", tag, "WARN", fmt, ##__VA_ARGS__)

namespace {

using namespace KestDRSnapSchedUtils;

const int kEventLocalTooDense = 333447195;
const int kEventOtherTooDense = 333447189;

// The usage lines go to stderr, which keeps them out of the stdout that a script reads for a field
// or the JSON list.
void PrintUsage() {
    WLIBCCopyright();
    static const char *const lines[] = {
        "Usage: ",
        "kestsnapschedtool replication_target_type <plan_id>",
        "kestsnapschedtool replication_target_id <plan_id>",
        "kestsnapschedtool notify_task_too_dense <task_type> <target_type> <target_id>",
        "                  task_type: local|replication|systemdr",
        "kestsnapschedtool backup_sched_task",
        "kestsnapschedtool restore_sched_task",
        "kestsnapschedtool clear_sched_task",
        "kestsnapschedtool list_sched_task",
    };
    for (const char *line : lines) fprintf(stderr, "%s\n", line);
}

// The match is exact and case-sensitive: "lun" gives DR_TARGET_LUN, while "LUN" gives
// DR_TARGET_UNKNOWN.
int ToTargetType(const std::string &word) {
    if (word == "lun") return KestDR::DR_TARGET_LUN;
    if (word == "share") return KestDR::DR_TARGET_SHARE;
    if (word == "volume") return KestDR::DR_TARGET_VOLUME;
    return KestDR::DR_TARGET_UNKNOWN;
}

std::string GetTargetName(const std::string &typeWord, const std::string &targetId) {
    KestDR::Operation::ProtectedTarget *target =
        KestDR::Operation::ProtectedTarget::CreateTarget(ToTargetType(typeWord), targetId);
    // An empty name stands for "no such target"; the caller carries on with it.
    if (target == nullptr) return std::string();
    const std::string name = target->GetName();
    // The name was copied out first, because the target is gone after this call. An object from
    // CreateTarget goes back through DeleteTarget.
    KestDR::Operation::ProtectedTarget::DeleteTarget(target);
    return name;
}

int ArgFormatError() {
    fprintf(stderr, "Arg format error.\n");
    return -1;
}

// Prints what show gives of the plan named by the one argument.
template <typename Show>
int PrintPlanField(int argc, char **argv, const char *tag, Show show) {
    // argc counts the program and the command too, so 3 means exactly one plan id; a further word
    // is refused.
    if (argc != 3) return ArgFormatError();
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(argv[2]);
    // show runs only on a valid plan, so the lambdas passed in need no check of their own.
    if (!plan.IsValid()) {
        TOOL_ERR(tag, "Not a valid plan with id [%s]", argv[2]);
        return -1;
    }
    printf("%s\n", show(plan).c_str());
    return 0;
}

int NotifyTaskTooDense(int argc, char **argv) {
    const char *tag = "NotifyTaskTooDense";
    // The three words are read only when they are there.
    if (argc < 5) return ArgFormatError();
    // Words after the third are ignored, unlike in PrintPlanField, which wants an exact count.
    const std::string taskType = argv[2], targetType = argv[3], targetId = argv[4];
    const std::string name = GetTargetName(targetType, targetId);
    // Only "local" picks the first event; "replication", "systemdr" and any unknown word share the
    // second.
    const int event = taskType == "local" ? kEventLocalTooDense : kEventOtherTooDense;
    KestDR::KestDRLog::AddLog(9, 2, event, {targetType, name});

    KestDR::NotifyInfo info;
    if (!info.SetId("DRSnapshotScheduleTaskTooDenseFail")) TOOL_WARN(tag, "Failed to set id");
    // The || stops at the first failure, so the name is not added when the target type could not
    // be. Either way this is only logged, and the notification is still sent.
    if (!info.AddField("%TARGET_TYPE%", targetType) ||
        !info.AddField("%MAINSITE_TARGET_NAME%", name))
        TOOL_WARN(tag, "Failed to add field into info.");
    KestDR::Notify(info);
    return 0;
}

struct KindStep {
    bool (*run)();
    const char *failure;  // printed when run answers false; null for none
};

// Runs every step, whatever the one before answered.
int RunKinds(const std::vector<KindStep> &steps) {
    // A failure shows only as a line on stderr. The result stays 0, so the exit status does not
    // tell whether all kinds went through.
    for (const KindStep &step : steps)
        if (!step.run() && step.failure != nullptr) fprintf(stderr, "%s\n", step.failure);
    return 0;
}

// Each list function answers with an array even when it finds nothing, so the printed object has
// all three keys every time.
int ListSchedTasks() {
    Json::Value out(Json::objectValue);
    out["replication_sched_tasks"] = ListPlanSchedTask();
    out["share_sched_tasks"] = ListShareSnapSchedTask();
    out["lun_sched_tasks"] = ListLunSnapSchedTask();
    printf("%s\n", out.toStyledString().c_str());
    return 0;
}

// The result becomes the exit status of the process. On Linux only its low 8 bits survive, so a -1
// reaches the shell as 255.
int Run(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage();
        return -1;
    }
    const std::string command = argv[1];
    if (command == "replication_target_type")
        return PrintPlanField(argc, argv, "ReplicationTargetType", [](const KestDR::DRPlan &p) {
            return KestDR::Utils::ToString(
                static_cast<KestDR::DRProtectedTargetType>(p.GetTargetType()));
        });
    if (command == "replication_target_id")
        return PrintPlanField(argc, argv, "ReplicationTargetId",
                              [](const KestDR::DRPlan &p) { return p.GetTargetId(); });
    if (command == "notify_task_too_dense") return NotifyTaskTooDense(argc, argv);
    // Each kind has its own backup file, so when the share step fails, the plan and LUN files can
    // still be written.
    if (command == "backup_sched_task")
        return RunKinds({{BackupPlanSchedTask, "Backup some sched tasks of plan failed."},
                         {BackupShareSnapSchedTask, "Backup some sched tasks of share failed."},
                         {BackupLunSnapSchedTask, "Backup some sched tasks of lun failed."}});
    // A kind without a backup file counts as restored and prints nothing.
    if (command == "restore_sched_task")
        return RunKinds({{RestorePlanSchedTask, "Restore some sched tasks of plan failed."},
                         {RestoreShareSnapSchedTask, "Restore some sched tasks of share failed."},
                         {RestoreLunSnapSchedTask, "Restore some sched tasks of lun failed."}});
    // Clearing takes no backup itself, so backup_sched_task has to run first if the schedules are
    // to come back. The plan step has no failure text because DeletePlanSchedTask answers true in
    // every case.
    if (command == "clear_sched_task")
        return RunKinds({{DeletePlanSchedTask, nullptr},
                         {DeleteShareSnapSchedTask, "Delete some sched tasks of share failed"},
                         {DeleteLunSnapSchedTask, "Delete some sched tasks of lun failed"}});
    if (command == "list_sched_task") return ListSchedTasks();
    PrintUsage();
    return -1;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
