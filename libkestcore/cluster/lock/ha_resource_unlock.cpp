/*
 * Releases a lock held on a stream, closes the stream and clears the caller's pointer, so a second
 * call returns -1 instead of closing twice.
 */
#include <sys/file.h>

#include "cluster_internal.h"

static const char kSource[] = "ha_resource_lock";

int HAResourceUnlock(FILE **pStream) {
    if (!pStream || !*pStream) return -1;
    if (flock(fileno(*pStream), LOCK_UN) != 0) HA_ERR("failed to unlock, errno=%m");
    fclose(*pStream);
    *pStream = nullptr;
    return 0;
}
