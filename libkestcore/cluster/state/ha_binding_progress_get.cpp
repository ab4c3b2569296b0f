/*
 * Reads the "BINDING" step through progressRead, logging the error record's code and place when
 * that fails.
 */
#include "cluster_internal.h"
#include "progress.h"

static const char kSource[] = "ha";

int HABindingProgressGet(int *progress) {
    if (kestcluster::progressRead("BINDING", progress) == 0) return 0;
    HA_ERR("Failed to get binding progress [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
           WLIBCErrorGetLine());
    return -1;
}
