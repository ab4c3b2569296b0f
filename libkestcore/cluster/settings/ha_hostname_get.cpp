/*
 * Returns a host name from one of two sources: the configuration while HA is running, or the
 * system's own host name otherwise.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "conf";

namespace {

int hostnameGet(char *buf, int size, int local) {
    // The buffer must hold a full HA_HOSTNAME_SIZE, because the copy at the end writes the whole
    // array whatever the name's length.
    if (!buf || size < HA_HOSTNAME_SIZE) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAIsRunning()) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOSTNAME : HA_CONF_REMOTE_HOSTNAME, 0, buf, size) !=
            0) {
            HA_ERR("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    // Without HA the local argument plays no part, so a request for the remote name gets this
    // unit's name as well.
    char name[HA_HOSTNAME_SIZE] = {};
    if (HANetHostnameGet(name) < 0) {
        HA_ERR("Failed to get hostname.[0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
               WLIBCErrorGetLine());
        return -1;
    }
    memcpy(buf, name, sizeof(name));
    return 0;
}

}  // namespace

int HAHostnameGet(char *buf, int size, int local) {
    kestcluster::PriorityRaise raise;
    return hostnameGet(buf, size, local);
}
