/*
 * Stores the "UNBINDING" step through progressWrite, logging the error record's code and place
 * when that fails.
 */
#include "cluster_internal.h"
#include "progress.h"

static const char kSource[] = "ha";

int HAUnbindingProgressSet(int progress) {
    if (kestcluster::progressWrite("UNBINDING", progress) == 0) return 0;
    HA_ERR("Failed to set unbinding progress [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
           WLIBCErrorGetLine());
    return -1;
}
