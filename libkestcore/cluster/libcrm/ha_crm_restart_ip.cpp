#include "crm_internal.h"

static const char kSource[] = "libcrm";

// A failed agent step leaves the address unmanaged, so that the cluster does
// not fight over it while someone looks.
int HACrmRestartIP(void) {
    HACrmUnmanageIP();
    if (!HACrmIPaddrAction(1)) {
        HA_ERR("Failed to stop ip");
        return -1;
    }
    if (!HACrmIPaddrAction(0)) {
        HA_ERR("Failed to start ip");
        return -1;
    }
    HACrmManageIP();
    return 0;
}
