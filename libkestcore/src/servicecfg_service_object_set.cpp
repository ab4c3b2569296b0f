/*
 * Saves a service's object as its file in one layer: WLIBServiceCfgConfigPathGet checks the name
 * and layer and builds the path, and WLIBServiceCfgRootObjectSet does the write. The object stays
 * the caller's.
 */
#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_service_object_set";

int WLIBServiceCfgServiceObjectSet(const char *service, json_object *obj, int layer) {
    if (!service || !obj) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    char path[kestcore::kServicePathSize];
    if (WLIBServiceCfgConfigPathGet(layer, service, path, sizeof(path)) != 0) return -1;
    return WLIBServiceCfgRootObjectSet(path, obj);
}
