/*
 * Answers 1 only for a result of exactly 1; others count as not alive.
 */
#include "cluster_internal.h"
#include "kestcore/proc.h"

int HAIsPacemakerAlive(void) { return WLIBCProcAliveByPidFile(HA_PACEMAKER_PID_FILE) == 1 ? 1 : 0; }
