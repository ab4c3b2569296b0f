#include <initializer_list>

#include "kestcore/service.h"
#include "servicecfg_internal.h"

// The base layer with the override and then the run-time layer laid over it,
// key by key: a nested object of an upper layer replaces the lower one whole.
json_object *WLIBServiceCfgMergedObjectGet(const char *service) {
    kestcore::JsonRef merged(WLIBServiceCfgRootObjectGet(service, WLIBSERVICE_CFG_BASE));
    if (!merged) return nullptr;
    for (int layer : {WLIBSERVICE_CFG_OVERRIDE, WLIBSERVICE_CFG_RUNTIME}) {
        kestcore::JsonRef overlay(WLIBServiceCfgRootObjectGet(service, layer));
        if (!overlay) continue;
        json_object_object_foreach(overlay.get(), key, value) {
            json_object_object_del(merged.get(), key);
            json_object_object_add(merged.get(), key, json_object_get(value));
        }
    }
    return merged.release();
}
