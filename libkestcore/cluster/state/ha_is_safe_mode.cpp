/*
 * The safe mode file counts only while HA is running.
 */
#include "cluster_internal.h"
#include "kestcore/file.h"

int HAIsSafeMode(void) {
    kestcluster::PriorityRaise raise;
    return HAIsRunning() && WLIBCFileExist(HA_SAFE_MODE_FILE) ? 1 : 0;
}
