/*
 * Looks for the address in the local, then the remote IP file, while HA is running.
 */
#include "cluster_internal.h"

int HAIsHAAddress(const char *address) {
    if (!address || !HAIsRunning()) return 0;
    return HAFileHasLine(HA_IP_LOCAL_FILE, address) || HAFileHasLine(HA_IP_REMOTE_FILE, address)
               ? 1
               : 0;
}
