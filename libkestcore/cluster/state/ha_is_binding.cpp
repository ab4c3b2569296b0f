/*
 * Reports a binding while the passive flag exists or the "BINDING" step is anything but
 * HA_BINDING_DONE; an unreadable step counts as not binding.
 */
#include "cluster_internal.h"
#include "kestcore/file.h"
#include "progress.h"

int HAIsBinding(void) {
    if (WLIBCFileRootMarkerExist(HA_PASSIVE_BINDING_FLAG)) return 1;
    int progress = 0;
    return kestcluster::progressRead("BINDING", &progress) == 0 && progress != HA_BINDING_DONE ? 1
                                                                                               : 0;
}
