// kestbtrfsreplica_tasks: repairs after interrupted transfers, one per run.
#include <getopt.h>

#include <cstring>

#include "common/exit_status.h"
#include "kestbtrfsreplica_tasks/tasks.h"

using namespace KestBtrfsReplicaTool;

namespace {

// With a null flag and a val of 0, getopt_long() returns 0 for each of these names and reports
// which one through the index. The all-zero entry ends the table.
const struct option long_options[] = {
    {"clean_recv_snap", no_argument, nullptr, 0},
    {"clean_recv_token_lock", no_argument, nullptr, 0},
    {"reset_plan_status", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

int run(int argc, char **argv) {
    int index = 0;
    // Called once, so only the first option counts. No option gives -1 and an unknown one '?',
    // both nonzero, and so the usage.
    if (getopt_long(argc, argv, "", long_options, &index) != 0) {
        Usage();
        return -1;
    }
    const char *name = long_options[index].name;
    if (strcmp(name, "clean_recv_snap") == 0) return ClearReceiveSnap();
    if (strcmp(name, "clean_recv_token_lock") == 0) return ClearReceiveTokenLock();
    // The remaining name needs no comparison; an option added to the table needs its own test
    // above, or it would land here.
    return ResetPlanStatus();
}

}  // namespace

int main(int argc, char **argv) { return shellExitStatus(run(argc, argv)); }
