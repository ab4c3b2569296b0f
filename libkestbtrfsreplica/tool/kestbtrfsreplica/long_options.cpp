/*
 * Gives getopt_long its two tables: each long name maps to the letter that main's switch handles,
 * or to 0 when the command is known by its name alone.
 */
#include "kestbtrfsreplica/long_options.h"

namespace KestBtrfsReplicaTool {

// The all-null entry must stay last, because getopt_long ends its search there.
const struct option long_options[] = {
    {"create_replica", no_argument, nullptr, 'c'},
    {"delete_replica", required_argument, nullptr, 'd'},
    {"get_replica", required_argument, nullptr, 'G'},
    {"list_replica", no_argument, nullptr, 'l'},
    {"list_snap", required_argument, nullptr, 'L'},
    {"stop", required_argument, nullptr, 's'},
    {"pause", required_argument, nullptr, 'P'},
    {"send", required_argument, nullptr, 'S'},
    {"import", required_argument, nullptr, 'I'},
    {"export", required_argument, nullptr, 'E'},
    {"snap_send", no_argument, nullptr, 0},
    {"snap_receive", required_argument, nullptr, 0},
    {"snap_export", no_argument, nullptr, 0},
    {"snap_import", no_argument, nullptr, 0},
    {"snap_diff", no_argument, nullptr, 0},
    {"test_connect", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// The letters h and p have no long form.
const char kShortOptions[] = "cd:G:hlL:p:s:S:I:E:P:";

}  // namespace KestBtrfsReplicaTool
