#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_config_info_set";

namespace {

// The holder of the row in root, made an empty object when missing or not one.
json_object *holderToWrite(json_object *root, const char *holder) {
    json_object *found = kestcore::serviceConfigHolder(root, holder);
    if (found && json_object_is_type(found, json_type_object)) return found;
    json_object *fresh = json_object_new_object();
    if (!fresh || json_object_object_add(root, holder, fresh) != 0) {
        json_object_put(fresh);
        return nullptr;
    }
    return fresh;
}

}  // namespace

// Replaces the id's list in the one layer that holds it; a null or empty
// list removes the key and keeps its holder.
int WLIBServiceCfgConfigInfoSet(const char *service, int id, const WLIBSZLIST *list) {
    const kestcore::ServiceConfigInfo *row = kestcore::serviceConfigInfoOf(id);
    if (!service || !row) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::JsonRef root(WLIBServiceCfgRootObjectGet(service, row->layer));
    if (!root) {
        KC_LOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    json_object *holder = holderToWrite(root.get(), row->holder);
    if (!holder) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    json_object_object_del(holder, row->key);
    if (list && list->nItem > 0) {
        json_object *array = json_object_new_array();
        if (!array) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (int i = 0; i < list->nItem; i++) {
            const char *item = WLIBCSzListGet(list, i);
            if (item) json_object_array_add(array, json_object_new_string(item));
        }
        json_object_object_add(holder, row->key, array);
    }
    return WLIBServiceCfgServiceObjectSet(service, root.get(), row->layer);
}
