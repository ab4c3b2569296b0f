#include "cluster_internal.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"

// The flags win over the settings. Once the settings said no, the "not
// running" flag keeps the answer until the HA package removes it.
int HAIsRunning(void) {
    if (WLIBCFileRootMarkerExist(HA_RUNNING_FLAG)) return 1;
    if (WLIBCFileRootMarkerExist(HA_NOT_RUNNING_FLAG)) return 0;
    if (WLIBCFileCheckKeyValue(WLIBC_CONF_DEFAULTS_FILE, "support_ha", "yes", 0) == 1 &&
        WLIBCFileCheckKeyValue(WLIBC_CONF_SETTINGS_FILE, "runha", "yes", 0) == 1)
        return 1;
    WLIBCFileRootMarkerCreate(HA_NOT_RUNNING_FLAG);
    return 0;
}
