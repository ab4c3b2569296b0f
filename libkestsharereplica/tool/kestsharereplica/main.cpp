// kestsharereplica: one command per run on a shared-folder replica of this
// unit. The first option chooses the command; its sub-options follow it.
#include <getopt.h>

#include <cstring>

#include "common/exit_status.h"
#include "kestsharereplica/commands.h"
#include "kestsharereplica/long_options.h"
#include "kestsharereplica/replica_updater.h"
#include "kestsharereplica/usage.h"

using namespace KestShareReplicaTool;

namespace {

// Tells the entries that share the value 0 apart by name. The -1 answers a table entry that has no
// branch here, so a new long-only option needs its own line. For shareset_hook, optarg is the
// share.
int runLongOnly(const char *name, int argc, char **argv) {
    if (strcmp(name, "shareset_hook") == 0) return ShareSetHook(optarg, argc, argv);
    if (strcmp(name, "replica_updater") == 0) return KESTShareReplicaUpdater();
    return -1;
}

// Calls getopt_long once, which leaves optind behind the command for the sub-options. The commands
// take the id as a std::string, so it is copied out of optarg before their own option parsing
// overwrites that pointer.
int run(int argc, char **argv) {
    // getopt_long sets this for a long option only, which suffices because case 0 comes from
    // long-only entries.
    int index = 0;
    switch (getopt_long(argc, argv, kShortOptions, long_options, &index)) {
        case 0:
            return runLongOnly(long_options[index].name, argc, argv);
        case 'c':
            return CreateReplica(argc, argv);
        case 'C':
            return CreateLocalReplica(argc, argv);
        case 'G':
            return GetReplica(optarg);
        case 'l':
            return ListReplicas();
        case 'd':
            return DeleteReplica(optarg, argc, argv);
        case 'D':
            return DemoteReplica(optarg, argc, argv);
        case 'P':
            return PromoteReplica(optarg, argc, argv);
        case 'S':
            return SendSnap(optarg, argc, argv);
        case 'Z':
            return SendLocalSnap(optarg, argc, argv);
        case 's':
            return StopSync(optarg);
        case 'x':
            return PauseSync(optarg);
        case 'p':
            return ShowProgress(optarg);
        case 'L':
            return ListSnaps(optarg, argc, argv);
        case 'F':
            return FindUnsynced(optarg);
        case 'u':
            return ShareUnsyncedSize(optarg);
        case 'U':
            return SnapUnsyncedSize(optarg, argc, argv);
        case 'E':
            return ExportSnap(optarg, argc, argv);
        case 'I':
            return ImportSnaps(optarg, argc, argv);
        default:  // -h, no option, an unknown one or a missing argument
            return Usage();
    }
}

}  // namespace

// Results may be negative, such as -1 or -255, while a shell sees just the low 8 bits of an exit
// status, hence the conversion.
int main(int argc, char **argv) { return KestBtrfsReplicaTool::shellExitStatus(run(argc, argv)); }
