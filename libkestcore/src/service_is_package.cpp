/*
 * Compares the service's configured is_package string exactly, giving 1 or 0.
 */
#include <string.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "service_is_package";

// Only "yes" in lower case marks a package.
int WLIBServiceIsPackage(const char *service) {
    if (!service) {
        KC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szServiceName", 0);
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    char value[32];
    // The getter must return 1 before the comparison runs, because value starts uninitialised.
    return WLIBServiceCfgStringValueGet(service, "is_package", value, sizeof(value)) == 1 &&
                   strcmp(value, "yes") == 0
               ? 1
               : 0;
}
