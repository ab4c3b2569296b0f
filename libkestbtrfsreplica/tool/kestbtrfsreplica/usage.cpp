/*
 * Prints the platform banner and then the whole option list on standard output, and hands the
 * caller a fixed negative result. Nothing is parsed here, so the text has to be kept in step by
 * hand with the code that reads the options.
 */
#include "kestbtrfsreplica/usage.h"

#include <cstdio>

#include "kestcore/platform_banner.h"

namespace KestBtrfsReplicaTool {

int Usage() {
    WLIBCCopyright();
    // The adjacent literals join into one string for a single puts(), which adds the last newline
    // itself; that is why the final literal ends without one. An entry split over two literals,
    // such as --snap_send, has its line break only in the second. Letters change meaning with the
    // command they stand under: -l is local replication below --create_replica, SSL below --send,
    // and --list_replica on its own.
    puts("Usage: [OPTIONS]\n"
         "Options are:\n"
         "-c --create_replica : Create share replication\n"
         "\t-s Source path\n"
         "\t-d Destination path\n"
         "\t-i Destination node id\n"
         "\t-l local replicatioin : creating remote replica if -l is not given\n"
         "-d --delete_replica <REPLICA_ID> : Delete btrfs replication on local site\n"
         "-G --get_replica <REPLICA_ID> :  Update and get replication config\n"
         "-l --list_replica : List share replication\n"
         "-L --list_snapshot <REPLICA_ID> : list btrfs subvols at srcPath or dstPath\n"
         "\t-s List subvols of source path(Default value if not given)\n"
         "\t-d List subvols of destination path\n"
         "-p --progress <REPLICA_ID> : Get replication progress of send/export/import\n"
         "-S --send <REPLICA_ID> : send snapshot\n"
         "\t-s snapshot name to send\n"
         "\t-i destination ip addr\n"
         "\t-l using SSL : not using SSL if -l is not given\n"
         "-s --stop <REPLICA_ID>  : Stop send/import/export\n"
         "-P --pause <REPLICA_ID> : Pause send\n"
         "-I --import REPLICA_ID INPUT_FILE_PATH\n"
         "\t-i import file path\n"
         "\t-m meta file path\n"
         "-E --export REPLICA_ID OUTPUT_FILE_PATH SNAP_META\n"
         "\t-s snapshot name to export\n"
         "\t-p parent snap name\n"
         "\t-o export file path\n"
         "\t-m meta file path\n"
         "\n"
         " Snapshot send/receive actions without replica\n"
         "\n"
         "\t--snap_receive <snapshot recv path>\n"
         "\t--snap_send <ipaddr> <port> <access_token> <snap_path_1 [snap_path_2] ...>  "
         "[-p parent_path] [-c clone source...]\n"
         "\t--snap_export <output file path> <snap_path_1 [snap_path_2] ...> [-p parent] "
         "[-c clone source] [-m metadata file]\n"
         "\t--snap_import -t <token> -i <input file path> -d <dest path> -s [snapshotDirPath] "
         "-m [metadata file path]\n"
         "\t--snap_diff <snap_path_1 [snap_path_2] ...>  [-p parent_path] [-c clone source...]\n"
         "\t--test_connect -c <remote_crendtial> -i <remote_ip> -p <port>\n"
         "\t--check_database check for the DB compatibility");
    // The low eight bits of -255 are 1, so a process exiting with this value unconverted would
    // show status 1.
    return -255;
}

}  // namespace KestBtrfsReplicaTool
