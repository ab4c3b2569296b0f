// The usage text: the platform's banner, then the help of the plan, main-site
// and DR-site groups, the site lines and the tool lines.
#include <iostream>

#include "commands.h"
#include "kestcore/platform_banner.h"

namespace KestDRTool {

namespace {

// The pointers are only read during the call, so callers can pass a braced list of literals
// directly. An empty string prints as a blank line, which is how one group of the help is set
// apart from the next.
void printLines(std::initializer_list<const char *> lines) {
    // std::endl flushes after each line, so none of this text is still waiting in the buffer of
    // cout when the function returns.
    for (const char *line : lines) std::cout << line << std::endl;
}

// Shared by the create lines of the main-site and DR-site groups, so a change here shows in both.
// The leading spaces are part of the output. The plan group spells out its own note, because there
// the text goes on with is_data_sync.
const char kSolutionNote[] = "           (solution_type: kestdr/srm, target_type: lun/share)";
// Printed twice in the plan group, under delete and under force_delete. As a char array it
// converts to const char *, so it can stand between the literals of the list.
const char kDeleteNote[] =
    "             (is_data_deleted: true/false(default), is_remote_delete: true(default)/false)";

}  // namespace

// Prints no blank line first, unlike the other two groups, because in the full usage it comes
// straight after the banner. The result is 0 in every case, as the state of the stream is not
// looked at.
int PrintPlanHelp() {
    // Neighbouring literals without a comma join into one entry. The create line takes two source
    // rows but prints as one line, and the space before the closing quote keeps its words apart. A
    // comma dropped between two entries would still compile and would glue two help lines
    // together.
    printLines({
        "Plan Operations:",
        " plan list [target_type] [role]",
        "             (target_type: lun/share/all role: mainsite/drsite)",
        " plan listw (List Plan by webapi)",
        " plan get[g] <plan_id>",
        " plan get_by_webapi[gw] <plan_id>",
        " plan get_by_name[gn] <lun|share> <lun_name|share_name>",
        " plan info <plan_id>",
        " plan create <solution_type> <target_type> <lun_id|share_name> <dst_node_id> "
        "<dst_volume> <src_cred_id> <dst_cred_id>",
        "             (solution_type: kestdr/srm, target_type: lun/share is_data_sync: "
        "true/false)",
        " plan delete <plan_id> [is_data_deleted] [is_remote_deleted]",
        kDeleteNote,
        " plan force_delete <plan_id> [is_data_deleted] [is_remote_deleted]",
        kDeleteNote,
        " plan sync <plan_id> [sync_description] [is_locked] [is_send_encrypted] [is_app_aware]",
        "             (is_locked: true/false, is_send_encrypted: true/false, is_app_aware: "
        "true/false)",
        " plan export <plan_id> <output_path>",
        " plan import <plan_id> <input_path>",
        " plan stop <plan_id>",
        " plan schedsync <plan_id>",
        " plan so <plan_id>",
        " plan failover <plan_id> [forced]",
        "               (forced: true/false(default))",
        " plan commit_failover <plan_id>",
        " plan undo_failover <plan_id>",
        " plan reprotect <plan_id> <new_main_site>",
        " plan can_do <plan_id>",
        " plan can_edit <plan_id>",
        " plan can_export <plan_id>",
        " plan can_import <plan_id>",
        " plan can_sync <plan_id>",
        " plan can_so <plan_id>",
        " plan can_failover <plan_id>",
        " plan can_commit_failover <plan_id>",
        " plan can_undo_failover <plan_id>",
        " plan can_delete <plan_id>",
        " plan can_reprotect <plan_id>",
        " plan list_snapshot <plan_id>",
        " plan list_test <plan_id>",
        " plan test <plan_id> <snapshot_version> <new_target_name>",
        " plan clean_test <plan_id> [is_data_deleted] [deleted_test_target_id]",
        " plan can_test <plan_id>",
        " plan can_clean_test <plan_id>",
        " plan sync_info <plan_id>",
        " plan edit <plan_id> <repeated_min> <is_send_encrypted>",
        " plan refresh <plan_id>",
        " plan conn_status <plan_id>",
        " plan add_pending_snap_by_name <plan_id> <snapshot_name>",
        "     Add a snapshot <snapshot_name> to replication plan <plan_id> and its pending list.",
        " plan add_pending_snap_by_time <plan_id> <snapshot_create_epoch_time_in_sec>",
        "     Add snapshot by giving a create epoch time to replication plan <plan_id> and its "
        "pending list.",
        " plan send_pending_snaps <plan_id> <is_schedule>",
        "     Send all snapshots in <plan_id>'s pending list.",
        " plan list_pending_snaps <plan_id>",
        "     List all snapshots in <plan_id>'s pendinglist.",
        " plan reset",
        " plan get_poll_task <task_id>",
        " plan get_op_profile "
        "<create|delete|sync|switchover|failover|reprotect|testfailover|cleanup_testfailover>",
        " plan help",
    });
    return 0;
}

// The first entry is empty, so a blank line comes before the heading even when this group is
// printed alone.
int PrintMainSiteHelp() {
    // The ms create entry is two joined literals followed by a comma, and only then the shared
    // note. Without that comma the list would not compile, since a literal does not join with a
    // named array.
    printLines({
        "",
        "MainSite Operations:",
        " ms create <solution_type> <target_type> <dr_site> <lun_id|share_name> <dst_volume> "
        "<dst_lun_name|dst_share_name> <src_cred_id> <dst_cred_id>",
        kSolutionNote,
        " ms sync <plan_id> <is_data_sync> <is_conf_sync>",
        "         (is_data_sync: true/false, is_conf_sync:true/false)",
        " ms so <plan_id>",
        " ms reprotect <plan_id>",
        " ms can_create <target_type> <main_site> <dr_site> <dst_volume> <lun_id|share_name>",
        " ms can_edit <plan_id>",
        " ms can_so <plan_id>",
        " ms can_sync <plan_id>",
        " ms can_failover <plan_id>",
        " ms can_reprotect <plan_id>",
        " ms edit <plan_id> <repeated_min> <is_send_encrypted>",
        " ms unsync_size <plan_id>",
        " ms help",
    });
    return 0;
}

// Follows the pattern of the main-site group: a blank line, the heading, the commands, and 0 as
// the result.
int PrintDRSiteHelp() {
    // The ds create and ds can_create entries are each split over two rows. The first half ends in
    // a space, which must stay when the text is rewrapped.
    printLines({
        "",
        "DRSite Operations:",
        " ds create <solution_type> <target_type> <main_site> <replication_id> "
        "<dst_lun_id|dst_share_name>",
        kSolutionNote,
        " ds so <plan_id>",
        " ds failover <plan_id>",
        " ds reprotect <plan_id>",
        " ds test <plan_id> <snapshot_version> <test_target_name>",
        " ds clean_test <plan_id> [is_data_deleted] [deleted_test_target_name]",
        " ds list_test <plan_id>",
        " ds can_create <target_type> <main_site> <dr_site> <volume> "
        "<dst_lun_name|dst_share_name>",
        " ds can_edit <plan_id>",
        " ds can_export <plan_id>",
        " ds can_import <plan_id>",
        " ds can_so <plan_id>",
        " ds can_sync <plan_id>",
        " ds can_failover <plan_id>",
        " ds edit <plan_id> <hourly> <daily> <weekly> <monthly> <yearly>",
        " ds create_target_name <target_name> <target_type>",
        " ds help",
    });
    return 0;
}

// Returns nothing, so a caller that shows the usage after a wrong command has to choose its own
// exit status.
void PrintUsage() {
    // Pushes out what was written to cout earlier, so that it comes before the banner even if cout
    // and C stdio keep separate buffers.
    std::cout.flush();
    WLIBCCopyright();
    // Does the same in the other direction: banner text left in the stdio buffer goes out before
    // the help that follows through cout. Otherwise, with unsynchronised streams and output sent
    // to a file, the banner could land after the help.
    fflush(stdout);
    // The plan group has to be first of the three, since it alone brings no blank line of its own.
    // The 0 that each call returns is dropped.
    PrintPlanHelp();
    PrintMainSiteHelp();
    PrintDRSiteHelp();
    // These two groups have no function of their own, so they appear only in the full usage. The
    // empty strings put a blank line before each heading.
    printLines({
        "",
        "Site Operations:",
        " site list",
        " site info",
        " site reset [is_data_deleted]",
        "            (is_data_deleted: true/false[default])",
        " site delete <plan_id> <is_data_deleted>",
        "             (is_data_deleted: true/false)",
        " site promote <plan_id>",
        " site demote <plan_id>",
        " site can_promote <plan_id>",
        " site can_demote <plan_id>",
        " site can_delete <plan_id>",
        " site check_replica_conn <target_type> <cred_id> <replica_addr> <replica_port>",
        " site edit <plan_id> <replica_addr> <replica_port>",
        " site repair [plan_id]",
        "",
        "KestDRTool Operations:",
        " node list",
        " node info",
        " volume list",
        " volume get <volume_path>",
        " lun list",
        " snapshot clear_all [share|lun]",
        " retention get <plan_id>",
        " retention_lock get <plan_id>",
        " retention_lock update <plan_id>",
        " retention_lock update_all",
        " pkg status",
        " error msg [error_code]...",
    });
}

}  // namespace KestDRTool
