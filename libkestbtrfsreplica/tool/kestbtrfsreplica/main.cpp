// kestbtrfsreplica: one engine command per run. The first option chooses the
// command; its sub-options follow it on the command line.
#include <getopt.h>

#include <cstring>

#include "common/exit_status.h"
#include "kestbtrfsreplica/long_options.h"
#include "kestbtrfsreplica/replica_commands.h"
#include "kestbtrfsreplica/snap_commands.h"
#include "kestbtrfsreplica/usage.h"

using namespace KestBtrfsReplicaTool;

namespace {

// Tells apart the commands that share the return value 0 by the long name matched. optarg still
// holds the path given to snap_receive; the handlers that get argc and argv read further words
// themselves.
int runLongOnly(const char *name, int argc, char **argv) {
    if (strcmp(name, "snap_send") == 0) return HandleSnapSend(argc, argv);
    if (strcmp(name, "snap_receive") == 0) return HandleSnapReceive(optarg);
    if (strcmp(name, "snap_export") == 0) return HandleSnapExport(argc, argv);
    if (strcmp(name, "snap_import") == 0) return HandleSnapImport(argc, argv);
    if (strcmp(name, "snap_diff") == 0) return HandleSnapDiff(argc, argv);
    if (strcmp(name, "test_connect") == 0) return HandleTestConnect(argc, argv);
    // Reached only by a table entry with value 0 and no branch above, so a new long-only command
    // needs both.
    return -1;
}

int run(int argc, char **argv) {
    int index = 0;
    // This one call reads just the command. It leaves optind behind it, where the handlers' own
    // getopt_long calls go on, and it sets index only for a long option, the one case that reads
    // it.
    const int opt = getopt_long(argc, argv, kShortOptions, long_options, &index);
    switch (opt) {
        case 0: return runLongOnly(long_options[index].name, argc, argv);
        case 'c': return CreateReplica(argc, argv);
        case 'd': return DeleteReplica(optarg);
        case 'G': return GetReplica(optarg);
        case 'l': return ListReplicas();
        case 'L': return ListSnaps(optarg, argc, argv);
        case 'p': return ShowProgress(optarg);
        case 's': return StopTransfer(optarg);
        case 'P': return PauseSend(optarg);
        case 'S': return SendSnap(optarg, argc, argv);
        case 'I': return ImportSnaps(optarg, argc, argv);
        case 'E': return ExportSnap(optarg, argc, argv);
        default: Usage(); return -1;
    }
}

}  // namespace

int main(int argc, char **argv) { return shellExitStatus(run(argc, argv)); }
