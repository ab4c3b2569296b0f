/*
 * The active flag counts only while HA is running.
 */
#include "cluster_internal.h"
#include "kestcore/file.h"

int HAIsActiveRole(void) {
    return HAIsRunning() && WLIBCFileRootMarkerExist(HA_ROLE_ACTIVE_FLAG) ? 1 : 0;
}
