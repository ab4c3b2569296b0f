/*
 * Prints the help text and supplies the code that a refused command line ends with. Nothing is
 * parsed or generated here: the text is one fixed literal, so a change to a command's sub-options
 * has to be repeated in it by hand. The same letter can mean different things by level, as -l
 * does: list on its own, local replication under -c, SSL under -S.
 */
#include "kestsharereplica/usage.h"

#include <cstdio>

#include "kestcore/platform_banner.h"

namespace KestShareReplicaTool {

int Usage() {
    WLIBCCopyright();
    // The pieces join into a single string, so each needs its own \n or two entries run together.
    // The last has none because puts adds it. The tests count 42 lines here after one banner line,
    // and check several by position, so adding or moving an entry means updating them too.
    puts(
        "Usage: [OPTIONS]\n"
        "Options are:\n"
        "-c --create : create share replication\n"
        "\t-s Source share name\n"
        "\t-d Destination share name\n"
        "\t-v Destination volume path (eg. /volume1)\n"
        "\t-i Destination node id\n"
        "\t-l local replication : creating remote replica if -l is not given\n"
        "-C --create_local_replica : create local share replication\n"
        "\t-s Source share name\n"
        "\t-d Destination share name\n"
        "\t-v Destination volume path (eg. /volume1)\n"
        "-G --get <REPLICA_ID> : update and get replication config\n"
        "-l --list : list all replication\n"
        "-d --delete <REPLICA_ID> : delete share replication on local site\n"
        "-E --export <REPLICA_ID> : export snapshot to a file\n"
        "\t-s snapshot name to export\n"
        "\t-o export file path\n"
        "-F --find_unsynced <REPLICA_ID> : find parent & clonesrc and unsynced snaps\n"
        "-I --import <REPLICA_ID> : import snapshots from file\n"
        "\t-i import file path\n"
        "-S --send <REPLICA_ID> : send snapshots\n"
        "\t-s snapshot name to send\n"
        "\t-i destination ip addr\n"
        "\t-p destination port number\n"
        "\t-l using SSL : not using SSL if -l is not given\n"
        "-Z --send_local <REPLICA_ID> : send local snapshots via Port 5566\n"
        "\t-s snapshot name to send\n"
        "\t-l using SSL : not using SSL if -l is not given\n"
        "-s --stop <REPLICA_ID> : stop send / export / import\n"
        "-x --pause <REPLICA_ID> : pause send\n"
        "-L --list_snapshot <REPLICA_ID> : list snapshots\n"
        "\t-s List snapshots of source share (Default value if not given)\n"
        "\t-d List snapshots of destination share\n"
        "-p --progress <REPLICA_ID> : get progress of send / export / import\n"
        "-D --demote <REPLICA_ID> : demote source share\n"
        "\t-s <SHARE_NAME> share name to be demoted in the local replica if -s is given\n"
        "-P --promote <REPLICA_ID> : promote source share\n"
        "\t-s <SHARE_NAME> share name to be promoted in the local replica if -s is given\n"
        "-u --share_unsynced_size <REPLICA_ID> : get unsynced size of current share\n"
        "-U --unsynced_size <REPLICA_ID> : get unsynced size of certain snapshot\n"
        "\t-s snapshot name to calculate");
    // A shell sees only the low eight bits: -255 + 256 = 1. That keeps the usage apart from the -1
    // of other refusals, which shows as 255.
    return -255;
}

}  // namespace KestShareReplicaTool
