/*
 * Needs both corosync and pacemaker alive, and logs when only one of them is.
 */
#include "cluster_internal.h"

static const char kSource[] = "ha";

int HAIsClusterRunning(void) {
    int corosync = HAIsCorosyncAlive();
    int pacemaker = HAIsPacemakerAlive();
    if (corosync != pacemaker) HA_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    return corosync && pacemaker ? 1 : 0;
}
