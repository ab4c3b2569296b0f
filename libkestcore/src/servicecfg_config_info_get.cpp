/*
 * Looks up the id's row, which names a holder and a key, then collects that key's array from the
 * holder object within the service's merged configuration.
 */
#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_config_info_get";

// Adds the strings of the id's list in the merged configuration.
int WLIBServiceCfgConfigInfoGet(const char *service, int id, PWLIBSZLIST *pList) {
    const kestcore::ServiceConfigInfo *row = kestcore::serviceConfigInfoOf(id);
    if (!service || !pList || !*pList || !row) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::JsonRef merged(WLIBServiceCfgMergedObjectGet(service));
    if (!merged) return -1;
    if (!json_object_is_type(merged.get(), json_type_object)) {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    json_object *holder = kestcore::serviceConfigHolder(merged.get(), row->holder);
    // Without the holder there is nothing to add: success, with the list unchanged.
    if (!holder) return 0;
    if (!json_object_is_type(holder, json_type_object)) {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // Any non-negative result becomes 0, so no count reaches the caller.
    return WLIBServiceCfgListGetFromArray(holder, row->key, pList) < 0 ? -1 : 0;
}
