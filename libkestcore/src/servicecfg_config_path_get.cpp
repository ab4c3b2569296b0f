#include <stdio.h>
#include <string.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "servicecfg_config_path_get";

namespace {

const char *const kPatterns[] = {
    WLIBSERVICE_CFG_BASE_DIR "/%s.cfg",
    WLIBSERVICE_CFG_OVERRIDE_DIR "/%s.cfg",
    WLIBSERVICE_CFG_RUNTIME_DIR "/%s.cfg",
};

// The name becomes a file name in each layer's directory: one path component.
bool isOneComponent(const char *name) {
    return *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}

}  // namespace

// Writes the path of the service's file in the layer, cut to the buffer.
int WLIBServiceCfgConfigPathGet(int layer, const char *service, char *buf, int size) {
    if (!service || !buf || size <= 0 || layer < WLIBSERVICE_CFG_BASE ||
        layer > WLIBSERVICE_CFG_RUNTIME || !isOneComponent(service)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    snprintf(buf, size, kPatterns[layer], service);
    return 0;
}
