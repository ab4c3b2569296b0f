// kestdrtool: the operating system's hooks and checks for protected targets
// and for the unit as a whole. One subcommand per run; its result is the exit
// status.
#include <iostream>
#include <map>
#include <string>

#include "subcommands.h"

namespace KestDRTool {

namespace {

struct Subcommand {
    const char *name;
    Handler handler;
};

// A command word is matched whole against these names, and each handler reads its own arguments.
// share_move_hard_check runs the same handler as share_delete_hard_check: that handler reads the
// share name and the type word, so the two volume paths that follow them on a move have no effect
// on the answer.
const Subcommand kSubcommands[] = {
    {"help", PrintUsage},
    {"plan_delete_by_target", PlanDeleteByTarget},
    {"plan_change_target", PlanChangeTarget},
    {"test_delete_by_target", TestDeleteByTarget},
    {"test_change_target", TestChangeTarget},
    {"is_origin_target", IsOriginTarget},
    {"is_recovery_target", IsRecoveryTarget},
    {"lun_get_app_aware", LunGetAppAware},
    {"lun_set_app_aware", LunSetAppAware},
    {"lun_get_local_sched_task_id", LunGetLocalSchedTaskId},
    {"poweroff_hard_check", PoweroffHardCheck},
    {"poweroff_soft_check", PoweroffSoftCheck},
    {"share_delete_hard_check", ShareDeleteHardCheck},
    {"share_move_hard_check", ShareDeleteHardCheck},
    {"share_rename_hard_check", ShareRenameHardCheck},
    {"share_rename_soft_check", ShareRenameSoftCheck},
    {"share_transform_check", ShareTransformCheck},
    {"lun_delete_hard_check", LUNDeleteHardCheck},
    {"lun_subvol_convert_hard_check", LunSubvolConvertHardCheck},
    {"stop_or_wait", StopOrWait},
};

// map::emplace leaves an existing key alone, so if a name stood twice in kSubcommands the first
// entry would win and the second would be dropped without a message.
std::map<std::string, Handler> InitSubcommandTable() {
    std::map<std::string, Handler> table;
    for (const Subcommand &s : kSubcommands) table.emplace(s.name, s.handler);
    return table;
}

// Built on first use, so no other static object's order matters.
const std::map<std::string, Handler> &SubcommandTable() {
    static const std::map<std::string, Handler> table = InitSubcommandTable();
    return table;
}

}  // namespace

// Reads neither parameter, which is why main may pass 0 and a null pointer. It answers 0, so
// "help" ends as success; on a missing or unknown subcommand main prints the same text but returns
// 255 itself.
int PrintUsage(int, char **) {
    static const char *const kLines[] = {
        "Supported operations:",
        " plan_delete_by_target <solution_type> <target_type> <target_id>",
        " plan_change_target <solution_type> <target_type> <old_target_id> <new_target_id>",
        " test_delete_by_target <target_type> <target_id>",
        " test_change_target <target_type> <old_target_id> <new_target_id>",
        " is_origin_target <target_type> <target_id>",
        " is_recovery_target <target_type> <target_id>",
        " lun_set_app_aware <lun_uuid> <is_app_aware>",
        " lun_get_app_aware <lun_uuid>",
        " lun_get_local_sched_task_id <lun_uuid>",
        " poweroff_hard_check",
        " poweroff_soft_check",
        " share_delete_hard_check <share_name> share",
        " share_move_hard_check <share_name> share <old_volume_path> <new_volume_path>",
        " share_rename_hard_check <share_old_name> <share_new_name> share",
        " share_rename_soft_check <share_old_name> <share_new_name> share",
        " lun_delete_hard_check <lun_id> lun",
        " lun_subvol_convert_hard_check <root_path>",
        " stop_or_wait",
    };
    for (const char *line : kLines) std::cout << line << std::endl;
    return 0;
}

}  // namespace KestDRTool

int main(int argc, char **argv) {
    using namespace KestDRTool;
    // Must come before the lookup: without a subcommand argv[1] is the null pointer that ends
    // argv, and building the std::string key from it would be undefined.
    if (argc < 2) {
        std::cerr << "No subcommand provided." << std::endl;
        PrintUsage(0, nullptr);
        return 255;
    }
    const auto found = SubcommandTable().find(argv[1]);
    if (found == SubcommandTable().end()) {
        std::cerr << "Subcommand not found." << std::endl;
        PrintUsage(0, nullptr);
        return 255;
    }
    // Handlers see only the words after the subcommand. For "share_delete_hard_check docs share"
    // argc is 4, so the handler gets argc 2 with "docs" in argv[0] and "share" in argv[1]. The
    // result is then cut to an exit status: 1 stays 1, -1 becomes 255, and 256, whose low byte is
    // 0, becomes 255 as well.
    const int result = found->second(argc - 2, argv + 2);
    // A failure whose low byte is 0 must not reach a shell as success.
    return result != 0 && (result & 0xFF) == 0 ? 255 : result & 0xFF;
}
