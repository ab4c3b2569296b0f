#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_list_get_from_array";

// Appends the array's strings that the list lacks; the list's item count, or
// 0 when the key holds no array.
int WLIBServiceCfgListGetFromArray(json_object *obj, const char *key, PWLIBSZLIST *pList) {
    if (!obj || !key || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(obj, key, &array) ||
        !json_object_is_type(array, json_type_array))
        return 0;
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; i++) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) continue;
        const char *text = json_object_get_string(item);
        if (WLIBCSzListFind(*pList, text) < 0) WLIBCSzListPush(pList, text);
    }
    return (*pList)->nItem;
}
