/*
 * Holds the long and short option tables that getopt_long reads to choose the command of a run.
 */
#include "kestsharereplica/long_options.h"

namespace KestShareReplicaTool {

// A null flag makes getopt_long return the last field. Entries with 0 there have no short form and
// are told apart by their index in this table. The all-zero entry ends the table and must stay
// last.
const struct option long_options[] = {
    {"create", no_argument, nullptr, 'c'},
    {"create_local_replica", no_argument, nullptr, 'C'},
    {"delete", required_argument, nullptr, 'd'},
    {"demote", required_argument, nullptr, 'D'},
    {"export", required_argument, nullptr, 'E'},
    {"find_unsynced", required_argument, nullptr, 'F'},
    {"get", required_argument, nullptr, 'G'},
    {"import", required_argument, nullptr, 'I'},
    {"list", no_argument, nullptr, 'l'},
    {"list_snapshot", required_argument, nullptr, 'L'},
    {"progress", required_argument, nullptr, 'p'},
    {"promote", required_argument, nullptr, 'P'},
    {"stop", required_argument, nullptr, 's'},
    {"pause", required_argument, nullptr, 'x'},
    {"send", required_argument, nullptr, 'S'},
    {"send_local", required_argument, nullptr, 'Z'},
    {"help", no_argument, nullptr, 'h'},
    {"share_unsynced_size", required_argument, nullptr, 'u'},
    {"unsynced_size", required_argument, nullptr, 'U'},
    {"replica_updater", no_argument, nullptr, 0},
    {"shareset_hook", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Keep in step with the table: each letter appears in both, with a colon here where the table says
// required_argument.
const char kShortOptions[] = "cd:D:CE:F:G:hI:lL:p:P:s:S:u:U:Z:x:";

}  // namespace KestShareReplicaTool
